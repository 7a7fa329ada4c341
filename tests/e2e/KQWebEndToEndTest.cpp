// End to end: the real shared library, loaded and unloaded as a back end does, the real
// kernel client program and helper clients, all as real processes. Every assertion about
// what happened inside the library reads the library's own log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "support/KQLibraryHost.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestProcesses.h"
#include "support/KQTestSystem.h"

namespace {

using namespace std::chrono_literals;
using kqtest::KQLibraryHost;
using kqtest::TestChannel;

// A box of 1 x 2 x 3 at the origin: its corner, then the ends of its three edges.
const double kCorner[3] = {0, 0, 0};
const double kEdgeX[3] = {1, 0, 0};
const double kEdgeY[3] = {0, 2, 0};
const double kEdgeZ[3] = {0, 0, 3};

std::string StepLine(const char* step, const char* api, int channel, int user) {
    return std::string(step) + ": " + api + ", C-" + std::to_string(channel) + ", U-" +
           std::to_string(user);
}

std::string NewStartedLine(int channel, uint32_t pid) {
    return "Client " + std::to_string(channel) + " ( PID = " + std::to_string(pid) +
           " ) is new-started.";
}

std::string ShutdownLine(int channel, uint32_t pid) {
    return "\tClient " + std::to_string(channel) + " ( PID = " + std::to_string(pid) +
           " ) has been Shutdown.";
}

// The lines of `lines` that are among `wanted`, in log order.
std::vector<std::string> Only(const std::vector<std::string>& lines,
                              const std::set<std::string>& wanted) {
    std::vector<std::string> kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
                 [&](const std::string& line) { return wanted.count(line) > 0; });
    return kept;
}

// True when `expected` occurs in `lines` in this order (other lines may come between).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

// A fresh copy of the library per test, loaded before the test and unloaded after it.
class KQWebEndToEndTest : public ::testing::Test {
protected:
    explicit KQWebEndToEndTest(bool withClient = true)
        : host_(::testing::UnitTest::GetInstance()->current_test_info()->name(), withClient) {}

    void SetUp() override {
        kqtest::NextChannelBlock();
        std::string error;
        ASSERT_TRUE(host_.Load(error)) << error;
    }

    int64_t Box(int32_t user, int32_t channel) {
        return host_.CreateSolidBox(user, channel, kCorner, kEdgeX, kEdgeY, kEdgeZ);
    }

    KQLibraryHost host_;
};

TEST_F(KQWebEndToEndTest, FirstCallLaunchesExactlyOneClientThatLaterCallsReuse) {
    const int32_t channel = TestChannel(0);
    EXPECT_TRUE(host_.StartModeler(channel, channel, 0));
    const int64_t first = Box(channel, channel);
    const int64_t second = Box(channel, channel);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, first); // the client numbers the bodies it makes

    const uint32_t pid = kqtest::ClientWindowPid(channel);
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(kqtest::ProcessRuns(pid));
    EXPECT_EQ(host_.LinesStartingWith("Client " + std::to_string(channel) + " ( PID = "),
              std::vector<std::string>{NewStartedLine(channel, pid)});
    EXPECT_TRUE(InOrder(
        host_.LogLines(),
        {"KQWeb_StartModeler", StepLine("Try step in", "API_StartModeler", channel, channel),
         StepLine("Step in", "API_StartModeler", channel, channel),
         StepLine("Step out", "API_StartModeler", channel, channel) + ", result-1",
         "KQWeb_CreateSolidBox",
         StepLine("Step out", "API_CreateSolidBox", channel, channel) + ", result-2"}));
}

TEST_F(KQWebEndToEndTest, RequestCarriesTheBoxPointsInArgumentOrder) {
    const int32_t channel = TestChannel(0);
    const std::string record = (host_.Folder() / "requests.txt").string();
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {"record=" + record}), 0u);
    const double a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, c[3] = {7, 8, 9}, d[3] = {10, 11, 12};
    EXPECT_EQ(host_.CreateSolidBox(channel + 7, channel, a, b, c, d), 1001);

    std::ifstream in(record);
    std::string hex;
    ASSERT_TRUE(std::getline(in, hex));
    std::unique_ptr<KQData> request(KQData::FromString(hex));
    ASSERT_NE(request, nullptr);
    ASSERT_EQ(request->Size(), 112u);
    int32_t header[3];
    std::memcpy(header, request->Data(), sizeof header);
    EXPECT_EQ(header[0], 5);
    EXPECT_EQ(header[1], 1); // the first request id of a new record
    EXPECT_EQ(header[2], channel + 7);
    for (int i = 0; i < 12; ++i) {
        double value = 0;
        std::memcpy(&value, request->Data() + 16 + 8 * i, sizeof value);
        EXPECT_EQ(value, i + 1.0) << "double " << i;
    }
}

