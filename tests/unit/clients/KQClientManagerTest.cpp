// The registry with real kernel client processes (the fake client of tests/support):
// launching and finding clients, adopting and replacing old ones, the request cycle and its
// ends, routing, idle cleanup, shutdown and destruction.
//
// Client windows are found by title among all windows of the user, also those of other test
// programs running at the same time, so these tests use channels of their own (see C).
#include "clients/KQClientManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <random>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "KQWebKernelServer/classes/KQHasTime.h"
#include "clients/KQClient.h"
#include "support/KQClientTestSupport.h"
#include "support/KQLogCapture.h"
#include "support/KQTestSystem.h"
#include "transport/KQDataQueue.h"

namespace {

using kqtest::ClientFolder;
using kqtest::Eventually;
namespace fs = std::filesystem;

// The channels of this run: a block of its own, so that test runs side by side (other
// builds, other engineers' runs) never meet one another's client windows.
int C(int n) {
    static const int base = 1000000 + static_cast<int>(std::random_device{}() % 9000) * 100;
    return base + n;
}
std::string S(int n) {
    return std::to_string(C(n));
}

// A request of operation 5 with the given id, sent from the server window.
KQData* Request(int id, int userId = 5) {
    uint8_t body[16] = {};
    const int32_t code = 5;
    std::memcpy(body, &code, 4);
    std::memcpy(body + 4, &id, 4);
    std::memcpy(body + 8, &userId, 4);
    return new KQData(KQClientManager::ServerWindow(), sizeof body, body);
}

// The fake answers id * 100 in bytes 8 to 15.
int64_t Value(const KQData* result) {
    int64_t value = 0;
    if (result != nullptr && result->Size() >= 16) {
        std::memcpy(&value, result->Data() + 8, 8);
    }
    return value;
}

// One web call's request cycle, as the frame runs it: under the client's lock.
std::unique_ptr<KQData> Call(KQClient* client, int id, int userId = 5) {
    std::lock_guard<std::recursive_mutex> guard(client->Lock());
    return KQClientManager::API_End(client, std::unique_ptr<KQData>(Request(id, userId)), id,
                                    userId);
}

void Kill(uint32_t pid) {
    const kqplatform::ProcessHandle process = kqplatform::OpenProcessForTerminate(pid);
    ASSERT_NE(process, kqplatform::kNoProcess);
    kqplatform::TerminateProcess(process, 0);
    kqplatform::CloseProcessHandle(process);
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = KQClientTimings();
        KQClientTimings() = kqtest::TestTimings(folder_);
        KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
        KQClientManager::CreateServerStation();
        KQClientManager::CreateInstance();
    }
    void TearDown() override {
        KQClientManager::DestroyInstance();
        KQClientManager::DestroyServerStation();
        kqsys::ResetSyscalls();
        KQClientTimings() = saved_;
    }
    static KQClientManager& Registry() { return *KQClientManager::Instance(); }
    static std::string Cwd() { return fs::current_path().string(); }
    // Makes records whose process cannot start: no window, no process.
    static void RefuseLaunches() {
        kqsys::FailSyscallAt(kqsys::kSpawn, 1, kqtest::kErrorNoResources, true);
    }

    KQLogCapture log_;
    ClientFolder folder_;
    KQTimings saved_;
};

