// kqweb: a command-line host of KQWebKernelServer. It uses the library the way a website
// back end does: it links the shared library, includes only the flat C header and calls
// the KQWeb_ functions from its own thread. `kqweb session` runs one user's short modeling
// session (start the modeler, make a box, stop the modeler) and prints every call with
// its result and the time it took, then where the library and the kernel client log.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "KQWebKernelServer/KQWebKernelServer.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    int32_t userId = 1;
    int32_t channel = 0;
};

void PrintUsage() {
    std::printf("usage: kqweb session [--user N] [--channel N]\n"
                "  Runs one user's modeling session through KQWebKernelServer: starts the\n"
                "  modeler, makes a box, stops the modeler. A channel of 0 (the default)\n"
                "  means the user's own channel.\n");
}

bool ParseNumber(const char* text, int32_t& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 2; i < argc; ++i) {
        int32_t* target = nullptr;
        if (std::strcmp(argv[i], "--user") == 0) {
            target = &options.userId;
        } else if (std::strcmp(argv[i], "--channel") == 0) {
            target = &options.channel;
        }
        if (target == nullptr || i + 1 >= argc || !ParseNumber(argv[i + 1], *target)) {
            return false;
        }
        ++i;
    }
    return true;
}

// Times one call and prints it with its result.
template <typename Call> auto Timed(const char* what, Call&& call) {
    auto start = std::chrono::steady_clock::now();
    auto result = call();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("  %-60s -> %-8" PRId64 " %9.1f ms\n", what, static_cast<int64_t>(result), ms);
    std::fflush(stdout);
    return result;
}

// The folder of this program: the library and its logs folder lie beside it.
fs::path ProgramDirectory(const char* argv0) {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        self = fs::absolute(argv0, error);
    }
    return self.parent_path();
}

// Prints the newest log files whose names start with `prefix`.
void PrintLogs(const fs::path& folder, const std::string& prefix, const char* label) {
    std::vector<fs::directory_entry> logs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) &&
            entry.path().filename().string().rfind(prefix, 0) == 0) {
            logs.push_back(entry);
        }
    }
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
        std::error_code ignored;
        return a.last_write_time(ignored) > b.last_write_time(ignored);
    });
    if (logs.empty()) {
        std::printf("  %-8s (none yet under %s)\n", label, folder.string().c_str());
    } else {
        std::printf("  %-8s %s\n", label, logs.front().path().string().c_str());
    }
}

int RunSession(const Options& options, const fs::path& programDirectory) {
    const int32_t user = options.userId;
    const int32_t channel = options.channel;
    std::printf("kqweb session: user %d on channel %d%s\n", user, channel,
                channel <= 0 ? " (the user's own channel)" : "");

    char what[128];
    bool ok = true;

    std::snprintf(what, sizeof what, "KQWeb_StartModeler(%d, %d, 0)", user, channel);
    ok = Timed(what, [&] { return KQWeb_StartModeler(user, channel, 0); }) && ok;

    const double origin[3] = {0.0, 0.0, 0.0};
    const double xEdge[3] = {10.0, 0.0, 0.0};
    const double yEdge[3] = {0.0, 20.0, 0.0};
    const double zEdge[3] = {0.0, 0.0, 30.0};
    std::snprintf(what, sizeof what, "KQWeb_CreateSolidBox(%d, %d, box 10 x 20 x 30)", user,
                  channel);
    int64_t body = Timed(
        what, [&] { return KQWeb_CreateSolidBox(user, channel, origin, xEdge, yEdge, zEdge); });
    ok = body != 0 && ok;

    std::snprintf(what, sizeof what, "KQWeb_StopModeler(%d, %d, 0)", user, channel);
    ok = Timed(what, [&] { return KQWeb_StopModeler(user, channel, 0); }) && ok;

    const fs::path logFolder = programDirectory / "logs";
    std::printf("logs (folder %s):\n", logFolder.string().c_str());
    PrintLogs(logFolder, "L-KQWebKernelServer", "library");
    PrintLogs(logFolder, "L-KQWebKernelClient", "client");
    std::printf("session %s\n", ok ? "succeeded" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc < 2 || std::strcmp(argv[1], "session") != 0 || !ParseOptions(argc, argv, options)) {
        PrintUsage();
        return 2;
    }
    return RunSession(options, ProgramDirectory(argv[0]));
}
