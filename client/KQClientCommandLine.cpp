#include "KQClientCommandLine.h"

#include <string_view>

namespace kqclient {

namespace {

constexpr std::string_view kTitleKey = "title=";
constexpr std::string_view kDirKey = "dir=";
// The separator between the two values in the one-text form of the command line.
constexpr std::string_view kJoinedDirKey = ", dir=";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    commandLine = CommandLine{};
    // The one-text form, rebuilt from the pieces the runtime split at blanks.
    std::string joined;
    bool separate = true;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += argument;
        if (StartsWith(argument, kTitleKey) && commandLine.title.empty()) {
            commandLine.title = std::string(argument.substr(kTitleKey.size()));
        } else if (StartsWith(argument, kDirKey) && commandLine.directory.empty()) {
            commandLine.directory = std::string(argument.substr(kDirKey.size()));
        } else {
            separate = false;
        }
    }
    // A title that ends in a comma shows the one-text form: "title=T," "dir=D" ...
    if (!separate || (!commandLine.title.empty() && commandLine.title.back() == ',')) {
        commandLine = CommandLine{};
        const size_t titleAt = joined.find(kTitleKey);
        if (titleAt == std::string::npos) {
            return false;
        }
        const size_t valueAt = titleAt + kTitleKey.size();
        const size_t dirAt = joined.find(kJoinedDirKey, valueAt);
        if (dirAt == std::string::npos) {
            commandLine.title = joined.substr(valueAt);
        } else {
            commandLine.title = joined.substr(valueAt, dirAt - valueAt);
            commandLine.directory = joined.substr(dirAt + kJoinedDirKey.size());
        }
    }
    return !commandLine.title.empty();
}

} // namespace kqclient