TEST_F(KQWebEndToEndTest, RunningClientLeftByAnEarlierInstanceIsAdopted) {
    const int32_t channel = TestChannel(0);
    const uint32_t pid = kqtest::StartClientAhead("KQWebKernelClient.exe", channel);
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(host_.StartModeler(channel, channel, 0));
    EXPECT_GT(Box(channel, channel), 0);
    EXPECT_EQ(kqtest::ClientWindowPid(channel), pid);
    EXPECT_TRUE(host_.LinesStartingWith("Client " + std::to_string(channel) + " ( PID =").empty());
}

TEST_F(KQWebEndToEndTest, ChannelIsNormalisedAndStepLinesShowChannelAndUser) {
    const int32_t user = TestChannel(0);
    const int32_t collaborator = TestChannel(1);
    EXPECT_TRUE(host_.StartModeler(user, 0, 0));
    EXPECT_TRUE(host_.StartModeler(collaborator, user, 0));

    const std::string replaced = "\tWebsite input an invalid channel(0), then use userId(" +
                                 std::to_string(user) + ") as channel instead.";
    EXPECT_EQ(host_.CountLines(replaced), 1u);
    EXPECT_EQ(host_.CountLines(StepLine("Step in", "API_StartModeler", user, user)), 1u);
    EXPECT_EQ(host_.CountLines(StepLine("Step in", "API_StartModeler", user, collaborator)), 1u);
    EXPECT_EQ(host_.LinesStartingWith("\tWebsite input an invalid channel").size(), 1u);
    // Both users share the one client of the channel.
    EXPECT_EQ(host_.LinesStartingWith("Client " + std::to_string(user) + " ( PID = ").size(), 1u);
}

TEST_F(KQWebEndToEndTest, TwoThreadsOnOneChannelAreServedOneAfterTheOther) {
    const int32_t channel = TestChannel(0);
    // Each answer takes 1.5 s, so the second call surely arrives while the first waits.
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {"delay=1500"}), 0u);
    std::atomic<int64_t> results[2] = {0, 0};
    std::thread first([&] { results[0] = Box(channel, channel); });
    std::thread second([&] { results[1] = Box(channel, channel); });
    first.join();
    second.join();
    EXPECT_EQ(std::set<int64_t>({results[0], results[1]}), std::set<int64_t>({1001, 1002}));

    const std::string tryIn = StepLine("Try step in", "API_CreateSolidBox", channel, channel);
    const std::string in = StepLine("Step in", "API_CreateSolidBox", channel, channel);
    const std::string out1 = StepLine("Step out", "API_CreateSolidBox", channel, channel);
    const std::vector<std::string> steps =
        Only(host_.LogLines(), {tryIn, in, out1 + ", result-1001", out1 + ", result-1002"});
    // Whichever thread won, the other tried while it held the lock and stepped in only
    // after its Step out.
    const std::vector<std::string> expected{
        tryIn, in, tryIn, out1 + ", result-1001", in, out1 + ", result-1002"};
    const std::vector<std::string> alsoFine{
        tryIn, tryIn, in, out1 + ", result-1001", in, out1 + ", result-1002"};
    EXPECT_TRUE(steps == expected || steps == alsoFine) << ::testing::PrintToString(steps);
}

TEST_F(KQWebEndToEndTest, SixteenChannelsRunSideBySide) {
    constexpr int kChannels = 16;
    for (int i = 0; i < kChannels; ++i) {
        ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", TestChannel(i), {"delay=1500"}), 0u);
    }
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < kChannels; ++i) {
        threads.emplace_back([&, i] { answered += Box(TestChannel(i), TestChannel(i)) == 1001; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered.load(), kChannels);
    // Every call stepped in before the first one stepped out: none waited for another.
    const std::vector<std::string> lines = host_.LogLines();
    const auto firstOut = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Step out: API_CreateSolidBox", 0) == 0;
    });
    for (int i = 0; i < kChannels; ++i) {
        const std::string in =
            StepLine("Step in", "API_CreateSolidBox", TestChannel(i), TestChannel(i));
        EXPECT_NE(std::find(lines.begin(), firstOut, in), firstOut) << in;
    }
}

