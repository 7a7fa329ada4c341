// Helpers of the tests that run real processes: channel numbers of their own, waiting with
// a bound, process states, and starting and killing helper programs of bin/.
//
// Window titles are visible to every process of the user, so tests pick their channels
// with TestChannel(), which is unique to the test process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/KQBaseSystem.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#include "support/KQTestSystem.h"

namespace kqtest {

namespace fs = std::filesystem;

// The folder of the built programs. On Windows it is the test program's own folder (every
// program is built into bin/), since the build machine's path names nothing there.
inline fs::path BinDirectory() {
#ifdef _WIN32
    return fs::path(kqbase::ModuleDirectory());
#else
    return fs::path(KQ_TEST_BIN_DIR);
#endif
}

// The folder of the built programs as a text ending in the system's separator, as the
// registry wants a client directory.
inline std::string BinDirectoryText() {
    std::string text = BinDirectory().string();
    if (text.empty() || (text.back() != '/' && text.back() != '\\')) {
        text += kqbase::PathSeparator();
    }
    return text;
}

// The file of a program of bin/, by its name without the system's executable ending.
inline fs::path ProgramPath(const std::string& name) {
#ifdef _WIN32
    const bool hasEnding = name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
    return BinDirectory() / (hasEnding ? name : name + ".exe");
#else
    return BinDirectory() / name;
#endif
}

// Channel numbers no other test process uses at the same time: each process owns 2000
// numbers chosen by its process id, handed out in blocks of 64. TestChannel(index) is
// channel `index` (0 to 63) of the current block; NextChannelBlock() moves on to a fresh
// block, so tests that run one after another in one process never meet a client that an
// earlier test left behind.
inline int& ChannelBlock() {
    static int block = 0;
    return block;
}

inline void NextChannelBlock() {
    ChannelBlock() = (ChannelBlock() + 1) % 31;
}

inline int32_t TestChannel(int index) {
    return 100000000 + (kqbase::CurrentProcessId() % 1000000) * 2000 + ChannelBlock() * 64 +
           index % 64;
}

inline std::string ClientTitle(int32_t channel) {
    return "KQWebKernelClient_" + std::to_string(channel);
}

// Polls `done` every 10 ms until it answers true or the time is up.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True while the process runs: it exists and is not a zombie.
inline bool ProcessRuns(uint32_t pid) {
    const char state = ProcessState(pid);
    return state != 0 && state != 'Z';
}

// The process id of the live client window with the title, 0 when there is none.
inline uint32_t ClientWindowPid(int32_t channel) {
    KQHWND window = kqplatform::FindWindowByTitle(ClientTitle(channel));
    if (window == nullptr || kqplatform::GetParentWindow(window) == nullptr) {
        return 0;
    }
    return kqplatform::GetWindowProcessId(window);
}

// Starts a program of bin/ (a helper client of tests/support, or the real kernel client)
// with the arguments; answers its process id, 0 on failure.
inline uint32_t StartProgram(const std::string& program, const std::vector<std::string>& args) {
    kqplatform::ProcessLaunch launch;
    launch.executable = ProgramPath(program).string();
    launch.commandLine = launch.executable;
    for (const std::string& arg : args) {
        launch.commandLine += " " + arg;
    }
    launch.arguments = args;
    return kqplatform::LaunchProcess(launch);
}

// Starts a client for the channel ahead of the library, as a former instance of the
// library would have left it, and waits until its window is up.
inline uint32_t StartClientAhead(const std::string& program, int32_t channel,
                                 std::vector<std::string> args = {}) {
    args.insert(args.begin(), "title=" + ClientTitle(channel));
    const uint32_t pid = StartProgram(program, args);
    if (pid == 0 ||
        !WaitUntil([&] { return ClientWindowPid(channel) == pid; }, std::chrono::seconds(20))) {
        return 0;
    }
    return pid;
}

inline bool KillProgram(uint32_t pid) {
    kqplatform::ProcessHandle process = kqplatform::OpenProcessForTerminate(pid);
    if (process == kqplatform::kNoProcess) {
        return false;
    }
    const bool killed = kqplatform::TerminateProcess(process, 0);
    kqplatform::CloseProcessHandle(process);
    return killed;
}

} // namespace kqtest
