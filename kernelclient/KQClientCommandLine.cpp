#include "KQClientCommandLine.h"

#include <string_view>

#include "platform/KQProcess.h"

namespace kqclient {

namespace {

constexpr std::string_view kTitleKey = "title=";
constexpr std::string_view kDirKey = "dir=";
// The separator between the two values in the one-text form of the command line.
constexpr std::string_view kJoinedDirKey = ", dir=";
constexpr std::string_view kAdoptKey = "adopt=";
// The title and the adoption wait within a whole command line, each after a blank.
constexpr std::string_view kBlankTitleKey = " title=";
constexpr std::string_view kBlankAdoptKey = " adopt=";
// The longest adoption wait a command line can ask for (a day).
constexpr int kMaxAdoptSeconds = 86400;

// A count of seconds of at most kMaxAdoptSeconds in plain decimal digits; -1 otherwise.
int Seconds(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return -1;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value <= kMaxAdoptSeconds ? value : -1;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool ParseCommandLineText(std::string_view text, CommandLine& commandLine) {
    for (size_t at = text.find(kBlankTitleKey); at != std::string_view::npos;
         at = text.find(kBlankTitleKey, at + 1)) {
        const size_t valueAt = at + kBlankTitleKey.size();
        const size_t dirAt = text.find(kJoinedDirKey, valueAt);
        if (dirAt == std::string_view::npos) {
            return false;
        }
        const std::string_view title = text.substr(valueAt, dirAt - valueAt);
        if (title.empty() || title.find_first_of(" \t,") != std::string_view::npos) {
            continue;
        }
        std::string_view directory = text.substr(dirAt + kJoinedDirKey.size());
        int adoptSeconds = -1;
        const size_t adoptAt = directory.rfind(kBlankAdoptKey);
        if (adoptAt != std::string_view::npos) {
            adoptSeconds = Seconds(directory.substr(adoptAt + kBlankAdoptKey.size()));
            if (adoptSeconds >= 0) {
                directory = directory.substr(0, adoptAt);
            }
        }
        commandLine = CommandLine{};
        commandLine.title = std::string(title);
        commandLine.directory = std::string(directory);
        commandLine.adoptSeconds = adoptSeconds;
        return true;
    }
    return false;
}

bool ParseCommandLine(int argc, char** argv, CommandLine& commandLine) {
    commandLine = CommandLine{};
    const std::string whole = kqplatform::OwnCommandLine();
    if (!whole.empty() && ParseCommandLineText(whole, commandLine)) {
        return true;
    }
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
        } else if (StartsWith(argument, kAdoptKey) && i == argc - 1) {
            commandLine.adoptSeconds = Seconds(argument.substr(kAdoptKey.size()));
            // Not part of the text a one-text command line is read from.
            joined.resize(joined.size() - argument.size());
            while (!joined.empty() && joined.back() == ' ') {
                joined.pop_back();
            }
        } else {
            separate = false;
        }
    }
    // A title that ends in a comma shows the one-text form: "title=T," "dir=D" ...
    if (!separate || (!commandLine.title.empty() && commandLine.title.back() == ',')) {
        const int adoptSeconds = commandLine.adoptSeconds;
        commandLine = CommandLine{};
        commandLine.adoptSeconds = adoptSeconds;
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