TEST_F(RegistryTest, FirstStartLaunchesOneProcessFindsItsWindowAndAnswers) {
    // A file the host holds open in inheritable form must not reach the client.
    kqtest::InheritableFile hostFile((folder_.Path() / "held-by-host").string());
    ASSERT_TRUE(hostFile.IsOpen());

    KQClient* client = KQClientManager::API_Start(C(5), C(5));
    ASSERT_NE(client, nullptr);
    const uint32_t pid = client->ProcessId();
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(KQClientManager::IsAliveWindow(client->Window()));
    EXPECT_EQ(client->Title(), KQClientManager::ClientWindowTitle(C(5)));
    EXPECT_TRUE(
        log_.Contains("Client " + S(5) + " ( PID = " + std::to_string(pid) + " ) is new-started."));
    EXPECT_TRUE(log_.Contains("\tCurrentDirectory is: " + Cwd()));
    EXPECT_TRUE(log_.Contains("StartStation: Make new one..."));
    EXPECT_TRUE(log_.Contains("StartStation...finished"));

    // What the process started with.
    auto start = folder_.StartRecord(C(5));
    EXPECT_EQ(start["title"], KQClientManager::ClientWindowTitle(C(5)));
    EXPECT_EQ(start["dir"], Cwd());
    EXPECT_EQ(start["cwd"], Cwd());
#ifdef _WIN32
    // One text, the program named in full; no handle of the host.
    EXPECT_EQ(start["command-line"], folder_.Directory() + "KQWebKernelClient.exe title=" +
                                         KQClientManager::ClientWindowTitle(C(5)) +
                                         ", dir=" + Cwd());
    EXPECT_EQ(start["inherited-handle"], "no");
    EXPECT_EQ(start["console-processes"], "1");
#else
    EXPECT_EQ(start["arg0"], folder_.Directory() + "KQWebKernelClient.exe");
    EXPECT_EQ(start["arg1"], "title=" + KQClientManager::ClientWindowTitle(C(5)));
    EXPECT_EQ(start["arg2"], "dir=" + Cwd());
    EXPECT_EQ(start.count("arg3"), 0u);
    EXPECT_EQ(start["session-leader"], "yes");
    // 0, 1 and 2, and the one the listing itself opened.
    EXPECT_EQ(start["fds"], "0 1 2 3 ");
#endif

    // A second call finds the same client and launches nothing.
    EXPECT_EQ(KQClientManager::API_Start(C(5), C(5)), client);
    EXPECT_EQ(log_.CountPrefix("Client " + S(5) + " ( PID = "), 1u);
    EXPECT_TRUE(log_.Contains("StartStation: has already been started."));

    const int id = client->NewRequestId();
    EXPECT_EQ(id, 1);
    const auto result = Call(client, id);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Value(result.get()), 100);
    EXPECT_EQ(result->channel, C(5));
    EXPECT_TRUE(log_.Contains("KQClientManager::API_End: C-" + S(5) + ", U-5"));
}

TEST_F(RegistryTest, ALiveWindowLeftByAnEarlierInstanceIsAdopted) {
    KQHWND window = nullptr;
    const uint32_t pid = folder_.LaunchByHand(C(6), window);
    ASSERT_NE(window, nullptr);
    log_.Clear();

    KQClient* client = KQClientManager::API_Start(C(6), C(6));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Window(), window);
    EXPECT_EQ(client->ProcessId(), 0u);
    EXPECT_EQ(log_.CountPrefix("\tCurrentDirectory is: "), 0u);
    EXPECT_EQ(Value(Call(client, client->NewRequestId()).get()), 100);

    // Its process id comes from the window when it is shut down. Asked to close, the fake
    // may end within the 200 ms before the kill, and is then found gone.
    EXPECT_TRUE(Registry().ShutdownClient(C(6), true, true));
    EXPECT_EQ(log_.Count("\tTerminated process: " + std::to_string(pid)) +
                  log_.Count("\tFailed to open process: " + std::to_string(pid)),
              1u);
    EXPECT_TRUE(kqtest::ProcessGone(pid));
}

TEST_F(RegistryTest, AWindowWithoutOwnerIsClosedKilledAndReplaced) {
    folder_.SetMode(C(7), "parentless");
    KQHWND window = nullptr;
    const uint32_t old = folder_.LaunchByHand(C(7), window);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(KQClientManager::IsAliveWindow(window));
    folder_.SetMode(C(7), "answer");

    KQClient* client = KQClientManager::API_Start(C(7), C(7));
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(log_.Contains("\tTry closing the old-window by sending message..."));
    EXPECT_TRUE(
        log_.Contains("\tTry terminating the process of the old-window if it still exist..."));
    EXPECT_TRUE(log_.Contains("\tTerminated process: " + std::to_string(old)));
    EXPECT_TRUE(kqtest::ProcessGone(old));
    EXPECT_NE(client->ProcessId(), 0u);
    EXPECT_NE(client->ProcessId(), old);
    EXPECT_TRUE(KQClientManager::IsAliveWindow(client->Window()));
}

