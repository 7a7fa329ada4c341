// KQDataQueue: the search for an answer with its log lines, the hold and resume of the
// workers, exceptions from the processing function, and destruction.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KQWebKernelServer/KQData.h"
#include "testutil/KQLogCapture.h"
#include "transport/KQDataQueue.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The queue is never told this number, so a "C-7" line can only come from a message that Answer
// stamped. The expected lines spell out the 7 and have to change with it.
constexpr int kChannel = 7;

// A message that counts its destructions, so tests see what the queue deleted.
std::atomic<int> gDestroyed{0};
class CountedData : public KQData {
public:
    using KQData::KQData;
    // The override compiles only while the destructor of KQData is virtual, which deletion through
    // unique_ptr<KQData> depends on. The counter is atomic because worker threads delete messages
    // too.
    ~CountedData() override { ++gDestroyed; }
};

// Lays out code and id as little-endian 32-bit values at bytes 0 and 4 and leaves the last four
// bytes as filler. Body(5, 258) gives 05 00 00 00 02 01 00 00 AB AB AB AB.
std::vector<std::uint8_t> Body(std::int32_t code, std::int32_t id) {
    std::vector<std::uint8_t> body(12, 0xAB);
    const auto put = [&](std::size_t at, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i) {
            body[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
        }
    };
    put(0, code);
    put(4, id);
    return body;
}

// The size says how much of the 12-byte body the message takes, so it must not exceed 12. A size
// of 4 keeps the code and cuts off the id.
std::unique_ptr<KQData> Answer(std::int32_t id, std::size_t size = 12) {
    const auto body = Body(5, id);
    auto m = std::make_unique<CountedData>(nullptr, static_cast<std::uint32_t>(size), body.data());
    m->channel = kChannel;
    return m;
}

// Reads bytes 4 to 7 without looking at the size, so the message must hold at least 8 bytes. The
// top byte is made unsigned before its shift, because 0x80 << 24 does not fit an int.
std::int32_t IdOf(const KQData* m) {
    const std::uint8_t* b = m->Data() + 4;
    return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                     static_cast<std::uint32_t>(b[3]) << 24);
}

// Polls every 2 ms and checks the condition at least once, whatever the limit. The long default is
// used up only when a test fails, so it costs a passing run nothing.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What the recording processing function saw, in order.
std::mutex gSeenMutex;
std::vector<std::int32_t> gSeen;
// Returns a copy, so a test can compare it without holding the lock that the workers need for
// recording.
std::vector<std::int32_t> Seen() {
    std::lock_guard<std::mutex> guard(gSeenMutex);
    return gSeen;
}
// Owns the message and lets it go on return, so an id can be in gSeen shortly before gDestroyed
// goes up.
void Record(std::unique_ptr<KQData> m) {
    std::lock_guard<std::mutex> guard(gSeenMutex);
    gSeen.push_back(IdOf(m.get()));
}

// The counters and the list are globals shared by all tests here, so each test has to start from
// cleared ones.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        gDestroyed = 0;
        std::lock_guard<std::mutex> guard(gSeenMutex);
        gSeen.clear();
    }
};

