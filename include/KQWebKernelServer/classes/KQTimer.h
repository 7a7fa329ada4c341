// KQTimer: calls a plain function again and again on a thread of its own, with a fixed
// pause after each call, until it is stopped or destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "KQWebKernelServer/KQExport.h"

// The first call comes as soon as the worker runs; after each call the worker waits the
// period (only whole milliseconds count), the whole seconds of it in one-second steps with
// the running flag tested before each step, so stop and destruction take effect within
// about a second even for long periods. The time between calls is the callback's own
// running time plus the period. A period below one millisecond calls back to back.
class KQ_EXPORT KQTimer {
public:
    KQTimer();
    // Stops the timer and waits for its worker to end. Run on the worker itself (from
    // inside the callback) it cannot wait for its own thread and raises std::system_error
    // with std::errc::resource_deadlock_would_occur; the worker then ends by itself after
    // the callback has returned, without calling again.
    ~KQTimer() noexcept(false);
    KQTimer(const KQTimer&) = delete;
    KQTimer& operator=(const KQTimer&) = delete;

    // Does nothing while the timer runs (the running period and callback stay). Otherwise
    // waits for a worker of an earlier start that has not ended yet, then starts a new
    // worker and returns. When the system cannot make the thread, raises std::system_error
    // (std::errc::resource_unavailable_try_again) and the timer counts as running until
    // stop.
    void start(double periodSeconds, void (*callback)());
    // Clears the running flag; does not wait for the worker.
    void stop();

    bool IsRunning() const;

private:
    std::thread worker_;
    // Shared with the worker, so that a worker left behind by a timer destroyed from
    // inside its own callback never reads freed memory.
    std::shared_ptr<std::atomic<bool>> running_;
};