#ifdef _WIN32
// A dispatch window that is overlapped and owned (not a pop-up, as the shipped client's
// is) has an owner all the same: the client is found alive, kept and answers.
TEST_F(RegistryTest, AnOwnedOverlappedWindowIsAClientsWindow) {
    folder_.SetMode(C(26), "overlapped");
    KQClient* client = KQClientManager::API_Start(C(26), C(26));
    ASSERT_NE(client, nullptr);
    const KQHWND window = client->Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(KQClientManager::IsAliveWindow(window));
    EXPECT_NE(kqplatform::GetParentWindow(window), nullptr);
    const std::unique_ptr<KQData> answer = Call(client, client->NewRequestId(), C(26));
    EXPECT_NE(answer, nullptr);
    // Asked again, the channel keeps its client.
    EXPECT_EQ(KQClientManager::API_Start(C(26), C(26)), client);
    EXPECT_EQ(client->Window(), window);
}
#endif

TEST_F(RegistryTest, AClientThatCannotStartFailsAtOnce) {
    struct Case {
        const char* name;
        int channel;
        bool launched; // a process runs, but shows no window
    };
    KQClientTimings().windowSearchTries = 3;
    for (const Case& c : {Case{"refused spawn", C(11), false},
                          Case{"missing program", C(12), false}, Case{"no window", C(13), true}}) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        if (c.channel == C(11)) {
            RefuseLaunches();
        } else {
            kqsys::ResetSyscalls();
        }
        if (c.channel == C(12)) {
            KQClientTimings().clientDirectory = folder_.Directory() + "nowhere/";
        } else {
            KQClientTimings().clientDirectory = folder_.Directory();
        }
        folder_.SetMode(c.channel, "windowless");

        KQClient* client = KQClientManager::API_Start(c.channel, c.channel);
        ASSERT_NE(client, nullptr) << "a record results in every case";
        EXPECT_EQ(client->Window(), nullptr);
        EXPECT_TRUE(log_.Contains("Failed to find the hWnd of KQWebKernelClient.exe!"));
        EXPECT_EQ(log_.Contains("Failed to start KQWebKernelClient.exe!"), !c.launched);
        // A process that shows no window is ended at once: nothing could reach or end it
        // later. The record keeps no process of its own.
        EXPECT_EQ(client->ProcessId(), 0u);
        uint32_t ended = 0;
        for (const std::string& line : log_.Lines()) {
            if (line.rfind("\tTerminated process: ", 0) == 0) {
                ended = static_cast<uint32_t>(std::stoul(line.substr(21)));
            }
        }
        EXPECT_EQ(ended != 0, c.launched);
        if (ended != 0) {
            EXPECT_TRUE(kqtest::WaitUntil([&] { return kqtest::ProcessState(ended) == 0; },
                                          std::chrono::seconds(20)));
        }

        EXPECT_EQ(Call(client, client->NewRequestId(), c.channel), nullptr);
        EXPECT_TRUE(log_.Contains("\tThe client is not exist for some unknown reason."));
        EXPECT_EQ(log_.CountPrefix("C-" + std::to_string(c.channel) + ": Pop In"), 0u)
            << "the dead client is seen before the first poll";
    }
}

TEST_F(RegistryTest, AClientThatShowsItsOwnerWindowFirstIsWaitedForBeyondTheFixedLooks) {
    // Three looks 200 ms apart would give up after 0.6 s; the client's owner window is up
    // by then, its dispatch window comes 2 s later.
    KQClientTimings().windowSearchTries = 3;
    folder_.SetMode(C(61), "ownerfirst 2000");
    KQClient* client = KQClientManager::API_Start(C(61), C(61));
    ASSERT_NE(client, nullptr);
    EXPECT_NE(client->Window(), nullptr);
    EXPECT_FALSE(log_.Contains("Failed to find the hWnd of KQWebKernelClient.exe!"));
    const int id = client->NewRequestId();
    const auto result = Call(client, id, C(61));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Value(result.get()), id * 100);
}

