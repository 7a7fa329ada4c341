// The CPU this process uses while its threads wait, and the baseline it is measured
// against: as many bare threads that only sleep 60 ms in a loop on the monotonic clock.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace kqbench {

// CPU of this process over a window in which the measuring thread only sleeps, in per cent
// of one core.
inline double CpuPercentOver(std::chrono::seconds window) {
    using Clock = std::chrono::steady_clock;
    const std::clock_t cpuStart = std::clock();
    const auto start = Clock::now();
    std::this_thread::sleep_for(window);
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    return 100.0 * cpu / std::chrono::duration<double>(Clock::now() - start).count();
}

// Bare threads sleeping 60 ms in a loop, from construction to destruction.
class BareSleepers {
public:
    explicit BareSleepers(int threads) {
        for (int i = 0; i < threads; ++i) {
            sleepers_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(60));
                }
            });
        }
    }
    ~BareSleepers() {
        stop_.store(true);
        for (std::thread& sleeper : sleepers_) {
            sleeper.join();
        }
    }
    BareSleepers(const BareSleepers&) = delete;
    BareSleepers& operator=(const BareSleepers&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> sleepers_;
};

// The baseline's CPU: `threads` bare sleepers, measured over `window` once they have run
// for a second.
inline double BareSleepPercent(int threads, std::chrono::seconds window) {
    BareSleepers sleepers(threads);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return CpuPercentOver(window);
}

} // namespace kqbench
