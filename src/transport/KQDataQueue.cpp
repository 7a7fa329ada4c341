// KQDataQueue: the mailbox, its workers, the hold, and the search for an answer.
#include "transport/KQDataQueue.h"

#include <cstdint>
#include <system_error>

#include "KQWebKernelServer/KQData.h"
#include "platform/KQLog.h"
#include "wire/KQMessageHeader.h"

namespace {

// The queue whose processing function the calling thread is running, if any, and whether
// that queue was destroyed from inside it; after such a destruction the worker must not
// touch the queue again.
thread_local const KQDataQueue* tWorkerOf = nullptr;
thread_local bool tQueueDestroyedInside = false;

// A message's request id counts only if its body holds one (bytes 4 to 7) and it is not 0.
bool RequestIdOf(const KQData* m, std::int32_t& id) {
    id = kqwire::RequestIdOf(m->Data(), m->Size());
    return id != 0;
}

} // namespace

KQDataQueue::KQDataQueue(Handler fn, int workerCount) : fn_(std::move(fn)) {
    try {
        for (int i = 0; i < workerCount; ++i) {
            workers_.emplace_back([this] { processing(); });
        }
    } catch (...) {
        // The workers already running must end before the object goes.
        ending_.store(true);
        { std::lock_guard<std::mutex> guard(lock_); }
        signal_.notify_all();
        for (auto& worker : workers_) {
            worker.join();
        }
        throw;
    }
}

KQDataQueue::~KQDataQueue() noexcept(false) {
    Stop();
    ending_.store(true);
    {
        // Taking the lock between the flag and the signal makes sure no worker is between
        // testing the flag and starting to wait, where it would miss the signal.
        std::lock_guard<std::mutex> guard(lock_);
    }
    signal_.notify_all();
    const bool inside = tWorkerOf == this;
    for (auto& worker : workers_) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
    // Messages pushed by other threads while the workers ended.
    messages_.clear();
    if (inside) {
        tQueueDestroyedInside = true;
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "KQDataQueue destroyed by its own worker");
    }
}

void KQDataQueue::Push(std::unique_ptr<KQData> m) {
    if (m == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(std::move(m));
    count_.store(messages_.size());
    signal_.notify_one();
}

void KQDataQueue::Stop() {
    bool clear = false;
    stop_.compare_exchange_strong(clear, true);
    if (count_.load() == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    while (!messages_.empty()) {
        messages_.pop_front();
    }
    count_.store(0);
}

void KQDataQueue::Resume() {
    bool set = true;
    if (!stop_.compare_exchange_strong(set, false)) {
        return;
    }
    { std::lock_guard<std::mutex> guard(lock_); }
    signal_.notify_all();
}

bool KQDataQueue::IsStopped() const {
    return stop_.load();
}

std::size_t KQDataQueue::Count() const {
    return count_.load();
}

void KQDataQueue::processing() {
    tWorkerOf = this;
    for (;;) {
        std::unique_ptr<KQData> m;
        {
            std::unique_lock<std::mutex> lock(lock_);
            // A worker of a queue on hold waits for Resume; the messages pushed meanwhile
            // stay in order for it.
            signal_.wait(
                lock, [this] { return ending_.load() || (!stop_.load() && !messages_.empty()); });
            if (ending_.load()) {
                tWorkerOf = nullptr;
                return;
            }
            m = std::move(messages_.front());
            messages_.pop_front();
            count_.store(messages_.size());
            if (!messages_.empty()) {
                signal_.notify_one();
            }
        }
        try {
            if (fn_ != nullptr) {
                fn_(std::move(m));
            }
            // Otherwise no one takes the message: the worker owns it and lets it go.
            m.reset();
        } catch (...) {
            KQLogText("KQDataQueue::processing: Unknown exception occurs.");
        }
        if (tQueueDestroyedInside) {
            tQueueDestroyedInside = false;
            tWorkerOf = nullptr;
            return;
        }
    }
}

std::unique_ptr<KQData> KQDataQueue::PopIn(int requestId, bool& lost) {
    lost = false;
    if (count_.load() == 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (messages_.empty()) {
        return nullptr;
    }
    const int channel = messages_.front()->channel;
    KQLogLine("C-%d: Pop In, target id=%d", channel, requestId);
    while (!messages_.empty()) {
        const KQData* front = messages_.front().get();
        std::int32_t id = 0;
        const bool counts = RequestIdOf(front, id);
        if (counts && id == requestId) {
            std::unique_ptr<KQData> found = std::move(messages_.front());
            messages_.pop_front();
            count_.store(messages_.size());
            KQLogLine("C-Pop In: Found%s", found->Text().c_str());
            return found;
        }
        if (counts && id > requestId) {
            lost = true;
            KQLogLine("C-%d: Pop In: Maybe lost or client unreachable.", channel);
            return nullptr;
        }
        KQLogLine("C-Pop In: Pop a useless%s", front->Text().c_str());
        messages_.pop_front();
        count_.store(messages_.size());
    }
    return nullptr;
}