TEST_F(RegistryTest, WithoutAServerWindowTheClientIsRemovedAndNoRecordReturned) {
    RefuseLaunches();
    // The server window is made from the module's dialog template; without a module there
    // is none.
    KQDataDispatchDlg::SetModuleHandle(nullptr);
    EXPECT_EQ(KQClientManager::API_Start(C(25), C(25)), nullptr);
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    EXPECT_EQ(Registry().FindClient(C(25)), nullptr);
    EXPECT_TRUE(log_.Contains("\t\tShutdown Client: " + S(25) + " ..."));
}

TEST_F(RegistryTest, RequestIdsGoOnAcrossARelaunch) {
    KQClient* client = KQClientManager::API_Start(C(8), C(8));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->NewRequestId(), 1);
    EXPECT_EQ(client->NewRequestId(), 2);
    EXPECT_EQ(client->NewRequestId(), 3);
    const uint32_t first = client->ProcessId();
    const KQHWND window = client->Window();
    Kill(first);
    ASSERT_TRUE(Eventually([&] { return !KQClientManager::IsAliveWindow(window); }));

    EXPECT_EQ(KQClientManager::API_Start(C(8), C(8)), client);
    EXPECT_NE(client->ProcessId(), first);
    const int id = client->NewRequestId();
    EXPECT_EQ(id, 4);
    EXPECT_EQ(Value(Call(client, id).get()), 400);
}

TEST_F(RegistryTest, AKilledClientEndsAWaitingCall) {
    // A bound on the wait, so that a fault shows as a failure rather than a hang.
    KQClientTimings().resultPollLimit = 1000;
    folder_.SetMode(C(14), "never");
    KQClient* client = KQClientManager::API_Start(C(14), C(14));
    ASSERT_NE(client, nullptr);
    auto call = std::async(std::launch::async, [&] { return Call(client, 1, C(14)); });
    ASSERT_TRUE(Eventually([&] { return !folder_.Requests(C(14)).empty(); }));
    Kill(client->ProcessId());
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get(), nullptr);
    EXPECT_TRUE(log_.Contains("\tThe client is not exist for some unknown reason."));
    EXPECT_FALSE(log_.Contains("\tTime-out to get the API results."));
}

#if !defined(_WIN32)
TEST_F(RegistryTest, ARequestThatCannotBeSentEndsItsCallAtTheNextPoll) {
    // A bound on the wait, so that a fault shows as a failure rather than a hang.
    KQClientTimings().resultPollLimit = 1000;
    KQClient* client = KQClientManager::API_Start(C(60), C(60));
    ASSERT_NE(client, nullptr);
    // Descriptors have run out: no connection to the client's window can be made. Its
    // liveness is still known from the connection kept since its start.
    kqsys::FailSyscallAt(kqsys::kConnect, 1, EMFILE, true);
    const auto from = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(client, client->NewRequestId(), C(60)), nullptr);
    const auto took = std::chrono::steady_clock::now() - from;
    kqsys::ResetSyscalls();
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(log_.Contains("\tThe request could not be sent; no answer can arrive."));
    EXPECT_FALSE(log_.Contains("\tTime-out to get the API results."));
    EXPECT_FALSE(log_.Contains("\tThe client is not exist for some unknown reason."));

    // Once connections can be made again, the next call is answered.
    const int id = client->NewRequestId();
    const auto result = Call(client, id, C(60));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Value(result.get()), id * 100);
}
#endif

