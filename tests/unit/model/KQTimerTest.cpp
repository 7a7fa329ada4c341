// The interval timer: first call at once, the pause after each call, stop and destruction
// within about a second, restarts, and destruction from inside its own callback.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KQWebKernelServer/classes/KQTimer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The callback is a plain function, so what it records lives here; the fixture clears it.
std::atomic<int> gCalls{0};
std::atomic<int> gOtherCalls{0};
std::atomic<int> gInside{0};
// The highest number of threads seen inside Count at the same moment; 1 means its calls never
// overlapped.
std::atomic<int> gMostInside{0};
std::mutex gTimesMutex;
std::vector<Clock::time_point> gTimes;

void Count() {
    const int inside = ++gInside;
    int most = gMostInside.load();
    // A failed exchange reloads the current maximum into most, so the loop ends once this thread
    // has stored its value or another has stored one at least as high.
    while (inside > most && !gMostInside.compare_exchange_weak(most, inside)) {
    }
    {
        std::lock_guard<std::mutex> guard(gTimesMutex);
        gTimes.push_back(Clock::now());
    }
    // Raised only after the time is recorded, so a test that has seen n calls can rely on at least
    // n entries in gTimes.
    ++gCalls;
    --gInside;
}

void CountOther() {
    ++gOtherCalls;
}

// Polls every 5 ms on the calling thread while the worker runs, so a condition should read only
// atomics or locked data. It returns false once the limit has passed.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class TimerTest : public ::testing::Test {
protected:
    // Clearing works only if no worker of an earlier test is still running, because that one would
    // go on changing these counters.
    void SetUp() override {
        gCalls = 0;
        gOtherCalls = 0;
        gInside = 0;
        gMostInside = 0;
        std::lock_guard<std::mutex> guard(gTimesMutex);
        gTimes.clear();
    }
    // Returns a copy made under the lock, since the worker may append and reallocate while the
    // test is indexing.
    std::vector<Clock::time_point> Times() {
        std::lock_guard<std::mutex> guard(gTimesMutex);
        return gTimes;
    }
};

TEST_F(TimerTest, FirstCallAtOnceThenOnePeriodAfterEachCall) {
    KQTimer timer;
    EXPECT_FALSE(timer.IsRunning());
    const auto started = Clock::now();
    timer.start(0.25, &Count);
    EXPECT_TRUE(timer.IsRunning());
    ASSERT_TRUE(WaitUntil([] { return gCalls >= 1; }));
    // The first call does not wait a period.
    EXPECT_LT(Times()[0] - started, 5s);
    ASSERT_TRUE(WaitUntil([] { return gCalls >= 4; }));
    timer.stop();
    const auto times = Times();
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The period is 250 ms; 5 ms are allowed for clock and wake-up differences.
        EXPECT_GE(times[i] - times[i - 1], 245ms) << "call " << i;
    }
}

TEST_F(TimerTest, WholeSecondsAreWaitedAndStopEndsTheWorkerWithinAboutASecond) {
    auto timer = std::make_unique<KQTimer>();
    timer->start(600.0, &Count);
    ASSERT_TRUE(WaitUntil([] { return gCalls == 1; }));
    // Longer than one second, so a worker that waits in one-second steps must carry on waiting
    // after a step rather than call again.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(gCalls, 1);
    timer->stop();
    EXPECT_FALSE(timer->IsRunning());
    const auto stopped = Clock::now();
    timer.reset();
    EXPECT_LT(Clock::now() - stopped, 5s);
    EXPECT_EQ(gCalls, 1);
}

TEST_F(TimerTest, SecondStartWhileRunningChangesNothing) {
    KQTimer timer;
    timer.start(0.05, &Count);
    // A zero period and another callback would show at once if this start had any effect.
    timer.start(0.0, &CountOther);
    ASSERT_TRUE(WaitUntil([] { return gCalls >= 5; }));
    timer.stop();
    EXPECT_EQ(gOtherCalls, 0);
    // The pause stayed the first start's: 5 calls take at least 4 periods.
    const auto times = Times();
    // Four periods of 50 ms make 200 ms, less 5 ms of slack.
    EXPECT_GE(times[4] - times[0], 195ms);
}