// Descriptors are a Linux fact: on Windows the library holds handles, which the system
// counts its own way.
#if !defined(_WIN32)
TEST_F(KQWebEndToEndTest, EachLiveChannelHoldsFourDescriptorsInTheHost) {
    // Per channel whose client the library launched: the reaper's pidfd of the process,
    // the connection that sends requests to the client's window, the client's connection
    // that brings the results to the server window, and the kept answer that tells the
    // client window's liveness. The process-wide ones come with the first channels.
    constexpr size_t kPerChannel = 4;
    constexpr int kFirst = 2;
    constexpr int kMore = 8;
    for (int i = 0; i < kFirst; ++i) {
        ASSERT_TRUE(host_.StartModeler(TestChannel(i), TestChannel(i), 0));
    }
    size_t before = 0;
    // Settled: the count no longer changes (a query or two may still be on its way).
    ASSERT_TRUE(kqtest::WaitUntil(
        [&] {
            const size_t now = kqtest::OpenDescriptorCount();
            std::this_thread::sleep_for(200ms);
            before = kqtest::OpenDescriptorCount();
            return now == before;
        },
        20s));
    for (int i = kFirst; i < kFirst + kMore; ++i) {
        ASSERT_TRUE(host_.StartModeler(TestChannel(i), TestChannel(i), 0));
        EXPECT_GT(Box(TestChannel(i), TestChannel(i)), 0);
    }
    EXPECT_TRUE(kqtest::WaitUntil(
        [&] { return kqtest::OpenDescriptorCount() == before + kMore * kPerChannel; }, 20s))
        << "per channel: " << double(kqtest::OpenDescriptorCount() - before) / kMore;
}

// The count once it has stopped changing: a client that has just ended may still hold a
// connection or two that the host closes when it sees their end.
size_t SettledDescriptors() {
    size_t settled = 0;
    kqtest::WaitUntil(
        [&] {
            const size_t now = kqtest::OpenDescriptorCount();
            std::this_thread::sleep_for(300ms);
            settled = kqtest::OpenDescriptorCount();
            return now == settled;
        },
        20s);
    return settled;
}

TEST_F(KQWebEndToEndTest, StopAndStartCyclesLeaveTheHostsDescriptorsFlat) {
    // A user reloading the page: the channel's client is stopped and at once started anew,
    // over and over. Each cycle ends one client and starts another; what the host kept for
    // the ended one must go with it.
    constexpr int kCycles = 30;
    constexpr size_t kSlack = 6;
    const int32_t user = TestChannel(0);
    ASSERT_TRUE(host_.StartModeler(user, user, 0));
    EXPECT_GT(Box(user, user), 0);
    const size_t before = SettledDescriptors();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(host_.StopModeler(user, user, 0)) << "cycle " << cycle;
        ASSERT_TRUE(host_.StartModeler(user, user, 0)) << "cycle " << cycle;
    }
    EXPECT_GT(Box(user, user), 0);
    const size_t after = SettledDescriptors();
    EXPECT_LE(after, before + kSlack)
        << "before " << before << ", after " << kCycles << " cycles " << after;
}
#endif

TEST_F(KQWebEndToEndTest, KilledClientEndsTheWaitingCall) {
    const int32_t channel = TestChannel(0);
    const uint32_t pid = kqtest::StartClientAhead("kq_e2e_client", channel, {"mode=silent"});
    ASSERT_NE(pid, 0u);
    std::atomic<bool> done{false};
    std::atomic<int64_t> result{-1};
    std::thread call([&] {
        result = Box(channel, channel);
        done = true;
    });
    ASSERT_TRUE(
        host_.WaitForLine(StepLine("Step in", "API_CreateSolidBox", channel, channel), 20s));
    std::this_thread::sleep_for(300ms); // the call is in its wait now
    EXPECT_FALSE(done.load());
    ASSERT_TRUE(kqtest::KillProgram(pid));
    // The call ends within a poll of the death; the bound is generous for a slow machine.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return done.load(); }, 10s));
    call.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(host_.CountLines("\tThe client is not exist for some unknown reason."), 1u);
    EXPECT_TRUE(host_.LinesStartingWith("Step out").empty());
}

TEST_F(KQWebEndToEndTest, ResultOfTheWrongSizeGivesZeroAndNoStepOut) {
    const int32_t channel = TestChannel(0);
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {"mode=long"}), 0u);
    EXPECT_EQ(Box(channel, channel), 0);
    EXPECT_EQ(host_.CountLines(StepLine("Step in", "API_CreateSolidBox", channel, channel)), 1u);
    EXPECT_TRUE(host_.LinesStartingWith("Step out").empty());
}