TEST_F(RegistryTest, ALateAnswerIsDroppedByTheNextCall) {
    folder_.SetMode(C(15), "late 1500");
    KQClient* client = KQClientManager::API_Start(C(15), C(15));
    ASSERT_NE(client, nullptr);
    KQClientTimings().resultPollLimit = 5;
    EXPECT_EQ(Call(client, client->NewRequestId(), C(15)), nullptr);
    EXPECT_TRUE(log_.Contains("\tTime-out to get the API results."));

    KQClientTimings().resultPollLimit = 1000;
    const int id = client->NewRequestId();
    const auto result = Call(client, id, C(15));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Value(result.get()), 200);
    EXPECT_TRUE(
        log_.Contains("C-Pop In: Pop a useless:\tc-" + S(15) + ",\tid=1,\tapi=API_CreateSolidBox"));
}

TEST_F(RegistryTest, ResultsAreRoutedOnlyToTheRecordOfTheirSender) {
    RefuseLaunches();
    KQClient* client = Registry().StartClient(C(16));
    KQClient* failed = Registry().StartClient(-2);
    EXPECT_EQ(failed->Title(), "KQWebKernelClient_-2");
    ASSERT_EQ(failed->Window(), nullptr);
    const KQHWND window = reinterpret_cast<KQHWND>(0x5151);
    client->SetWindow(window);

    auto result = [](KQHWND source, int id) {
        uint8_t body[16] = {};
        std::memcpy(body + 4, &id, 4);
        return new KQData(source, sizeof body, body);
    };
    // From no client's window, or from no window at all (not even the failed record's
    // null window): destroyed, nothing delivered.
    EXPECT_FALSE(KQClientManager::ProcessInData(result(reinterpret_cast<KQHWND>(0x7777), 1)));
    EXPECT_FALSE(KQClientManager::ProcessInData(result(nullptr, 1)));
    bool lost = true;
    EXPECT_EQ(failed->InMailbox()->PopIn(1, lost), nullptr);

    ASSERT_EQ(client->NewRequestId(), 1); // an answer is delivered only to a request sent
    EXPECT_TRUE(KQClientManager::ProcessInData(result(window, 1)));
    std::unique_ptr<KQData> delivered = client->InMailbox()->PopIn(1, lost);
    ASSERT_NE(delivered, nullptr);
    EXPECT_EQ(delivered->channel, C(16));
    EXPECT_TRUE(log_.Contains("InData Proc:\tc-0,\tid=1,\tapi=API_Unkown"));
}

TEST_F(RegistryTest, CleanupShutsDownIdleClientsInChannelOrder) {
    // The registry's timer makes its first run at once, on its own thread; it must be over
    // before the records are made, or it would walk them too.
    KQClientManager::DestroyInstance();
    log_.Clear();
    KQClientManager::CreateInstance();
    ASSERT_TRUE(log_.WaitFor("KQClientManager::DoCleanUpClients end.\n", std::chrono::seconds(20)));
    RefuseLaunches();
    const int64_t now = KQHasTime::CurrentTime();
    for (int channel : {C(59), C(52), C(55)}) {
        // A minute either side of the 3,630 s limit, so that a slow machine cannot move a
        // record across it between here and the run.
        Registry().StartClient(channel)->SetAccessTime(channel == C(55) ? now - 3570 : now - 3690);
    }
    log_.Clear();
    KQClientManager::DoCleanUpClients();

    std::vector<std::string> lines;
    for (const std::string& line : log_.Lines()) {
        if (line.rfind("KQClientManager::DoCleanUpClients", 0) == 0 ||
            line.rfind("\tClient:  ", 0) == 0 || line.rfind("\t\tRemove inactive", 0) == 0) {
            lines.push_back(line);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         std::string("KQClientManager::DoCleanUpClients..."),
                         "\tClient:  " + S(52) + " ( PID = 0 ).",
                         "\t\tRemove inactive client: " + S(52),
                         "\tClient:  " + S(55) + " ( PID = 0 ).",
                         "\tClient:  " + S(59) + " ( PID = 0 ).",
                         "\t\tRemove inactive client: " + S(59),
                         "KQClientManager::DoCleanUpClients end.\n",
                     }));
    EXPECT_EQ(Registry().FindClient(C(52)), nullptr);
    EXPECT_NE(Registry().FindClient(C(55)), nullptr);
    EXPECT_EQ(Registry().FindClient(C(59)), nullptr);
}