TEST_F(TimerTest, DestructorWaitsForTheWorkerAndNoCallFollows) {
    {
        KQTimer timer;
        timer.start(0.01, &Count);
        ASSERT_TRUE(WaitUntil([] { return gCalls >= 3; }));
    }
    const int after = gCalls;
    EXPECT_EQ(gInside, 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gCalls, after);
}

TEST_F(TimerTest, ZeroAndNegativePeriodsCallBackToBack) {
    for (const double period : {0.0, -1.0, 0.0004}) {
        // SetUp runs once per test, not once per period. The previous timer was destroyed at the
        // end of its loop pass, so no late call adds to the new count.
        gCalls = 0;
        KQTimer timer;
        timer.start(period, &Count);
        // Far more calls than any wait between them would allow in the time limit.
        EXPECT_TRUE(WaitUntil([] { return gCalls >= 2000; }, 20s)) << period;
        timer.stop();
    }
}

TEST_F(TimerTest, RestartAfterStopNeverLeavesTwoWorkers) {
    KQTimer timer;
    timer.start(600.0, &CountOther);
    ASSERT_TRUE(WaitUntil([] { return gOtherCalls == 1; }));
    timer.stop();
    // The first worker is still in a one-second step; the new start waits for it.
    timer.start(0.02, &Count);
    ASSERT_TRUE(WaitUntil([] { return gCalls >= 5; }));
    EXPECT_EQ(gOtherCalls, 1);
    timer.stop();
    timer.start(0.0, &Count);
    ASSERT_TRUE(WaitUntil([] { return gCalls >= 200; }));
    // CountOther does not touch this maximum, so it speaks for the second and third workers, which
    // both run Count; the check on gOtherCalls covers the first.
    EXPECT_EQ(gMostInside, 1);
}

KQTimer* gSelfDestroyed = nullptr;
std::atomic<bool> gDeadlockRaised{false};
std::atomic<bool> gCallbackDone{false};

// Runs on the timer's own worker, so the destructor ends up joining the thread it is on, which
// std::thread reports as resource_deadlock_would_occur. The catch can see that only if the
// destructor is allowed to throw; a noexcept one would terminate the program.
void DestroyOwnTimer() {
    if (gSelfDestroyed == nullptr) {
        return;
    }
    KQTimer* timer = gSelfDestroyed;
    // Cleared before the delete, so a further call would return at the top instead of deleting the
    // timer twice.
    gSelfDestroyed = nullptr;
    ++gCalls;
    try {
        delete timer;
    } catch (const std::system_error& e) {
        gDeadlockRaised = e.code() == std::errc::resource_deadlock_would_occur;
    }
    // Set last, so gDeadlockRaised is settled by the time the waiting test reads it.
    gCallbackDone = true;
}

TEST_F(TimerTest, DestroyedFromItsOwnCallbackRaisesDeadlockAndEndsQuietly) {
    gSelfDestroyed = new KQTimer;
    gSelfDestroyed->start(0.01, &DestroyOwnTimer);
    ASSERT_TRUE(WaitUntil([] { return gCallbackDone.load(); }));
    EXPECT_TRUE(gDeadlockRaised);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gCalls, 1);
}

KQTimer* gRestarted = nullptr;
void StopAndStartOwnTimer() {
    ++gCalls;
    // Restarts once, on the second call. The worker cannot wait for its own end here, so it is
    // expected to carry on with its first callback: gCalls climbs on to 5 and CountOther is not
    // called.
    if (gCalls == 2) {
        gRestarted->stop();
        gRestarted->start(0.0, &CountOther);
    }
}

TEST_F(TimerTest, RestartFromItsOwnCallbackKeepsTheRunningWorker) {
    KQTimer timer;
    gRestarted = &timer;
    timer.start(0.01, &StopAndStartOwnTimer);
    ASSERT_TRUE(WaitUntil([] { return gCalls >= 5; }));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(gOtherCalls, 0);
    timer.stop();
}

} // namespace