TEST_F(KQWebEndToEndTest, AnAnswerWithAnIdNeverIssuedIsDroppedAndTheChannelGoesOn) {
    const int32_t channel = TestChannel(0);
    // The first answer comes twice: with its id plus 1000, then as it should.
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {"ahead=1000"}), 0u);
    EXPECT_EQ(Box(channel, channel), 1001);
    EXPECT_EQ(host_.CountLines("C-Push In: Dropped an answer to a request never sent:\tc-" +
                               std::to_string(channel) + ",\tid=1001,\tapi=API_CreateSolidBox"),
              1u);
    // The channel's later calls, its reset among them, are served as before.
    EXPECT_EQ(Box(channel, channel), 1002);
    EXPECT_TRUE(host_.StopModeler(channel, channel, 0));
    EXPECT_TRUE(
        host_.LinesStartingWith("C-" + std::to_string(channel) + ": Pop In: Maybe lost").empty());
}

TEST_F(KQWebEndToEndTest, AnAnswerOfAnotherOperationFailsItsCallAlone) {
    const int32_t channel = TestChannel(0);
    // The first answer has the box's layout and id, but the code of StartModeler.
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {"othercode=1"}), 0u);
    EXPECT_EQ(Box(channel, channel), 0);
    EXPECT_EQ(host_.CountLines(
                  "\tThe answer is one of API_StartModeler, not of API_CreateSolidBox; no result."),
              1u);
    EXPECT_TRUE(host_.LinesStartingWith("Step out").empty());
    EXPECT_EQ(Box(channel, channel), 1002);
}

TEST_F(KQWebEndToEndTest, StopModelerOfTheOwnerClosesItsClient) {
    const int32_t user = TestChannel(0);
    ASSERT_TRUE(host_.StartModeler(user, user, 0));
    const uint32_t pid = kqtest::ClientWindowPid(user);
    ASSERT_NE(pid, 0u);

    EXPECT_TRUE(host_.StopModeler(user, user, 0));
    EXPECT_TRUE(
        InOrder(host_.LogLines(),
                {"KQWeb_StopModeler", StepLine("Step in", "API_StopModeler", user, user),
                 "KQWeb_StopModeler: C-" + std::to_string(user) + ", U-" + std::to_string(user),
                 "\t\tShutdown Client: " + std::to_string(user) + " ...", ShutdownLine(user, pid),
                 StepLine("Step out", "API_StopModeler", user, user) + ", result-1"}));
    EXPECT_TRUE(host_.LinesStartingWith("Collaborater").empty());
    // Asked to close, not killed: the client ends by itself and is reaped.
    EXPECT_TRUE(kqtest::WaitUntil([&] { return kqtest::ProcessState(pid) == 0; }, 20s));

    // The next call of the channel launches a new client into the same record.
    EXPECT_TRUE(host_.StartModeler(user, user, 0));
    EXPECT_EQ(host_.LinesStartingWith("Client " + std::to_string(user) + " ( PID = ").size(), 2u);
}

TEST_F(KQWebEndToEndTest, StopModelerOfACollaboratorLeavesTheSharedClientRunning) {
    const int32_t owner = TestChannel(0);
    const int32_t collaborator = TestChannel(1);
    const int32_t guest = TestChannel(2); // collaborates without a client of its own
    ASSERT_TRUE(host_.StartModeler(owner, owner, 0));
    ASSERT_TRUE(host_.StartModeler(collaborator, collaborator, 0));
    ASSERT_TRUE(host_.StartModeler(collaborator, owner, 0));
    const uint32_t shared = kqtest::ClientWindowPid(owner);
    const uint32_t own = kqtest::ClientWindowPid(collaborator);
    ASSERT_NE(shared, 0u);
    ASSERT_NE(own, 0u);

    EXPECT_TRUE(host_.StopModeler(collaborator, owner, 0));
    EXPECT_TRUE(InOrder(
        host_.LogLines(),
        {"KQWeb_StopModeler: C-" + std::to_string(owner) + ", U-" + std::to_string(collaborator),
         "Collaborater(" + std::to_string(collaborator) + ") is exit from collaborating-channel(" +
             std::to_string(owner) + ").",
         "\t\tShutdown Client: " + std::to_string(collaborator) + " ...",
         ShutdownLine(collaborator, own),
         StepLine("Step out", "API_StopModeler", owner, collaborator) + ", result-1"}));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return kqtest::ProcessState(own) == 0; }, 20s));

    EXPECT_TRUE(host_.StopModeler(guest, owner, 0));
    EXPECT_EQ(host_.CountLines("\tNo need to shutdown for the dest-client is not exist."), 1u);
    EXPECT_EQ(kqtest::ClientWindowPid(owner), shared);
    EXPECT_GT(Box(owner, owner), 0);
}

