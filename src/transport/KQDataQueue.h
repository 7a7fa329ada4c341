// KQDataQueue: a thread-safe first-in, first-out mailbox of messages, with optional
// worker threads that hand each message to a processing function.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KQWebKernelServer/KQData.h"

// The transport's exported handler type (KQDataHandler) and the station's exported pushes
// hand a message over as a pointer to const, and whoever receives it owns it. This is the one
// place where such a message becomes an owned one again, to go on through the queues.
inline std::unique_ptr<KQData> KQTakeOver(const KQData* message) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    return std::unique_ptr<KQData>(const_cast<KQData*>(message));
}

// Two uses: with a processing function and workers, every message pushed is handed to the
// function on a worker (the station's in-queue, each client's out-mailbox); without them,
// a store that a waiting caller searches with PopIn (each client's in-mailbox).
//
// Messages come in, wait and go out as owned pointers. A message in the queue belongs to the
// queue. It passes to the processing function when a worker takes it, to the caller when
// PopIn returns it, and is deleted when Stop, PopIn or the destructor discards it.
class KQDataQueue {
public:
    // The processing function: takes over the message it is handed.
    using Handler = std::function<void(std::unique_ptr<KQData>)>;

    // Starts `workerCount` workers (none for 0 or less), each running processing().
    // Raises std::system_error when the system cannot start a thread.
    KQDataQueue(Handler fn, int workerCount);
    // Stops the queue for good, deletes the waiting messages and waits for every worker,
    // including one that is inside the processing function. Run on one of its own workers
    // (from inside the processing function) it cannot wait for itself and raises
    // std::system_error with std::errc::resource_deadlock_would_occur, after the other
    // workers have ended; the calling worker then leaves the queue alone.
    ~KQDataQueue() noexcept(false);
    KQDataQueue(const KQDataQueue&) = delete;
    KQDataQueue& operator=(const KQDataQueue&) = delete;

    // Appends a message and wakes one waiting worker; null is ignored. A stopped queue
    // still accepts messages: they wait, and are handed on in order after Resume.
    void Push(std::unique_ptr<KQData> m);
    // Puts the queue on hold and deletes every waiting message. Workers take nothing while
    // it is on hold.
    void Stop();
    // Ends the hold and wakes all workers.
    void Resume();
    bool IsStopped() const;

    // Takes the answer to request `requestId` from the front of the queue, for a caller
    // that polls. Answers that can no longer be wanted (no valid id, or a lower id) are
    // deleted on the way. When an answer with a higher id is at the front, the one asked
    // for will not come: `lost` is set and null is answered, leaving that answer in place.
    // Never waits beyond looking through the queue.
    std::unique_ptr<KQData> PopIn(int requestId, bool& lost);

    // The loop of every worker; returns when the queue is destroyed.
    void processing();

    // The number of waiting messages.
    std::size_t Count() const;

private:
    std::deque<std::unique_ptr<KQData>> messages_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::condition_variable signal_;
    Handler fn_;
    // Set once by the destructor: the workers leave their loop.
    std::atomic<bool> ending_{false};
    // The size of messages_, for looks without the lock.
    std::atomic<std::size_t> count_{0};
};
