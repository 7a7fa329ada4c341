// What the registry's files share beyond the class: a channel's start state held for the
// life of an object, and the fixed sleep of the registry's waits.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "clients/KQClientManager.h"

// Holds a channel's start state for the life of the object. The registry lock is taken only
// to find or make the state and to drop it again, never while the state is awaited, so a
// thread never waits for a channel while it holds the registry lock.
class KQClientManager::ChannelStart {
public:
    ChannelStart(KQClientManager& registry, int channel) : registry_(registry), channel_(channel) {
        {
            std::lock_guard<std::recursive_mutex> guard(Lock());
            std::unique_ptr<StartState>& slot = registry_.starts_[channel];
            if (slot == nullptr) {
                slot = std::make_unique<StartState>();
            }
            ++slot->users;
            state_ = slot.get();
        }
        state_->mutex.lock();
    }
    ~ChannelStart() {
        state_->mutex.unlock();
        std::lock_guard<std::recursive_mutex> guard(Lock());
        if (--state_->users == 0) {
            registry_.starts_.erase(channel_);
        }
    }
    ChannelStart(const ChannelStart&) = delete;
    ChannelStart& operator=(const ChannelStart&) = delete;

private:
    KQClientManager& registry_;
    int channel_;
    StartState* state_ = nullptr;
};

namespace kqregistry {

// Sleeps one fixed step, measured on the monotonic clock.
inline void SleepStep(std::chrono::milliseconds step) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + step);
}

} // namespace kqregistry