TEST_F(KQWebEndToEndTest, UnloadTerminatesEveryClientAndLeavesNoZombie) {
    std::vector<uint32_t> pids;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host_.StartModeler(TestChannel(i), TestChannel(i), 0));
    }
    for (int i = 0; i < 3; ++i) {
        pids.push_back(kqtest::ClientWindowPid(TestChannel(i)));
        ASSERT_NE(pids.back(), 0u);
    }
#ifdef _WIN32
    // Windows: the library pins itself, so FreeLibrary leaves it and its clients in place;
    // they end when the host process ends (LibraryUnload test). Loaded again it is the
    // same library, and its clients still answer.
    ASSERT_TRUE(host_.Unload());
    std::string again;
    ASSERT_TRUE(host_.Load(again)) << again;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host_.CountLines(ShutdownLine(TestChannel(i), pids[i])), 0u);
        EXPECT_NE(kqtest::ProcessState(pids[i]), 0);
        EXPECT_TRUE(host_.StartModeler(TestChannel(i), TestChannel(i), 0));
        EXPECT_EQ(kqtest::ClientWindowPid(TestChannel(i)), pids[i]);
    }
    return;
#endif
    ASSERT_TRUE(host_.Unload());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host_.CountLines(ShutdownLine(TestChannel(i), pids[i])), 1u);
        // Gone and reaped: neither running nor left as a zombie.
        EXPECT_TRUE(kqtest::WaitUntil([&] { return kqtest::ProcessState(pids[i]) == 0; }, 20s))
            << "state " << kqtest::ProcessState(pids[i]);
    }
    // The library can be loaded again and works as before.
    std::string error;
    ASSERT_TRUE(host_.Load(error)) << error;
    EXPECT_TRUE(host_.StartModeler(TestChannel(0), TestChannel(0), 0));
}

#if !defined(_WIN32)
// Windows pins the library, so there an unload ends no client (see above).
TEST(KQWebManyClientsTest, UnloadWithTwoHundredClientsWaitsOnceForThemAll) {
    // Each client is asked to close and killed 200 ms later if still there; waited for one
    // after the other, 200 clients would take 40 s.
    constexpr int kClients = 200;
    kqtest::NextChannelBlock();
    KQLibraryHost host("UnloadWithTwoHundredClients", false);
    std::error_code copied;
    std::filesystem::copy_file(kqtest::ClientProgramOfKind(false),
                               host.Folder() / "KQWebKernelClient.exe", copied);
    ASSERT_FALSE(copied) << copied.message();
    std::string error;
    ASSERT_TRUE(host.Load(error)) << error;
    const int32_t first = TestChannel(0);
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kClients; i += 8) {
                started += host.StartModeler(first + i, first + i, 0) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(started.load(), kClients);
    std::vector<uint32_t> pids;
    for (const std::string& line : host.LinesStartingWith("Client ")) {
        unsigned pid = 0;
        int channel = 0;
        if (std::sscanf(line.c_str(), "Client %d ( PID = %u ) is new-started.", &channel, &pid) ==
            2) {
            pids.push_back(pid);
        }
    }
    ASSERT_EQ(pids.size(), static_cast<size_t>(kClients));

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.Unload());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
    // Every client has its own shutdown lines, and is gone.
    const std::vector<std::string> lines = host.LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find(" ) has been Shutdown.") != std::string::npos;
                            }),
              kClients);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "\tTry terminating the process of the old-window if it still exist..."),
              kClients);
    EXPECT_TRUE(kqtest::WaitUntil(
        [&] {
            return std::none_of(pids.begin(), pids.end(),
                                [](uint32_t pid) { return kqtest::ProcessState(pid) != 0; });
        },
        30s));
}
#endif

class KQWebWithoutClientTest : public KQWebEndToEndTest {
protected:
    KQWebWithoutClientTest() : KQWebEndToEndTest(false) {}
};

TEST_F(KQWebWithoutClientTest, ClientThatCannotStartFailsAtOnce) {
    const int32_t channel = TestChannel(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(host_.StartModeler(channel, channel, 0));
    EXPECT_EQ(Box(channel, channel), 0);
    // Far from the twenty-minute wait limit: the launch and window search take about a
    // second per call; the bound is generous for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(host_.CountLines("Failed to find the hWnd of KQWebKernelClient.exe!"), 2u);
    EXPECT_EQ(host_.CountLines("\tThe client is not exist for some unknown reason."), 2u);
    EXPECT_EQ(host_.CountLines(StepLine("Step in", "API_StartModeler", channel, channel)), 1u);
    EXPECT_TRUE(host_.LinesStartingWith("Step out").empty());
}

} // namespace
