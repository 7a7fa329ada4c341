// The web call frame, linked directly: the channel check, the output shapes, and the
// frame's failure paths against real helper client processes with a request cycle whose
// wait limit is shortened (which no export offers).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "clients/KQClient.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQProcess.h"
#include "support/KQEnvironmentCheck.h"
#include "support/KQLogCapture.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestProcesses.h"
#include "transport/KQDispatchGlobals.h"
#include "web/KQCheckChannel.h"
#include "web/KQWebCall.h"

namespace {

using namespace std::chrono_literals;

// --- Pure parts of the frame ---

TEST(KQCheckChannelTest, ReplacesOnlyAMissingChannelOfARealUser) {
    struct Case {
        int userId, channel, expected;
        bool logged;
    };
    const Case cases[] = {
        {7, 0, 7, true},  {7, -2, 7, true},    {7, 3, 3, false},
        {0, 0, 0, false}, {-1, -5, -5, false}, {0, 4, 4, false},
    };
    for (const Case& c : cases) {
        KQLogCapture capture;
        int channel = c.channel;
        CheckChannel(c.userId, channel);
        EXPECT_EQ(channel, c.expected) << c.userId << "/" << c.channel;
        const std::string line = "\tWebsite input an invalid channel(" + std::to_string(c.channel) +
                                 "), then use userId(" + std::to_string(c.userId) +
                                 ") as channel instead.";
        EXPECT_EQ(capture.Count(line), c.logged ? 1u : 0u) << c.userId << "/" << c.channel;
        EXPECT_EQ(capture.Lines().size(), c.logged ? 1u : 0u);
    }
}

TEST(KQWebOutputTest, CallerBufferIsClearedThenFilledWithinItsRoom) {
    struct Case {
        int count;
        int received; // elements in the result
        int copied;   // elements expected in the buffer
        int cleared;  // elements expected zero after the copied ones
    };
    const Case cases[] = {{4, 2, 2, 2}, {1, 3, 1, 0}, {3, 0, 0, 3}, {0, 2, 0, 0}, {-1, 2, 0, 0}};
    for (const Case& c : cases) {
        const double sentinel = -7.5;
        std::vector<double> buffer(6, sentinel);
        std::vector<double> elements;
        for (int i = 0; i < c.received; ++i) {
            elements.push_back(100.0 + i);
        }
        kqweb::CopyToCallerBuffer(buffer.data(), c.count, elements.data(),
                                  elements.size() * sizeof(double));
        for (int i = 0; i < 6; ++i) {
            const double expected =
                i < c.copied ? 100.0 + i : (i < c.copied + c.cleared ? 0.0 : sentinel);
            EXPECT_EQ(buffer[i], expected) << "count " << c.count << ", element " << i;
        }
    }
    kqweb::CopyToCallerBuffer(nullptr, 4, nullptr, 0); // a null buffer writes nothing
}

TEST(KQWebOutputTest, WideTextBufferHoldsAtMost127UnitsAndAZero) {
    struct Case {
        size_t length;
        size_t copied;
    };
    for (const Case c : {Case{3, 3}, Case{0, 0}, Case{127, 127}, Case{200, 127}}) {
        std::u16string name(c.length, u'a');
        for (size_t i = 0; i < name.size(); ++i) {
            name[i] = static_cast<char16_t>(u'A' + i % 26);
        }
        std::vector<KQWChar> buffer(kqweb::kWideTextBufferUnits, u'#');
        EXPECT_EQ(kqweb::CopyWideText(buffer.data(), name.c_str()), c.copied);
        for (size_t i = 0; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], i < c.copied ? name[i] : u'\0') << c.length << " at " << i;
        }
    }
    std::vector<KQWChar> buffer(kqweb::kWideTextBufferUnits, u'#');
    EXPECT_EQ(kqweb::CopyWideText(buffer.data(), nullptr), 0u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](KQWChar u) { return u == 0; }));
}

// --- The frame against real helper clients ---

// The process-wide objects, brought up in the library's order: window map, server station
// (empty), registry. The request cycle gives up after 30 polls (about two seconds), so a
// late answer can be made in seconds rather than in twenty minutes.
class WebFrameEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        KQClientTimings().resultPollLimit = kPollLimit;
        KQClientTimings().clientDirectory = kqtest::BinDirectoryText();
        kqdispatch::CreateWindowMap();
        KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
        KQClientManager::CreateServerStation();
        // The registry's cleanup timer runs once at once, on its own thread; the tests
        // start after that run, so its lines never fall among theirs.
        KQLogCapture capture;
        KQClientManager::CreateInstance();
        kqtest::RequireForEveryTest(
            capture.WaitFor("KQClientManager::DoCleanUpClients end.\n", std::chrono::seconds(20)),
            "the registry's first cleanup run was not logged");
    }
    void TearDown() override {
        KQClientManager::DestroyInstance();
        KQClientManager::DestroyServerStation();
        kqplatform::StopProcessServices();
        kqdispatch::DestroyWindowMap();
    }
    static constexpr int kPollLimit = 30;
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WebFrameEnvironment);

const double kPoint[3] = {1, 2, 3};

int64_t CreateBox(int32_t user, int32_t channel) {
    return KQWeb_CreateSolidBox(user, channel, kPoint, kPoint, kPoint, kPoint);
}

std::string StepLine(const char* step, const char* api, int channel, int user) {
    return std::string(step) + ": " + api + ", C-" + std::to_string(channel) + ", U-" +
           std::to_string(user);
}

// Each test of the frame takes channels of its own.
class KQWebFrameTest : public ::testing::Test {
protected:
    void SetUp() override { kqtest::NextChannelBlock(); }
};

