#include "KQClientHostWatch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/KQLog.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"

namespace kqclient {
namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    // Written by the window's thread for every request, read by the watch.
    std::atomic<int64_t> lastRequest{0}; // steady clock, in milliseconds
    std::atomic<KQHWND> lastSource{nullptr};
    std::atomic<uint32_t> hostPid{0};
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

void Run(KQHWND dialog, KQHWND owner, HostWatchLimits limits) {
    Watch& w = TheWatch();
    uint32_t watchedPid = 0;
    kqplatform::ProcessHandle watched = kqplatform::kNoProcess;
    int64_t hostGoneAt = 0; // when the watched host was first seen gone, 0 while it lives
    const char* reason = nullptr;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            if (w.wake.wait_for(lock, limits.step, [&w] { return w.stopping; })) {
                break;
            }
        }
        const uint32_t host = w.hostPid.load();
        if (host != watchedPid) {
            kqplatform::CloseProcessHandle(watched);
            watchedPid = host;
            watched = kqplatform::OpenProcessForWatch(host);
            hostGoneAt = 0;
        }
        const int64_t now = NowMs();
        const int64_t quiet = now - w.lastRequest.load();
        const bool hostGone = watchedPid != 0 && kqplatform::HasProcessEnded(watched);
        if (!hostGone) {
            hostGoneAt = 0;
        } else if (hostGoneAt == 0) {
            hostGoneAt = now;
            KQLogLine("KQWebKernelClient: host process %u has ended; waiting %lld s to be "
                      "adopted.",
                      watchedPid, static_cast<long long>(limits.adoptionWait.count()));
        }
        const int64_t adoptionMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(limits.adoptionWait).count();
        const int64_t idleMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(limits.idleLimit).count();
        if (hostGone && now - hostGoneAt >= adoptionMs && quiet >= adoptionMs) {
            reason = "its host has ended and no other host has adopted it";
        } else if (quiet >= idleMs) {
            reason = "no host has sent it a request for the idle limit";
        }
        if (reason != nullptr) {
            KQLogLine("KQWebKernelClient: ends, as %s.", reason);
            kqplatform::PostMessageAsync(dialog, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
            kqplatform::PostMessageAsync(owner, kqplatform::kWmClose, 0, 0);
            break;
        }
    }
    kqplatform::CloseProcessHandle(watched);
}

} // namespace

void StartHostWatch(KQHWND dialog, KQHWND owner, const HostWatchLimits& limits, uint32_t parent) {
    Watch& w = TheWatch();
    w.lastRequest.store(NowMs());
    w.hostPid.store(parent);
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stopping = false;
    w.thread = std::thread(&Run, dialog, owner, limits);
}

void NoteRequest(KQHWND source) {
    Watch& w = TheWatch();
    w.lastRequest.store(NowMs());
    // The sending window's process is asked only when the sender changes, which happens
    // when another host adopts the client.
    if (source != nullptr && w.lastSource.exchange(source) != source) {
        const uint32_t pid = kqplatform::GetWindowProcessId(source);
        if (pid != 0) {
            w.hostPid.store(pid);
        }
    }
}

void StopHostWatch() {
    Watch& w = TheWatch();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stopping = true;
    }
    w.wake.notify_all();
    if (w.thread.joinable()) {
        w.thread.join();
    }
}

} // namespace kqclient