// One PopIn on a prepared queue: the answer, the lost flag, what stays, and every line.
TEST_F(QueueTest, PopInTakesTheAnswerAndDropsUselessOnes) {
    struct Waiting {
        std::int32_t id;
        std::size_t size = 12;
    };
    struct Case {
        const char* what;
        std::vector<Waiting> waiting;
        int asked;
        std::optional<std::int32_t> answer;
        bool lost;
        // Ids in ascending order: the check at the end pops them one by one, and asking for a
        // higher id first would drop the lower ones.
        std::vector<std::int32_t> staying;
        // Lines after "C-7: Pop In, target id=<asked>": 'U' useless, 'F' found, 'L' lost,
        // each for the waiting message at that index (L takes none).
        std::vector<std::pair<char, int>> lines;
    };
    // An id below the asked one is dropped, an equal one is returned, and a higher one ends the
    // search and stays. Asking for 4 with 3 and 5 waiting drops 3, then meets 5 and reports lost.
    // Running out of messages, as with 1 and 2 when 3 is asked, is not reported as lost.
    const Case cases[] = {
        {"found at the front", {{2}}, 2, 2, false, {}, {{'F', 0}}},
        {"lower id is dropped first", {{3}, {5}}, 5, 5, false, {}, {{'U', 0}, {'F', 1}}},
        {"higher id means lost", {{3}, {5}}, 4, std::nullopt, true, {5}, {{'U', 0}, {'L', 0}}},
        {"higher id at the front", {{6}}, 5, std::nullopt, true, {6}, {{'L', 0}}},
        {"no valid id is always dropped",
         {{9, 4}, {0}, {static_cast<std::int32_t>(0x80000000u)}},
         1,
         std::nullopt,
         false,
         {},
         {{'U', 0}, {'U', 1}, {'U', 2}}},
        {"only older answers", {{1}, {2}}, 3, std::nullopt, false, {}, {{'U', 0}, {'U', 1}}},
        {"answer behind it stays", {{4}, {5}}, 4, 4, false, {5}, {{'F', 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gDestroyed = 0;
        // With no function and no workers, nothing but PopIn takes messages out, so the outcome
        // does not depend on timing.
        KQDataQueue queue(nullptr, 0);
        std::vector<std::string> texts;
        for (const Waiting& w : c.waiting) {
            std::unique_ptr<KQData> m = Answer(w.id, w.size);
            // The text is taken before the push, because PopIn may have deleted the message by the
            // time the expected lines are built.
            texts.push_back(m->Text());
            queue.Push(std::move(m));
        }
        KQLogCapture capture;
        // Starts as the opposite of the expected value, so the check fails if PopIn leaves the
        // flag unwritten.
        bool lost = !c.lost;
        std::unique_ptr<KQData> got = queue.PopIn(c.asked, lost);
        EXPECT_EQ(lost, c.lost);
        ASSERT_EQ(got != nullptr, c.answer.has_value());
        if (got) {
            EXPECT_EQ(IdOf(got.get()), *c.answer);
        }
        std::vector<std::string> expected{"C-7: Pop In, target id=" + std::to_string(c.asked)};
        for (const auto& [kind, index] : c.lines) {
            if (kind == 'U') {
                expected.push_back("C-Pop In: Pop a useless" + texts[index]);
            } else if (kind == 'F') {
                expected.push_back("C-Pop In: Found" + texts[index]);
            } else {
                expected.push_back("C-7: Pop In: Maybe lost or client unreachable.");
            }
        }
        EXPECT_EQ(capture.Lines(), expected);
        // What was pushed, less what stays and what was handed out. For 3 and 5 with 5 asked this
        // is 2 - 0 - 1 = 1. The returned message is still held by got and so not yet counted.
        const int dropped = static_cast<int>(c.waiting.size() - c.staying.size()) - (got ? 1 : 0);
        EXPECT_EQ(gDestroyed, dropped);
        ASSERT_EQ(queue.Count(), c.staying.size());
        for (const std::int32_t id : c.staying) {
            std::unique_ptr<KQData> next = queue.PopIn(id, lost);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(IdOf(next.get()), id);
        }
    }
}

// An empty queue does not even write the "Pop In" line, and the flag is set back to false. A null
// push adds no entry.
TEST_F(QueueTest, PopInOnAnEmptyQueueWritesNothing) {
    KQDataQueue queue(nullptr, 0);
    KQLogCapture capture;
    bool lost = true;
    EXPECT_EQ(queue.PopIn(1, lost), nullptr);
    EXPECT_FALSE(lost);
    queue.Push(nullptr);
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.PopIn(1, lost), nullptr);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(QueueTest, StopDropsWaitingMessagesAndStillAccepts) {
    KQDataQueue queue(nullptr, 0);
    for (int id = 1; id <= 3; ++id) {
        queue.Push(Answer(id));
    }
    EXPECT_FALSE(queue.IsStopped());
    queue.Stop();
    EXPECT_TRUE(queue.IsStopped());
    EXPECT_EQ(gDestroyed, 3);
    EXPECT_EQ(queue.Count(), 0u);
    // Stop empties the queue but does not close it: a message pushed afterwards is kept and can be
    // popped after Resume.
    queue.Push(Answer(4));
    EXPECT_EQ(queue.Count(), 1u);
    queue.Resume();
    EXPECT_FALSE(queue.IsStopped());
    bool lost = false;
    std::unique_ptr<KQData> got = queue.PopIn(4, lost);
    ASSERT_NE(got, nullptr);
}

TEST_F(QueueTest, WorkerHandsOnInOrderAndHoldsWhileStopped) {
    // A single worker makes the order of recording certain; several could overtake each other on
    // the way to Record.
    KQDataQueue queue(&Record, 1);
    for (int id = 1; id <= 3; ++id) {
        queue.Push(Answer(id));
    }
    // All three must be through before Stop, which would delete any still waiting.
    ASSERT_TRUE(WaitUntil([] { return Seen().size() == 3; }));
    queue.Stop();
    for (int id = 4; id <= 6; ++id) {
        queue.Push(Answer(id));
    }
    // That nothing happens cannot be waited for, so the pause gives a worker that is not held the
    // time to show itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Seen().size(), 3u);
    EXPECT_EQ(queue.Count(), 3u);
    queue.Resume();
    ASSERT_TRUE(WaitUntil([] { return Seen().size() == 6; }));
    EXPECT_EQ(Seen(), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(QueueTest, SeveralWorkersShareABurstAndEachMessageIsHandedOnOnce) {
    constexpr int kMessages = 2000;
    {
        KQDataQueue queue(&Record, 4);
        std::vector<std::thread> pushers;
        for (int t = 0; t < 4; ++t) {
            pushers.emplace_back([&queue, t] {
                for (int i = 1; i <= kMessages / 4; ++i) {
                    // Each thread has its own range, 1 to 500, 2001 to 2500 and so on up to 6500,
                    // so an id seen twice means a message handed on twice.
                    queue.Push(Answer(t * kMessages + i));
                }
            });
        }
        for (auto& pusher : pushers) {
            pusher.join();
        }
        // Has to come before the end of the scope, since destroying the queue drops what is still
        // waiting.
        ASSERT_TRUE(WaitUntil([] { return Seen().size() == kMessages; }));
    }
    auto seen = Seen();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // Read only after the queue is gone: the last id can be recorded while its message is still
    // being deleted.
    EXPECT_EQ(gDestroyed, kMessages);
}

std::atomic<int> gThrows{0};
// Counts every call, not just the throwing ones, and does so before the throw. The id is read
// first because the reset frees the message.
void ThrowOnOdd(std::unique_ptr<KQData> m) {
    const std::int32_t id = IdOf(m.get());
    m.reset();
    ++gThrows;
    if (id % 2 != 0) {
        throw std::runtime_error("odd");
    }
}

TEST_F(QueueTest, ExceptionFromTheFunctionIsLoggedAndTheWorkerGoesOn) {
    gThrows = 0;
    KQLogCapture capture;
    KQDataQueue queue(&ThrowOnOdd, 1);
    for (int id = 1; id <= 4; ++id) {
        queue.Push(Answer(id));
    }
    // Four calls on one worker show that it survived the throws for ids 1 and 3, which account for
    // the two log lines.
    ASSERT_TRUE(WaitUntil([] { return gThrows == 4; }));
    EXPECT_TRUE(capture.WaitFor("KQDataQueue::processing: Unknown exception occurs.", 20s, 2));
    EXPECT_EQ(capture.Lines().size(), 2u);
}

std::atomic<bool> gInside{false};
std::atomic<bool> gRelease{false};
// Frees its message first, then reports that it is inside and holds the worker until the test sets
// gRelease.
void BlockUntilReleased(std::unique_ptr<KQData> m) {
    m.reset();
    gInside = true;
    while (!gRelease) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(QueueTest, DestructionWaitsForTheRunningCallAndDropsTheRest) {
    gInside = false;
    gRelease = false;
    auto queue = std::make_unique<KQDataQueue>(&BlockUntilReleased, 1);
    queue->Push(Answer(1));
    // Once the worker is inside the first call, the next two messages are sure to be waiting when
    // destruction begins.
    ASSERT_TRUE(WaitUntil([] { return gInside.load(); }));
    queue->Push(Answer(2));
    queue->Push(Answer(3));
    std::atomic<bool> destroyed{false};
    // The reset blocks until the running call ends, so it needs its own thread; on this one
    // gRelease would never be set.
    std::thread destroyer([&] {
        queue.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(destroyed);
    gRelease = true;
    destroyer.join();
    EXPECT_TRUE(destroyed);
    // The running one was handed on; the two waiting ones were deleted, not handed on.
    EXPECT_EQ(gDestroyed, 3);
}

KQDataQueue* gOwnQueue = nullptr;
std::atomic<bool> gDeadlock{false};
std::atomic<bool> gDestroyDone{false};
// The catch is reached only if the queue's destructor is allowed to throw; by default a destructor
// is noexcept and the process would end. The memory is released even when the destructor throws,
// so gOwnQueue must not be used afterwards.
void DestroyOwnQueue(std::unique_ptr<KQData> m) {
    m.reset();
    try {
        delete gOwnQueue;
    } catch (const std::system_error& e) {
        // This is the error std::thread::join raises when a thread tries to join itself.
        gDeadlock = e.code() == std::errc::resource_deadlock_would_occur;
    }
    gDestroyDone = true;
}

TEST_F(QueueTest, DestroyedFromItsOwnWorkerRaisesDeadlock) {
    gDeadlock = false;
    gDestroyDone = false;
    // Plain new, because the worker deletes the queue; an owner in the test would delete it a
    // second time.
    gOwnQueue = new KQDataQueue(&DestroyOwnQueue, 2);
    gOwnQueue->Push(Answer(1));
    ASSERT_TRUE(WaitUntil([] { return gDestroyDone.load(); }));
    EXPECT_TRUE(gDeadlock);
    // The worker leaves the freed queue alone (the sanitizer builds check that).
    std::this_thread::sleep_for(100ms);
}

} // namespace