TEST_F(KQWebFrameTest, ResultOfTheWrongSizeFailsWithoutStepOut) {
    int index = 0;
    for (const char* mode : {"mode=short", "mode=long"}) {
        const int32_t channel = kqtest::TestChannel(index++);
        ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {mode}), 0u) << mode;
        KQLogCapture capture;
        EXPECT_FALSE(KQWeb_StartModeler(channel, channel, 0)) << mode;
        EXPECT_EQ(CreateBox(channel, channel), 0) << mode;
        EXPECT_EQ(capture.Count(StepLine("Step in", "API_StartModeler", channel, channel)), 1u);
        EXPECT_EQ(capture.Count(StepLine("Step in", "API_CreateSolidBox", channel, channel)), 1u);
        EXPECT_EQ(capture.CountPrefix("Step out"), 0u) << mode;
        KQClientManager::Instance()->ShutdownClient(channel, true, true);
    }
}

TEST_F(KQWebFrameTest, StopModelerClosesTheOwnClientOnlyAfterAnAnswerWhateverItsFlag) {
    struct Case {
        const char* mode;
        bool answered;
    };
    int index = 0;
    for (const Case c : {Case{"mode=refuse", true}, Case{"mode=silent", false}}) {
        const int32_t user = kqtest::TestChannel(index++);
        const uint32_t pid = kqtest::StartClientAhead("kq_e2e_client", user, {c.mode});
        ASSERT_NE(pid, 0u) << c.mode;
        KQLogCapture capture;
        EXPECT_FALSE(KQWeb_StopModeler(user, user, 0)) << c.mode;
        const std::string who = std::to_string(user);
        EXPECT_EQ(capture.Count("KQWeb_StopModeler: C-" + who + ", U-" + who),
                  c.answered ? 1u : 0u);
        EXPECT_EQ(capture.Count("\t\tShutdown Client: " + who + " ..."), c.answered ? 1u : 0u);
        EXPECT_EQ(
            capture.Count(StepLine("Step out", "API_StopModeler", user, user) + ", result-0\n"),
            c.answered ? 1u : 0u);
        if (c.answered) {
            // Asked to close, the client ends by itself.
            EXPECT_TRUE(kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(pid); }, 20s));
        } else {
            EXPECT_TRUE(kqtest::ProcessRuns(pid));
        }
        KQClientManager::Instance()->ShutdownClient(user, true, true);
    }
}

TEST_F(KQWebFrameTest, LateAnswerIsDroppedAndTheNextCallGetsItsOwn) {
    const int32_t channel = kqtest::TestChannel(0);
    // The first answer comes three seconds late, long after the call gave up after its
    // polls; the second comes at once. The helper answers 1000 + request id.
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel, {"late=3000"}), 0u);
    KQLogCapture capture;
    EXPECT_EQ(CreateBox(channel, channel), 0);
    EXPECT_EQ(capture.Count("\tTime-out to get the API results."), 1u);
    // Once the late answer has arrived it waits in the in-mailbox.
    ASSERT_TRUE(capture.WaitFor("In Receive:\tc-0,\tid=1,\tapi=API_CreateSolidBox", 20s));
    EXPECT_EQ(CreateBox(channel, channel), 1002);
    EXPECT_EQ(capture.Count(StepLine("Step out", "API_CreateSolidBox", channel, channel) +
                            ", result-1002\n"),
              1u);
    KQClientManager::Instance()->ShutdownClient(channel, true, true);
}

TEST_F(KQWebFrameTest, ExceptionIsCaughtLoggedAndReleasesTheLock) {
    const int32_t channel = kqtest::TestChannel(0);
    ASSERT_NE(kqtest::StartClientAhead("kq_e2e_client", channel), 0u);
    KQLogCapture capture;
    using Params = KQDataProcessor::StartModeler_params;
    using Results = KQDataProcessor::StartModeler_results;
    const bool answer = kqweb::Call<Params, Results>(
        "KQWeb_StartModeler", channel, channel, true, [](Params&) { throw std::bad_alloc(); },
        [](const Results& result, const kqweb::CallContext&) { return result.flag; });
    EXPECT_FALSE(answer);
    EXPECT_EQ(capture.Count("Server: Unknown exception occurs.\n"), 1u);
    EXPECT_EQ(capture.CountPrefix("Step out"), 0u);

    // Another thread can take the record's lock at once: the frame released it.
    KQClient* client = KQClientManager::Instance()->FindClient(channel);
    ASSERT_NE(client, nullptr);
    std::atomic<bool> taken{false};
    std::thread([&] {
        if (client->Lock().try_lock()) {
            taken = true;
            client->Lock().unlock();
        }
    }).join();
    EXPECT_TRUE(taken.load());
    // The channel still works afterwards.
    EXPECT_TRUE(KQWeb_StartModeler(channel, channel, 0));
    KQClientManager::Instance()->ShutdownClient(channel, true, true);
}

TEST_F(KQWebFrameTest, NullRequiredPointerIsRefusedBeforeAnythingIsSent) {
    const int32_t channel = kqtest::TestChannel(0);
    KQLogCapture capture;
    EXPECT_EQ(KQWeb_CreateSolidBox(channel, channel, kPoint, nullptr, kPoint, kPoint), 0);
    EXPECT_EQ(KQWeb_CreateSolidBox(channel, channel, nullptr, nullptr, nullptr, nullptr), 0);
    const std::vector<std::string> expected{
        "KQWeb_CreateSolidBox",
        "\tKQWeb_CreateSolidBox: refused, a required pointer is null or a count is negative.",
    };
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(capture.Lines(), twice);
    EXPECT_EQ(KQClientManager::Instance()->FindClient(channel), nullptr);
}

} // namespace
