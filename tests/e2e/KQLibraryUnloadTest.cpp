// Unloading the real library and the host's exit: a host that has started a kernel client
// through the library leaves no client process running once it has unloaded the library
// and ended.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

#include "platform/KQProcess.h"

namespace {

namespace fs = std::filesystem;

template <class Predicate> bool Eventually(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool ProcessGone(uint32_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

TEST(LibraryUnload, AHostThatUnloadsAndExitsLeavesNoClientRunning) {
    const fs::path record = fs::temp_directory_path() /
                            ("kq-host-exit-" + std::to_string(std::random_device{}()) + ".txt");
    // A channel of this run alone: a client window of the same title left by another run
    // would be adopted instead of a new client being launched.
    const std::string channel = std::to_string(740000 + std::random_device{}() % 10000);
    kqplatform::ProcessLaunch launch;
    launch.executable = (fs::path(KQ_TEST_BIN_DIR) / "kq_host_exit").string();
    launch.arguments = {channel, record.string()};
    launch.commandLine = launch.executable + " " + channel + " " + record.string();
    const uint32_t host = kqplatform::LaunchProcess(launch);
    ASSERT_NE(host, 0u);
    ASSERT_TRUE(Eventually([&] { return ProcessGone(host); })) << "the host did not end";

    std::ifstream in(record);
    std::string client;
    std::string unloaded;
    std::getline(in, client);
    std::getline(in, unloaded);
    fs::remove(record);
    ASSERT_EQ(client.rfind("client=", 0), 0u) << client;
    const uint32_t pid = static_cast<uint32_t>(std::stoul(client.substr(7)));
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(unloaded, "unloaded");
    EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); })) << "client " << pid << " left";
}

} // namespace
