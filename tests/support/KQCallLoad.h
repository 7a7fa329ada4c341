// Channels that keep calling while a test or benchmark makes trouble on another one: one
// thread per channel makes KQWeb_CreateSolidBox calls back to back through a loaded
// library and records when each call began and how long it took, so that the calls that
// were under way during a stretch of time can be looked at afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "KQLibraryHost.h"

namespace kqtest {

class KQCallLoad {
public:
    using Clock = std::chrono::steady_clock;

    struct Call {
        Clock::time_point begin;
        std::chrono::milliseconds took;
        bool ok;
        size_t thread;
    };

    KQCallLoad(KQLibraryHost& host, std::vector<int32_t> channels)
        : host_(host), channels_(std::move(channels)) {}
    ~KQCallLoad() { Stop(); }
    KQCallLoad(const KQCallLoad&) = delete;
    KQCallLoad& operator=(const KQCallLoad&) = delete;

    void Start() {
        inflight_.assign(channels_.size(), Clock::time_point{});
        for (size_t index = 0; index < channels_.size(); ++index) {
            threads_.emplace_back([this, index, channel = channels_[index]] {
                static const double corner[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 2, 0},
                                    z[3] = {0, 0, 3};
                while (!stop_.load()) {
                    const Clock::time_point begin = Clock::now();
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        inflight_[index] = begin;
                    }
                    const bool ok = host_.CreateSolidBox(channel, channel, corner, x, y, z) != 0;
                    const auto took =
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
                    std::lock_guard<std::mutex> lock(mutex_);
                    calls_.push_back({begin, took, ok, index});
                    inflight_[index] = Clock::time_point{};
                }
            });
        }
    }

    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

    // Waits until every channel has finished a call that began after `moment`, so that
    // the calls under way at that moment are all recorded; false when that took longer
    // than `timeout`.
    bool AllPast(Clock::time_point moment, std::chrono::milliseconds timeout) const {
        const Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                std::vector<bool> past(channels_.size(), false);
                for (const Call& call : calls_) {
                    past[call.thread] = past[call.thread] || call.begin >= moment;
                }
                if (std::find(past.begin(), past.end(), false) == past.end()) {
                    return true;
                }
            }
            if (Clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The calls that were under way at some moment between `from` and `to` (a call that
    // is still running when the calls are read does not count: see AllPast).
    std::vector<Call> During(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> found;
        for (const Call& call : calls_) {
            if (call.begin <= to && call.begin + call.took >= from) {
                found.push_back(call);
            }
        }
        return found;
    }

    // Whether every channel made a successful call that began and ended between `from` and
    // `to`: the channels kept answering all through that stretch.
    bool EachAnsweredWithin(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<bool> answered(channels_.size(), false);
        for (const Call& call : calls_) {
            if (call.ok && call.begin >= from && call.begin + call.took <= to) {
                answered[call.thread] = true;
            }
        }
        return std::find(answered.begin(), answered.end(), false) == answered.end();
    }

    // The calls that ended between `from` and `to`.
    size_t EndedBetween(Clock::time_point from, Clock::time_point to, bool okOnly = true) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const Call& call : calls_) {
            const Clock::time_point end = call.begin + call.took;
            count += end >= from && end <= to && (call.ok || !okOnly) ? 1 : 0;
        }
        return count;
    }

    // The longest a call that began by `to` has been running and is still running.
    std::chrono::milliseconds LongestRunning(Clock::time_point to) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::chrono::milliseconds longest{0};
        const Clock::time_point now = Clock::now();
        for (const Clock::time_point begin : inflight_) {
            if (begin != Clock::time_point{} && begin <= to) {
                longest = std::max(
                    longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - begin));
            }
        }
        return longest;
    }

    static std::chrono::milliseconds Longest(const std::vector<Call>& calls) {
        std::chrono::milliseconds longest{0};
        for (const Call& call : calls) {
            longest = std::max(longest, call.took);
        }
        return longest;
    }

    // The share-th part (0.99 for the 99th percentile) of the calls' times.
    static std::chrono::milliseconds Percentile(std::vector<Call> calls, double share) {
        if (calls.empty()) {
            return std::chrono::milliseconds{0};
        }
        std::sort(calls.begin(), calls.end(),
                  [](const Call& a, const Call& b) { return a.took < b.took; });
        const size_t at = std::min(calls.size() - 1, static_cast<size_t>(share * calls.size()));
        return calls[at].took;
    }

    static size_t Failures(const std::vector<Call>& calls) {
        return static_cast<size_t>(
            std::count_if(calls.begin(), calls.end(), [](const Call& call) { return !call.ok; }));
    }

private:
    KQLibraryHost& host_;
    std::vector<int32_t> channels_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<Clock::time_point> inflight_;
};

} // namespace kqtest
