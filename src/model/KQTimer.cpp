// KQTimer: the interval timer's worker thread.
#include "KQWebKernelServer/KQTimer.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <system_error>

namespace {

// Longer periods than this (about 31 years) are waited as this, which keeps the
// conversion to whole seconds defined.
constexpr double kLongestPeriodSeconds = 1e9;

// The worker holds a share of the flag of its own, so that it outlives the timer.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Work(std::shared_ptr<std::atomic<bool>> running, double period, void (*callback)(),
          std::future<void> published) {
    // The callback may destroy or restart its timer, which looks at the timer's thread
    // object; that object is complete only once start has stored it.
    published.wait();
    // NaN and periods below one millisecond leave both parts at zero: calls back to back.
    std::int64_t seconds = 0;
    std::int64_t millis = 0;
    if (period > 0) {
        const double p = period < kLongestPeriodSeconds ? period : kLongestPeriodSeconds;
        seconds = static_cast<std::int64_t>(std::trunc(p));
        millis = static_cast<std::int64_t>((p - static_cast<double>(seconds)) * 1000.0);
    }
    while (running->load()) {
        if (callback != nullptr) {
            callback();
        }
        // sleep_for measures on the steady clock from the moment the wait begins.
        if (millis > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(millis));
        }
        for (std::int64_t i = 0; i < seconds && running->load(); ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

} // namespace

KQTimer::KQTimer() : running_(std::make_shared<std::atomic<bool>>(false)) {}

KQTimer::~KQTimer() noexcept(false) {
    running_->store(false);
    if (!worker_.joinable()) {
        return;
    }
    if (worker_.get_id() == std::this_thread::get_id()) {
        // The worker holds its own share of the flag and finds it false once the callback
        // returns, so letting it go is safe.
        worker_.detach();
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "KQTimer destroyed on its own worker");
    }
    worker_.join();
}

void KQTimer::start(double periodSeconds, void (*callback)()) {
    if (running_->load()) {
        return;
    }
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            // Started again from its own callback after a stop: this worker is the one that
            // runs, so it carries on with its period and callback instead of a second one.
            running_->store(true);
            return;
        }
        // A worker of an earlier start may still be in its last wait step. It is waited for
        // before the flag is raised again, so that it cannot carry on beside the new one
        // and none is left unjoined.
        worker_.join();
    }
    running_->store(true);
    std::promise<void> published;
    worker_ = std::thread(Work, running_, periodSeconds, callback, published.get_future());
    published.set_value();
}

void KQTimer::stop() {
    running_->store(false);
}

bool KQTimer::IsRunning() const {
    return running_->load();
}