TEST_F(RegistryTest, TheCleanupTimerRunsAtOnceAndThenEveryPeriod) {
    KQClientManager::DestroyInstance();
    KQClientTimings().cleanupPeriodSeconds = 0.2;
    KQClientTimings().idleLimitSeconds = 1.0;
    log_.Clear();
    KQClientManager::CreateInstance();
    EXPECT_TRUE(log_.WaitFor("KQClientManager::DoCleanUpClients end.\n", std::chrono::seconds(20)));

    RefuseLaunches();
    Registry().StartClient(C(53));
    EXPECT_TRUE(Eventually([&] { return Registry().FindClient(C(53)) == nullptr; }));
    EXPECT_TRUE(log_.Contains("\t\tRemove inactive client: " + S(53)));
}

TEST_F(RegistryTest, ShutdownClientClosesKillsAndRemovesAsAsked) {
    struct Case {
        int channel;
        bool terminate;
        bool remove;
    };
    for (const Case& c :
         {Case{C(17), false, false}, Case{C(18), true, false}, Case{C(19), true, true}}) {
        SCOPED_TRACE(c.channel);
        KQClient* client = KQClientManager::API_Start(c.channel, c.channel);
        ASSERT_NE(client, nullptr);
        const uint32_t pid = client->ProcessId();
        log_.Clear();

        EXPECT_TRUE(Registry().ShutdownClient(c.channel, c.terminate, c.remove));
        EXPECT_TRUE(log_.Contains("\t\tShutdown Client: " + std::to_string(c.channel) + " ..."));
        EXPECT_TRUE(log_.Contains("\tTry closing the old-window by sending message..."));
        EXPECT_TRUE(log_.Contains("\tClient " + std::to_string(c.channel) +
                                  " ( PID = " + std::to_string(pid) + " ) has been Shutdown."));
        EXPECT_EQ(log_.Contains("\tTerminated process: " + std::to_string(pid)), c.terminate);
        // Asked to close, the fake ends by itself even when it is not killed.
        EXPECT_TRUE(kqtest::ProcessGone(pid));
        EXPECT_EQ(Registry().FindClient(c.channel) == client, !c.remove);
        if (!c.remove) {
            EXPECT_TRUE(client->IsSendingStopped());
        }
    }
    log_.Clear();
    EXPECT_FALSE(Registry().ShutdownClient(99, true, true));
    EXPECT_TRUE(log_.Contains("\tNo need to shutdown for the dest-client is not exist."));
}

// A launch and its window search hold up only the calls of their own channel: another
// channel starts, calls and gets its result routed meanwhile, and a second start of the
// launching channel waits for the first and gets the same record and process.
TEST_F(RegistryTest, ALaunchHoldsUpOnlyItsOwnChannel) {
    KQClient* running = KQClientManager::API_Start(C(30), C(30));
    ASSERT_NE(running, nullptr);
    folder_.SetMode(C(31), "slow 6000");

    auto first =
        std::async(std::launch::async, [] { return KQClientManager::API_Start(C(31), 5); });
    ASSERT_TRUE(Eventually([&] { return !folder_.StartRecord(C(31)).empty(); }));
    auto second =
        std::async(std::launch::async, [] { return KQClientManager::API_Start(C(31), 6); });

    // While channel C(31) waits for its window, channel C(30) is started again, called and
    // answered, and a third channel is launched and answers.
    ASSERT_EQ(KQClientManager::API_Start(C(30), C(30)), running);
    const int id = running->NewRequestId();
    EXPECT_EQ(Value(Call(running, id).get()), id * 100);
    KQClient* other = KQClientManager::API_Start(C(32), C(32));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Value(Call(other, other->NewRequestId()).get()), 100);
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    KQClient* launched = first.get();
    ASSERT_NE(launched, nullptr);
    EXPECT_EQ(second.get(), launched);
    EXPECT_TRUE(KQClientManager::IsAliveWindow(launched->Window()));
    EXPECT_EQ(log_.CountPrefix("Client " + S(31) + " ( PID = "), 1u);
    EXPECT_EQ(Value(Call(launched, launched->NewRequestId()).get()), 100);
}

