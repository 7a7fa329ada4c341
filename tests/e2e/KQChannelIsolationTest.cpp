// One channel's trouble stays in its channel: the real shared library and real kernel
// clients, with a few channels that keep calling while another channel meets a launch, a
// relaunch, a stopped client, silent endpoints, a peer that trickles a frame, a close
// command to the server window, a removed window folder, or a stop and start. Each case
// shows the calling channels answering while the trouble lasts and the troubled channel
// working afterwards. The bounds are generous; bench/KQChannelIsolationBench measures.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/KQCallLoad.h"
#include "support/KQLibraryHost.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestProcesses.h"
#include "support/KQTrouble.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kqtest::KQCallLoad;
using kqtest::TestChannel;

constexpr int kCalling = 4;

class KQChannelIsolationTest : public ::testing::Test {
protected:
    KQChannelIsolationTest()
        : host_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        kqtest::NextChannelBlock();
        std::string error;
        ASSERT_TRUE(host_.Load(error)) << error;
        std::vector<int32_t> calling;
        for (int i = 0; i < kCalling; ++i) {
            calling.push_back(TestChannel(i));
        }
        ASSERT_TRUE(StartAll(calling));
        load_ = std::make_unique<KQCallLoad>(host_, calling);
        load_->Start();
    }
    void TearDown() override { load_->Stop(); }

    // Starts the channels at once, one thread each; true when every start answered.
    bool StartAll(const std::vector<int32_t>& channels) {
        std::vector<std::future<bool>> starts;
        for (int32_t channel : channels) {
            starts.push_back(std::async(std::launch::async, [this, channel] {
                return host_.StartModeler(channel, channel, 0);
            }));
        }
        bool all = true;
        for (auto& start : starts) {
            all = start.get() && all;
        }
        return all;
    }

    bool Works(int32_t channel) {
        static const double corner[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 2, 0},
                            z[3] = {0, 0, 3};
        return host_.CreateSolidBox(channel, channel, corner, x, y, z) != 0;
    }

    // True when every calling channel answered calls all through [from, to]: one that
    // began and ended in each half.
    bool OthersAnsweredThroughout(Clock::time_point from, Clock::time_point to) {
        const Clock::time_point middle = from + (to - from) / 2;
        return load_->EachAnsweredWithin(from, middle) && load_->EachAnsweredWithin(middle, to);
    }

    kqtest::KQLibraryHost host_;
    std::unique_ptr<KQCallLoad> load_;
};

TEST_F(KQChannelIsolationTest, NewChannelsStartWhileOthersKeepAnswering) {
    std::vector<int32_t> fresh;
    for (int i = 0; i < 16; ++i) {
        fresh.push_back(TestChannel(kCalling + i));
    }
    const auto from = Clock::now();
    auto started = std::async(std::launch::async, [&] { return StartAll(fresh); });
    // The starts overlap, so the others are asked while they are under way.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(started.get());
    const auto to = std::max(Clock::now(), from + 1s);
    ASSERT_TRUE(load_->AllPast(to, 60s));
    EXPECT_TRUE(load_->EachAnsweredWithin(from, to));
    for (int32_t channel : fresh) {
        EXPECT_TRUE(Works(channel)) << channel;
    }
}

TEST_F(KQChannelIsolationTest, ARelaunchHoldsUpOnlyItsChannel) {
    const int32_t channel = TestChannel(kCalling);
    ASSERT_TRUE(host_.StartModeler(channel, channel, 0));
    for (int round = 0; round < 3; ++round) {
        const uint32_t pid = kqtest::ClientWindowPid(channel);
        ASSERT_TRUE(kqtest::KillProgram(pid));
        ASSERT_TRUE(kqtest::WaitUntil([&] { return kqtest::ClientWindowPid(channel) == 0; }, 20s));
        // The relaunch kills nothing more, waits its 200 ms and searches for the new window.
        EXPECT_TRUE(host_.StartModeler(channel, channel, 0));
        EXPECT_NE(kqtest::ClientWindowPid(channel), pid);
    }
    EXPECT_TRUE(Works(channel));
    EXPECT_EQ(load_->Failures(load_->During(Clock::time_point{}, Clock::now())), 0u);
}

#if !defined(_WIN32)

TEST_F(KQChannelIsolationTest, AStoppedClientHoldsUpOnlyItsChannel) {
    const int32_t stopped = TestChannel(kCalling);
    const int32_t fresh = TestChannel(kCalling + 1);
    ASSERT_TRUE(host_.StartModeler(stopped, stopped, 0));
    const uint32_t pid = kqtest::ClientWindowPid(stopped);
    ASSERT_TRUE(kqtest::StopProcess(pid));
    auto waiting = std::async(std::launch::async, [&] { return Works(stopped); });

    const auto from = Clock::now();
    EXPECT_TRUE(host_.StartModeler(fresh, fresh, 0));
    EXPECT_TRUE(Works(fresh));
    std::this_thread::sleep_for(2s);
    const auto to = Clock::now();
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(kqtest::ContinueProcess(pid));
    EXPECT_TRUE(waiting.get());
    EXPECT_TRUE(Works(stopped));
    ASSERT_TRUE(load_->AllPast(to, 60s));
    EXPECT_TRUE(OthersAnsweredThroughout(from, to));
}

