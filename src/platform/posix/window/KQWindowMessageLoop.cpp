// The message loop of the Linux window layer: a window's thread reads the message
// connections handed to it, as far as their frames have arrived, and runs the addressed
// window's procedure.
#include "platform/posix/window/KQWindowLayer.h"

#include <algorithm>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "platform/KQLog.h"

namespace kqplatform::windowlayer {

// ---------------------------------------------------------------------------------------
// The message loop.

namespace {

// A body buffer larger than this is given back once its message has been handled, so that
// one large message does not keep its memory with the thread.
constexpr size_t kKeptBodyBytes = 1024u * 1024u;

// Puts a connection into the thread's wait set or takes it out. A connection is taken out
// while its message is handled, and put back afterwards, rather than only muted: the set
// reports a hang-up even for a muted descriptor, and a thread that waits for an answer
// meanwhile would wake for it again and again.
bool WatchConnection(ThreadState* state, const MessageConnection& connection, bool watch) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connection.id;
    if (::epoll_ctl(state->pollFd, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, connection.fd, &event) !=
        0) {
        KQ_LOG_SYSTEM_ERROR("epoll_ctl");
        return false;
    }
    return true;
}

// Closes a message connection and forgets it. It is taken out of the wait set first: a
// child that is just being started holds a copy of the descriptor until its program runs,
// and the set would report the connection for as long as any copy is open.
void DropConnection(ThreadState* state, uint64_t id) {
    auto found = state->connections.find(id);
    if (found == state->connections.end()) {
        return;
    }
    if (!found->second.parked) {
        ::epoll_ctl(state->pollFd, EPOLL_CTL_DEL, found->second.fd, nullptr);
    }
    if (found->second.reading) {
        --state->partialFrames;
    }
    CloseConnection(found->second);
    state->connections.erase(found);
}

// What a read of a message connection found: the frame is not complete yet (nothing more
// has arrived), it is complete, or the connection has ended or failed.
enum class ReadState { kWaiting, kComplete, kEnded };

// Reads what has arrived of the connection's frame into it, without ever waiting. The
// deadline is set when the frame's first byte arrives and is not renewed by later ones.
ReadState ReadArrived(ThreadState* state, MessageConnection& connection, void* into, size_t& done,
                      size_t size) {
    while (done < size) {
        const ssize_t got =
            ::recv(connection.fd, static_cast<uint8_t*>(into) + done, size - done, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadState::kWaiting;
        }
        if (got <= 0) {
            return ReadState::kEnded;
        }
        if (!connection.reading) {
            connection.reading = true;
            connection.deadline = After(FrameReadSeconds());
            ++state->partialFrames;
        }
        done += static_cast<size_t>(got);
    }
    return ReadState::kComplete;
}

// Reads and handles one frame of a message connection, as far as it has arrived: a thread
// never waits for the rest of a frame (nor reads a connection that turns out to have
// nothing, after a nested loop has taken what had been reported). Every refusal is
// answered (for a send) and closes the connection, since the rest of the stream cannot be
// trusted.
void ServiceConnection(ThreadState* state, uint64_t id, bool deferPosts) {
    auto found = state->connections.find(id);
    if (found == state->connections.end() || found->second.busy) {
        return;
    }
    MessageConnection* connection = &found->second;
    const int fd = connection->fd;
    const bool headerDone = connection->headerBytes == sizeof(FrameHeader);
    if (!headerDone) {
        const ReadState read = ReadArrived(state, *connection, &connection->header,
                                           connection->headerBytes, sizeof(FrameHeader));
        if (read != ReadState::kComplete) {
            if (read == ReadState::kEnded) {
                DropConnection(state, id);
            }
            return;
        }
    }
    const FrameHeader header = connection->header;
    auto refuse = [&](uint32_t status) {
        if (header.kind == kKindSend) {
            SendReply(fd, status, 0);
        }
        DropConnection(state, id);
    };
    const bool copyData = header.message == kWmCopyData;
    if (!headerDone) {
        if (header.magic != kFrameMagic || (header.kind != kKindSend && header.kind != kKindPost) ||
            header.target != connection->target) {
            refuse(kStatusBadFrame);
            return;
        }
        if (header.size > kMaxCopyDataBytes) {
            KQLogLine("Window layer: refused a message of %u bytes (the limit is %u bytes).",
                      header.size, kMaxCopyDataBytes);
            refuse(kStatusTooLarge);
            return;
        }
        if (copyData && header.kind == kKindPost) {
            refuse(kStatusBadFrame);
            return;
        }
        if (copyData &&
            (header.lParam == 0 || HandleProcessId(header.lParam) != connection->peerPid)) {
            KQLogLine("Window layer: refused a message whose sending window %016llx is not a "
                      "window of the sending process %u.",
                      static_cast<unsigned long long>(header.lParam), connection->peerPid);
            refuse(kStatusForged);
            return;
        }
        if (!copyData && header.size != 0) {
            refuse(kStatusBadFrame);
            return;
        }
        try {
            connection->body.resize(header.size);
        } catch (const std::bad_alloc&) {
            KQLogLine("Window layer: no memory for a message of %u bytes.", header.size);
            refuse(kStatusTooLarge);
            return;
        }
        connection->bodyBytes = 0;
    }
    if (header.size != 0) {
        const ReadState read = ReadArrived(state, *connection, connection->body.data(),
                                           connection->bodyBytes, header.size);
        if (read != ReadState::kComplete) {
            if (read == ReadState::kEnded) {
                DropConnection(state, id);
            }
            return;
        }
    }
    // The frame is complete; the next one begins afresh.
    if (connection->reading) {
        connection->reading = false;
        --state->partialFrames;
    }
    connection->headerBytes = 0;
    connection->bodyBytes = 0;
    if (header.kind == kKindPost && deferPosts) {
        Item item;
        item.window = header.target;
        item.message = header.message;
        item.wParam = static_cast<uintptr_t>(header.wParam);
        item.lParam = static_cast<intptr_t>(header.lParam);
        Layer& layer = TheLayer();
        std::lock_guard<std::mutex> lock(layer.mutex);
        state->items.push_back(item);
        return;
    }
    DialogProc proc = OwnProcedure(state, header.target);
    if (proc == nullptr) {
        refuse(kStatusNoWindow);
        return;
    }
    connection->busy = true;
    intptr_t result = 0;
    if (copyData) {
        const CopyData copy{static_cast<uintptr_t>(header.lParam), header.size,
                            header.size != 0 ? connection->body.data() : nullptr};
        result = proc(ToWindow(header.target), header.message,
                      static_cast<uintptr_t>(header.wParam), reinterpret_cast<intptr_t>(&copy));
    } else {
        result = proc(ToWindow(header.target), header.message,
                      static_cast<uintptr_t>(header.wParam), static_cast<intptr_t>(header.lParam));
    }
    result = AnswerOf(state, header.target, result);
    // The procedure may have made the thread take on more connections.
    found = state->connections.find(id);
    if (found == state->connections.end()) {
        return;
    }
    connection = &found->second;
    if (connection->body.capacity() > kKeptBodyBytes) {
        std::vector<uint8_t>().swap(connection->body);
    }
    connection->busy = false;
    bool drop = connection->doomed;
    if (header.kind == kKindSend && !SendReply(fd, kStatusOk, result)) {
        drop = true;
    }
    if (!drop && connection->parked) {
        connection->parked = false;
        drop = !WatchConnection(state, *connection, true);
        if (drop) {
            connection->parked = true; // not in the set, so the drop must not take it out
        }
    }
    if (drop) {
        DropConnection(state, id);
    }
}

// How long the thread may wait before the earliest frame deadline is due: -1 (no limit)
// without a frame under way.
int FrameWaitMs(const ThreadState* state) {
    if (state->partialFrames == 0) {
        return -1;
    }
    auto earliest = std::chrono::steady_clock::time_point::max();
    for (const auto& entry : state->connections) {
        if (entry.second.reading && !entry.second.busy) {
            earliest = std::min(earliest, entry.second.deadline);
        }
    }
    if (earliest == std::chrono::steady_clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        earliest - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Gives up every connection whose frame has not come complete by its deadline, with one
// line each.
void DropLateFrames(ThreadState* state) {
    if (state->partialFrames == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<uint64_t> late;
    for (const auto& entry : state->connections) {
        if (entry.second.reading && !entry.second.busy && entry.second.deadline <= now) {
            late.push_back(entry.first);
        }
    }
    for (uint64_t id : late) {
        const MessageConnection& connection = state->connections.at(id);
        KQLogLine("Window layer: disconnected process %u: its frame to %016llx was not complete "
                  "within %d seconds.",
                  connection.peerPid, static_cast<unsigned long long>(connection.target),
                  FrameReadSeconds());
        DropConnection(state, id);
    }
}

} // namespace

// Handles work handed to the thread. Posted messages are dispatched only by the loop
// itself, not while the thread waits for an answer.
void DrainItems(ThreadState* state, bool dispatchPosted) {
    Layer& layer = TheLayer();
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(layer.mutex);
            auto next = std::find_if(state->items.begin(), state->items.end(),
                                     [dispatchPosted](const Item& candidate) {
                                         return dispatchPosted || candidate.kind != Item::kPosted;
                                     });
            if (next == state->items.end()) {
                return;
            }
            item = *next;
            state->items.erase(next);
        }
        switch (item.kind) {
        case Item::kConnection: {
            item.connection.id = state->nextConnectionId++;
            if (!WatchConnection(state, item.connection, true)) {
                CloseConnection(item.connection);
                break;
            }
            state->connections.emplace(item.connection.id, item.connection);
            break;
        }
        case Item::kGone: {
            std::vector<uint64_t> idle;
            for (auto& [id, connection] : state->connections) {
                if (connection.target != item.window) {
                    continue;
                }
                if (connection.busy) {
                    connection.doomed = true;
                } else {
                    idle.push_back(id);
                }
            }
            for (uint64_t id : idle) {
                DropConnection(state, id);
            }
            break;
        }
        case Item::kQuit:
            state->quit = true;
            state->quitCode = 0;
            if (dispatchPosted) {
                return;
            }
            break;
        case Item::kPosted:
            if (DialogProc proc = OwnProcedure(state, item.window)) {
                proc(ToWindow(item.window), item.message, item.wParam, item.lParam);
            }
            if (state->quit) {
                return;
            }
            break;
        }
    }
}

// Waits once for work of the thread and handles it: the thread's wake-up and every message
// connection with a frame. With `replyFd` (a connection on which the thread waits for an
// answer) it answers 1 as soon as that one is readable. `nested` is set while the thread
// waits for an answer: posted messages then wait for the loop. Answers -1 when the wait
// failed, else 0. A frame that has begun bounds the wait by its deadline.
int PumpOnce(ThreadState* state, int replyFd, bool nested) {
    epoll_event events[kMaxEventsPerWait];
    int wait = FrameWaitMs(state);
    if (replyFd >= 0) {
        // The answer's connection is not put into the set: a poll of the set and that one
        // descriptor costs no change of the set for every message sent.
        pollfd polled[2] = {{state->pollFd, POLLIN, 0}, {replyFd, POLLIN, 0}};
        int ready = 0;
        while ((ready = ::poll(polled, 2, wait)) < 0) {
            if (errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("poll");
                return -1;
            }
        }
        if (polled[1].revents != 0) {
            return 1;
        }
        if (ready == 0) {
            DropLateFrames(state);
            return 0;
        }
        wait = 0;
    }
    const int count = ::epoll_wait(state->pollFd, events, kMaxEventsPerWait, wait);
    if (count < 0) {
        if (errno == EINTR) {
            return 0;
        }
        KQ_LOG_SYSTEM_ERROR("epoll_wait");
        return -1;
    }
    for (int k = 0; k < count; ++k) {
        const uint64_t id = events[k].data.u64;
        if (id == kWakeEventId) {
            DrainWake(state->wakeFd);
            if (nested) {
                DrainItems(state, false);
            }
            continue;
        }
        if (state->quit && !nested) {
            continue;
        }
        auto found = state->connections.find(id);
        if (found == state->connections.end()) {
            continue; // closed by an earlier event of this round
        }
        if (found->second.busy) {
            // More data on a connection whose message is being handled (a further post):
            // it waits outside the set until that message has been answered.
            if (WatchConnection(state, found->second, false)) {
                found->second.parked = true;
            }
            continue;
        }
        // A nested loop of an earlier event's procedure may have read this one already;
        // the read then finds nothing and returns at once.
        ServiceConnection(state, id, nested);
    }
    DropLateFrames(state);
    return 0;
}

} // namespace kqplatform::windowlayer