// A client asked to close may still answer for a moment; the next start of its channel
// must not take it for the live one, however soon it comes.
TEST_F(RegistryTest, AStartRightAfterAStopLaunchesANewClient) {
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        KQClient* client = KQClientManager::API_Start(C(33), C(33));
        ASSERT_NE(client, nullptr);
        const KQHWND old = client->Window();
        const uint32_t pid = client->ProcessId();
        ASSERT_TRUE(Registry().ShutdownClient(C(33), false, false));

        ASSERT_EQ(KQClientManager::API_Start(C(33), C(33)), client);
        EXPECT_NE(client->Window(), old);
        EXPECT_NE(client->ProcessId(), pid);
        EXPECT_FALSE(client->IsSendingStopped());
        const int id = client->NewRequestId();
        EXPECT_EQ(Value(Call(client, id).get()), id * 100);
        EXPECT_TRUE(kqtest::ProcessGone(pid));
    }
}

TEST_F(RegistryTest, DestroyingTheRegistryTerminatesEveryClient) {
    std::vector<uint32_t> pids;
    for (int channel : {C(21), C(22), C(23)}) {
        KQClient* client = KQClientManager::API_Start(channel, channel);
        ASSERT_NE(client, nullptr);
        pids.push_back(client->ProcessId());
    }
    log_.Clear();
    KQClientManager::DestroyInstance();
    EXPECT_EQ(KQClientManager::Instance(), nullptr);
    EXPECT_EQ(KQClientManager::API_Start(C(21), C(21)), nullptr);
    for (size_t i = 0; i < pids.size(); ++i) {
        EXPECT_TRUE(log_.Contains("\tClient " + std::to_string(C(21) + i) +
                                  " ( PID = " + std::to_string(pids[i]) + " ) has been Shutdown."));
        EXPECT_TRUE(log_.Contains("\tTerminated process: " + std::to_string(pids[i])));
        EXPECT_TRUE(kqtest::ProcessGone(pids[i])) << "pid " << pids[i] << " left as a zombie";
    }
    // All are asked to close before the kill delay, which is waited once for them all.
    const std::vector<std::string> lines = log_.Lines();
    const auto firstKill =
        std::find(lines.begin(), lines.end(),
                  "\tTry terminating the process of the old-window if it still exist...");
    EXPECT_EQ(
        std::count(lines.begin(), firstKill, "\tTry closing the old-window by sending message..."),
        3);
}