TEST_F(KQChannelIsolationTest, SilentEndpointsInTheFolderCostNewChannelsOneTimeoutAtMost) {
    const size_t before = kqtest::EndpointCount();
    const uint32_t peer = kqtest::StartProgram("kq_hostile_peer", {"mute", "3"});
    ASSERT_NE(peer, 0u);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return kqtest::EndpointCount() >= before + 3; }, 20s));
    const auto from = Clock::now();
    for (int i = 0; i < 3; ++i) {
        const int32_t channel = TestChannel(kCalling + i);
        EXPECT_TRUE(host_.StartModeler(channel, channel, 0));
        EXPECT_TRUE(Works(channel));
    }
    const auto to = Clock::now();
    // A query timeout per endpoint and search would be 3 x 3 x 5 s at least.
    EXPECT_LT(to - from, 30s);
    ASSERT_TRUE(load_->AllPast(to, 60s));
    EXPECT_TRUE(load_->EachAnsweredWithin(from, to));
    kqtest::KillProgram(peer);
}

TEST_F(KQChannelIsolationTest, APeerTricklingAFrameToTheServerWindowHoldsUpNoOne) {
    const KQHWND server = kqtest::ServerWindowOfThisProcess();
    ASSERT_NE(server, nullptr);
    // 200 bytes, one every 250 ms: 50 s, were it not given up at the frame's deadline.
    const uint32_t peer = kqtest::StartProgram(
        "kq_hostile_peer", {"trickle", kqtest::HandleText(server), "200", "250"});
    ASSERT_NE(peer, 0u);
    const auto from = Clock::now();
    std::this_thread::sleep_for(6s);
    const auto to = Clock::now();
    // Disconnected at the deadline, the peer finds its next byte refused and ends.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(peer); }, 40s));
    EXPECT_LT(Clock::now() - from, 40s);
    ASSERT_TRUE(load_->AllPast(to, 60s));
    EXPECT_TRUE(OthersAnsweredThroughout(from, to));
    EXPECT_EQ(host_.LinesStartingWith("Window layer: disconnected process " + std::to_string(peer))
                  .size(),
              1u);
    kqtest::KillProgram(peer);
}

// A close command from another process destroys the server window; calls under way fail
// within a poll instead of waiting for answers that can no longer come, and the next call
// makes the window again, after which every channel answers.
TEST_F(KQChannelIsolationTest, AServerWindowClosedFromOutsideIsMadeAgain) {
    const KQHWND server = kqtest::ServerWindowOfThisProcess();
    ASSERT_NE(server, nullptr);
    const uint32_t peer =
        kqtest::StartProgram("kq_hostile_peer", {"close", kqtest::HandleText(server)});
    ASSERT_NE(peer, 0u);
    ASSERT_TRUE(
        kqtest::WaitUntil([&] { return kqplatform::GetWindowProcessId(server) == 0; }, 20s));
    const auto closed = Clock::now();
    const int32_t fresh = TestChannel(kCalling);
    EXPECT_TRUE(host_.StartModeler(fresh, fresh, 0));
    EXPECT_TRUE(Works(fresh));
    const KQHWND again = kqtest::ServerWindowOfThisProcess();
    EXPECT_NE(again, nullptr);
    EXPECT_NE(again, server);
    EXPECT_EQ(host_.CountLines("StartStation: the server window is gone; make it again."), 1u);
    ASSERT_TRUE(
        kqtest::WaitUntil([&] { return load_->EachAnsweredWithin(closed, Clock::now()); }, 30s));
}

// With the window folder removed, the host makes it and its own endpoint again: new
// channels and relaunches work, and the established ones go on meanwhile.
TEST_F(KQChannelIsolationTest, ARemovedWindowFolderIsMadeAgain) {
    const KQHWND server = kqtest::ServerWindowOfThisProcess();
    ASSERT_NE(server, nullptr);
    std::error_code error;
    const auto from = Clock::now();
    // The calling channels' next calls may make it again at once.
    ASSERT_GT(std::filesystem::remove_all(kqtest::WindowFolder(), error), 0u);

    const int32_t fresh = TestChannel(kCalling);
    EXPECT_TRUE(host_.StartModeler(fresh, fresh, 0));
    EXPECT_TRUE(Works(fresh));
    EXPECT_TRUE(
        std::filesystem::exists(kqtest::WindowFolder() / ("w-" + kqtest::HandleText(server))));
    EXPECT_EQ(kqtest::ServerWindowOfThisProcess(), server);

    const int32_t relaunched = TestChannel(0);
    const uint32_t pid = kqtest::ClientWindowPid(fresh);
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(kqtest::KillProgram(pid));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return kqtest::ClientWindowPid(fresh) == 0; }, 20s));
    EXPECT_TRUE(host_.StartModeler(fresh, fresh, 0));
    EXPECT_TRUE(Works(fresh));
    EXPECT_NE(kqtest::ClientWindowPid(fresh), pid);
    EXPECT_TRUE(Works(relaunched));
    const auto to = Clock::now();
    ASSERT_TRUE(load_->AllPast(to, 60s));
    EXPECT_TRUE(load_->EachAnsweredWithin(from, to));
}

#endif

TEST_F(KQChannelIsolationTest, StopThenStartOnOneChannelWorksEveryTime) {
    const int32_t channel = TestChannel(kCalling);
    ASSERT_TRUE(host_.StartModeler(channel, channel, 0));
    const auto from = Clock::now();
    for (int cycle = 0; cycle < 15; ++cycle) {
        SCOPED_TRACE(cycle);
        const uint32_t old = kqtest::ClientWindowPid(channel);
        ASSERT_TRUE(host_.StopModeler(channel, channel, 0));
        ASSERT_TRUE(host_.StartModeler(channel, channel, 0));
        ASSERT_TRUE(Works(channel));
        EXPECT_NE(kqtest::ClientWindowPid(channel), old);
    }
    const auto to = Clock::now();
    ASSERT_TRUE(load_->AllPast(to, 60s));
    EXPECT_TRUE(load_->EachAnsweredWithin(from, to));
}

} // namespace
