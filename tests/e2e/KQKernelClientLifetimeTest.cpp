// The real kernel client after its host has gone: it lets go of the host's output at once,
// waits a while to be adopted by another host, and ends by itself when none comes.
//
// The client is started by a short-lived shell, as a host would start it, with its
// standard output on a pipe of this test; the shell ends at once, like a host that has been
// killed a moment later. The adoption wait is shortened through the client's "adopt=" argument.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/KQLibraryHost.h"
#include "support/KQTestProcesses.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr auto kGenerous = std::chrono::seconds(60);

// A client started by a shell that ends at once, its output on a pipe.
struct OrphanedClient {
    int32_t channel = 0;
    int output = -1; // the read end of the client's standard output
    uint32_t pid = 0;

    OrphanedClient(int32_t channelNumber, int adoptSeconds) : channel(channelNumber) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            return;
        }
        const std::string client = (kqtest::BinDirectory() / "KQWebKernelClient.exe").string();
        const std::string command = "'" + client + "' title=" + kqtest::ClientTitle(channel) +
                                    " dir=" + fs::temp_directory_path().string() +
                                    " adopt=" + std::to_string(adoptSeconds) + " & sleep 1";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        std::vector<std::string> args{"/bin/sh", "-c", command};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t shell = 0;
        const int spawned =
            ::posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (spawned != 0) {
            ::close(pipeEnds[0]);
            return;
        }
        output = pipeEnds[0];
        ::waitpid(shell, nullptr, 0); // the "host" is gone
        kqtest::WaitUntil(
            [&] {
                pid = kqtest::ClientWindowPid(channel);
                return pid != 0;
            },
            kGenerous);
    }
    ~OrphanedClient() {
        if (output >= 0) {
            ::close(output);
        }
        if (pid != 0 && kqtest::ProcessRuns(pid)) {
            kqtest::KillProgram(pid);
        }
    }

    // True once every writer of the pipe has let go of it.
    bool OutputClosed() const {
        pollfd polled{output, POLLIN, 0};
        char byte = 0;
        return ::poll(&polled, 1, 0) == 1 && ::read(output, &byte, 1) == 0;
    }
};

TEST(KernelClientLifetime, WithoutAHostItFreesTheHostsOutputAndEndsAfterTheAdoptionWait) {
    OrphanedClient client(kqtest::TestChannel(1), 8);
    ASSERT_GE(client.output, 0);
    ASSERT_NE(client.pid, 0u);
    // Its window is up, so it has let go of the output: a reader of the host's output sees
    // the end while the client still runs.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return client.OutputClosed(); }, kGenerous));
    EXPECT_TRUE(kqtest::ProcessRuns(client.pid));
    // No host adopts it, so it ends by itself.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(client.pid); }, kGenerous));
    EXPECT_EQ(kqtest::ClientWindowPid(client.channel), 0u);
}

TEST(KernelClientLifetime, AHostThatAdoptsItWithinTheWaitKeepsIt) {
    constexpr int kAdoptSeconds = 4;
    OrphanedClient client(kqtest::TestChannel(2), kAdoptSeconds);
    ASSERT_NE(client.pid, 0u);
    // A new host (with no client program of its own, so it can only adopt) uses the
    // channel: the client answers and now belongs to this host.
    kqtest::KQLibraryHost host("client_lifetime", false);
    std::string error;
    ASSERT_TRUE(host.Load(error)) << error;
    ASSERT_TRUE(host.StartModeler(client.channel, client.channel, 0));
    // Well past the wait, the client still runs, as its new host does.
    std::this_thread::sleep_for(std::chrono::seconds(kAdoptSeconds * 2 + 2));
    EXPECT_TRUE(kqtest::ProcessRuns(client.pid));
    EXPECT_EQ(kqtest::ClientWindowPid(client.channel), client.pid);
    // The host's unload ends it as usual.
    host.Unload();
    EXPECT_TRUE(kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(client.pid); }, kGenerous));
}

} // namespace
