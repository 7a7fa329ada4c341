// Unloading the real library: a host that has started a kernel client through the library
// has no client process and no thread of the library left once it has unloaded it. On
// Windows the library pins itself and its clients end when the host process ends.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/KQProcess.h"
#include "support/KQTestProcesses.h"

namespace {

namespace fs = std::filesystem;

// The host and its client end on their own; a slow machine gets half a minute for it.
bool Eventually(const std::function<bool()>& done) {
    return kqtest::WaitUntil(done, std::chrono::seconds(30));
}

// Gone means ended and reaped: no process, no zombie.
bool ProcessGone(uint32_t pid) {
    return kqtest::ProcessState(pid) == 0;
}

TEST(LibraryUnload, UnloadingEndsEveryClientAndEveryThreadOfTheLibrary) {
    const fs::path record = fs::temp_directory_path() /
                            ("kq-host-exit-" + std::to_string(std::random_device{}()) + ".txt");
    // A channel of this run alone: a client window of the same title left by another run
    // would be adopted instead of a new client being launched.
    const std::string channel = std::to_string(740000 + std::random_device{}() % 10000);
    kqplatform::ProcessLaunch launch;
    launch.executable = kqtest::ProgramPath("kq_host_exit").string();
    launch.arguments = {channel, record.string()};
    launch.commandLine = launch.executable + " " + channel + " " + record.string();
    const uint32_t host = kqplatform::LaunchProcess(launch);
    ASSERT_NE(host, 0u);
    ASSERT_TRUE(Eventually([&] { return ProcessGone(host); })) << "the host did not end";

    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // On Windows the ended host's file may stay shared a moment longer; it is only removed.
    std::error_code ignored;
    fs::remove(record, ignored);
#ifdef _WIN32
    const size_t expectedLines = 3;
#else
    const size_t expectedLines = 4;
#endif
    ASSERT_EQ(lines.size(), expectedLines) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines[0].rfind("client=", 0), 0u) << lines[0];
    const uint32_t pid = static_cast<uint32_t>(std::stoul(lines[0].substr(7)));
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(lines[1], "unloaded");
#ifdef _WIN32
    // FreeLibrary leaves the pinned library in place with its client; the host's exit ends
    // the client (checked below).
    EXPECT_EQ(lines[2], "client-after-unload=running");
#else
    // Unloading alone ends the client (not only the host's exit), and takes every thread
    // of the library with it.
    EXPECT_EQ(lines[2], "client-gone=yes");
    const std::string threads = lines[3].substr(lines[3].find('=') + 1);
    EXPECT_EQ(threads.substr(0, threads.find('/')), threads.substr(threads.find('/') + 1))
        << "threads before the load / after the unload: " << threads;
#endif
    EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); })) << "client " << pid << " left";
}

} // namespace