TEST_F(RegistryTest, DirectoriesWithBlanksQuotesAndSemicolonsArriveIntact) {
    // Runs of blanks, and texts of the command line's own form, in the program's folder
    // (which is also the directory): on Windows the program goes unquoted into the one-text
    // command line, so the client must find its title and directory all the same.
#ifdef _WIN32
    // Windows file names cannot hold '"' or '|'.
    const fs::path odd =
        folder_.Path() / "odd  dir;   'single' $(touch x) & %PATH% ^, dir=y title=a b, dir=c";
#else
    const fs::path odd =
        folder_.Path() / "odd  dir;   'single' \"double\" $(touch x) & | title=a b, dir=c";
#endif
    fs::create_directories(odd);
    kqtest::InstallFakeClient(odd);
    KQClientTimings().clientDirectory = odd.string() + kqbase::PathSeparator();
    const fs::path before = fs::current_path();
    fs::current_path(odd);

    KQClient* client = KQClientManager::API_Start(C(24), C(24));
    fs::current_path(before);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(KQClientManager::IsAliveWindow(client->Window()));
    std::map<std::string, std::string> start;
    std::ifstream in(odd / (KQClientManager::ClientWindowTitle(C(24)) + ".start"));
    for (std::string line; std::getline(in, line);) {
        start[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    EXPECT_EQ(start["title"], KQClientManager::ClientWindowTitle(C(24)));
    EXPECT_EQ(start["dir"], odd.string());
    EXPECT_EQ(start["cwd"], odd.string());
#ifndef _WIN32
    EXPECT_EQ(start["arg0"], odd.string() + "/KQWebKernelClient.exe");
    EXPECT_EQ(start["arg2"], "dir=" + odd.string());
    EXPECT_EQ(start.count("arg3"), 0u);
#endif
    EXPECT_FALSE(fs::exists(odd / "x"));
}

// Every new client of a channel counts once: the first start, a start after the client was
// killed, after the idle cleanup and after a stop, and a client taken over from an earlier
// instance; calls on the same client count nothing. Each start of the channel is made in
// the folder set for it.
TEST_F(RegistryTest, LaunchCountAndClientFolderFollowEveryNewClient) {
    const fs::path own = folder_.Path() / "own folder";
    fs::create_directories(own);
    EXPECT_EQ(Registry().LaunchCount(C(40)), 0);
    Registry().SetClientFolder(C(40), own.string());
    EXPECT_EQ(Registry().ClientFolder(C(40)), own.string());
    EXPECT_EQ(Registry().ClientFolder(C(41)), "");

    auto startedInOwnFolder = [&](int64_t expectedCount) {
        KQClient* client = KQClientManager::API_Start(C(40), C(40));
        EXPECT_NE(client, nullptr);
        if (client == nullptr) {
            return client;
        }
        EXPECT_TRUE(KQClientManager::IsAliveWindow(client->Window()));
        EXPECT_EQ(Registry().LaunchCount(C(40)), expectedCount);
        auto start = folder_.StartRecord(C(40));
        EXPECT_EQ(start["dir"], own.string());
        EXPECT_EQ(start["cwd"], own.string());
        return client;
    };
    KQClient* client = startedInOwnFolder(1);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(log_.Contains("\tCurrentDirectory is: " + Cwd()));
    EXPECT_TRUE(log_.Contains("\tThe client starts in its channel's folder: " + own.string()));
    EXPECT_EQ(KQClientManager::API_Start(C(40), C(40)), client);
    EXPECT_EQ(Value(Call(client, client->NewRequestId()).get()), 100);
    EXPECT_EQ(Registry().LaunchCount(C(40)), 1);

    // Killed.
    const KQHWND killed = client->Window();
    Kill(client->ProcessId());
    ASSERT_TRUE(Eventually([&] { return !KQClientManager::IsAliveWindow(killed); }));
    client = startedInOwnFolder(2);
    ASSERT_NE(client, nullptr);
    // Ended by the idle cleanup.
    client->SetAccessTime(KQHasTime::CurrentTime() - 3690);
    KQClientManager::DoCleanUpClients();
    ASSERT_EQ(Registry().FindClient(C(40)), nullptr);
    ASSERT_NE(startedInOwnFolder(3), nullptr);
    // Stopped.
    ASSERT_TRUE(Registry().ShutdownClient(C(40), false, false));
    ASSERT_NE(startedInOwnFolder(4), nullptr);

    // A client taken over from an earlier instance is new to this one.
    KQHWND window = nullptr;
    folder_.LaunchByHand(C(41), window);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(KQClientManager::API_Start(C(41), C(41)), nullptr);
    EXPECT_EQ(Registry().LaunchCount(C(41)), 1);

    // The folder cleared: the host's current directory again.
    Registry().SetClientFolder(C(40), {});
    ASSERT_TRUE(Registry().ShutdownClient(C(40), false, false));
    ASSERT_NE(KQClientManager::API_Start(C(40), C(40)), nullptr);
    EXPECT_EQ(Registry().LaunchCount(C(40)), 5);
    EXPECT_EQ(folder_.StartRecord(C(40))["cwd"], Cwd());
}

} // namespace
