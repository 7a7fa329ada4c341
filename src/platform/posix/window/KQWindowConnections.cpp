// The calling thread's connections to windows of other threads and processes: sending a
// message over a kept connection, asking a window for its description, and keeping the
// parts of a remote window's description that never change while it lives.
#include "platform/posix/window/KQWindowLayer.h"

#include <cstring>
#include <iterator>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace kqplatform::windowlayer {

// ---------------------------------------------------------------------------------------
// The calling thread's connections to other windows.

namespace {

// Waits for the answer on `fd`. A thread that owns windows keeps handling the messages
// sent to them meanwhile, as Windows does, so that two windows that send to each other
// from their procedures do not wait for each other forever.
bool WaitForReply(int fd, ReplyHeader& reply) {
    ThreadState* state = ExistingThread();
    if (state != nullptr && state->windowCount.load() > 0) {
        for (;;) {
            const int woke = PumpOnce(state, fd, true);
            if (woke < 0) {
                return false;
            }
            if (woke > 0) {
                break;
            }
        }
    } else {
        // A thread without windows waits as long, until the answer begins or the
        // connection ends (its receiver has died or destroyed the window).
        pollfd polled{fd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&polled, 1, -1)) < 0 && errno == EINTR) {
        }
        if (ready < 0) {
            KQ_LOG_SYSTEM_ERROR("poll");
            return false;
        }
    }
    // The answer is awaited without limit; once it has begun it must be complete in time.
    return ReceiveAllBefore(fd, &reply, sizeof reply, After(kFrameReadSeconds)) &&
           reply.magic == kReplyMagic && reply.size == 0;
}

// Keeps a connection for the thread's next message to the target. A new connection (one
// just opened) is the moment to let go of those whose window has ended meanwhile: a
// thread that stops and starts clients one after another meets a new window each time.
void KeepConnection(ConnectionCache* cache, uint64_t target, int fd, bool fresh) {
    if (cache == nullptr) {
        ::close(fd);
        return;
    }
    if (fresh) {
        cache->DropEnded();
    }
    cache->Give(target, fd);
}

// Asks a window of another process for its description over a connection of its own, so
// the answer never waits behind a message the window's thread is handling. With `kept`, a
// connection that the receiver watches (kReplyWatched) is left open and handed over.
bool QueryRemote(uint64_t target, WindowInfo& info, std::string* title, int* kept = nullptr) {
    const int fd = OpenEndpoint(target, kQueryReplySeconds);
    if (fd < 0) {
        return false;
    }
    const FrameHeader header{kFrameMagic, kKindQuery, 0, target, 0, 0, 0, 0};
    ReplyHeader reply{};
    const auto deadline = After(kQueryReplySeconds);
    bool ok = SendAll(fd, &header, sizeof header) &&
              ReceiveAllBefore(fd, &reply, sizeof reply, deadline) && reply.magic == kReplyMagic &&
              reply.status == kStatusOk && reply.size >= sizeof info && reply.size <= kMaxInfoBytes;
    if (ok) {
        std::vector<char> body(reply.size);
        ok = ReceiveAllBefore(fd, body.data(), body.size(), deadline);
        if (ok) {
            std::memcpy(&info, body.data(), sizeof info);
            if (title != nullptr) {
                title->assign(body.data() + sizeof info, body.size() - sizeof info);
            }
        }
    }
    if (ok && kept != nullptr && (reply.flags & kReplyWatched) != 0) {
        *kept = fd;
        return true;
    }
    ::close(fd);
    return ok;
}

bool FromSnapshot(uint64_t handle, WindowInfo& info, std::string* title) {
    if (tSearchSnapshot == nullptr) {
        return false;
    }
    auto found = tSearchSnapshot->find(handle);
    if (found == tSearchSnapshot->end()) {
        return false;
    }
    info = found->second.info;
    if (title != nullptr) {
        *title = found->second.title;
    }
    return true;
}

// Windows of other processes whose queries are kept at most; when the table is full, the
// ended ones are dropped, and when none has ended, an arbitrary one is given up.
constexpr size_t kMaxRemoteWatches = 4096;

// Closes a kept watch and takes it out of the table and of the watch set. The caller holds
// watchMutex exclusively.
void DropWatchLocked(Layer& layer, std::unordered_map<uint64_t, RemoteWatch>::iterator it) {
    if (layer.watchSet >= 0) {
        ::epoll_ctl(layer.watchSet, EPOLL_CTL_DEL, it->second.fd, nullptr);
    }
    ::close(it->second.fd);
    layer.watches.erase(it);
}

// Puts a newly kept watch into the watch set. The caller holds watchMutex exclusively.
void ArmWatchLocked(Layer& layer, uint64_t handle, int fd) {
    if (layer.watchSet < 0) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = handle;
    if (::epoll_ctl(layer.watchSet, EPOLL_CTL_ADD, fd, &event) != 0) {
        KQ_LOG_SYSTEM_ERROR("epoll_ctl");
    }
}

} // namespace

void ConnectionCache::DropEnded() {
    if (entries.empty()) {
        return;
    }
    std::vector<pollfd> polled;
    polled.reserve(entries.size());
    for (const Entry& entry : entries) {
        polled.push_back({entry.fd, POLLIN | POLLRDHUP, 0});
    }
    int ready = 0;
    while ((ready = ::poll(polled.data(), polled.size(), 0)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return;
    }
    // The receiver writes nothing on a kept connection between two messages: anything
    // readable is its end (or bytes it should not have sent), and the connection is done.
    size_t kept = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (polled[i].revents != 0) {
            ::close(entries[i].fd);
        } else {
            entries[kept++] = entries[i];
        }
    }
    entries.resize(kept);
}

constinit thread_local const std::unordered_map<uint64_t, Described>* tSearchSnapshot = nullptr;

// The description of a window of this layer's own table; false when it is not there.
bool GetLocalInfo(uint64_t handle, WindowInfo& info, std::string* title) {
    return WithOwnWindow(handle, [&](const Window& window) {
        info = {TheLayer().pid, window.visible ? kInfoVisible : 0, window.parent};
        if (title != nullptr) {
            *title = window.title;
        }
    });
}

bool GetInfo(uint64_t handle, WindowInfo& info, std::string* title) {
    if (handle == 0) {
        return false;
    }
    if (FromSnapshot(handle, info, title)) {
        return true;
    }
    if (GetLocalInfo(handle, info, title)) {
        return true;
    }
    return EnsureReady() && QueryRemote(handle, info, title);
}

// Whether a kept query connection is still open: the receiver writes nothing more on it,
// so anything readable (its end, or bytes it should not have sent) means the window is
// gone or the connection is of no further use.
bool WatchIsOpen(int fd) {
    pollfd polled{fd, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    while ((ready = ::poll(&polled, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready == 0;
}

// The process and the owner of a window, which never change while the window lives. The
// registry asks for the owner of every waiting call's client before each of its polls, so
// for a window of another process they are asked once and then kept with the query's
// connection: its receiver shuts it down when the window is destroyed and the kernel
// closes it when the receiving process ends, and a look at it costs no round trip. A
// connection that has ended is dropped and the window asked anew, which then tells for
// sure. Only `keep` makes a new entry, so that a search through all windows (which asks
// every window for its process) leaves no connection to each of them behind.
bool GetFixedInfo(uint64_t handle, WindowInfo& info, bool keep) {
    if (handle == 0) {
        return false;
    }
    if (!keep && FromSnapshot(handle, info, nullptr)) {
        return true;
    }
    if (GetLocalInfo(handle, info, nullptr)) {
        return true;
    }
    if (!EnsureReady()) {
        return false;
    }
    Layer& layer = TheLayer();
    int ended = -1;
    {
        std::shared_lock<std::shared_mutex> look(layer.watchMutex);
        auto found = layer.watches.find(handle);
        if (found != layer.watches.end()) {
            if (WatchIsOpen(found->second.fd)) {
                info = found->second.info;
                return true;
            }
            ended = found->second.fd;
        }
    }
    if (ended >= 0) {
        std::lock_guard<std::shared_mutex> change(layer.watchMutex);
        auto found = layer.watches.find(handle);
        // Another thread may have dropped it (and kept a new one) meanwhile.
        if (found != layer.watches.end() && found->second.fd == ended) {
            DropWatchLocked(layer, found);
        }
    }
    int kept = -1;
    std::string title;
    if (!QueryRemote(handle, info, &title, keep ? &kept : nullptr)) {
        return false;
    }
    if (kept >= 0) {
        std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
        auto& watches = layer.watches;
        if (watches.size() >= kMaxRemoteWatches) {
            for (auto it = watches.begin(); it != watches.end();) {
                auto next = std::next(it);
                if (!WatchIsOpen(it->second.fd)) {
                    DropWatchLocked(layer, it);
                }
                it = next;
            }
        }
        if (watches.size() >= kMaxRemoteWatches) {
            DropWatchLocked(layer, watches.begin());
        }
        if (layer.watches.emplace(handle, RemoteWatch{kept, info, std::move(title)}).second) {
            ArmWatchLocked(layer, handle, kept);
        } else {
            ::close(kept); // another thread has kept one meanwhile
        }
    }
    return true;
}

// Drops the watches that the watch set reports readable: their window is gone (its
// receiver shut the connection down, or its process ended). Runs on the I/O thread when
// the set is ready; a watch that another thread has dropped and kept anew meanwhile is
// looked at again before it goes.
void DropEndedWatches() {
    Layer& layer = TheLayer();
    std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
    if (layer.watchSet < 0) {
        return;
    }
    epoll_event events[kMaxEventsPerWait];
    int count = 0;
    do {
        while ((count = ::epoll_wait(layer.watchSet, events, kMaxEventsPerWait, 0)) < 0 &&
               errno == EINTR) {
        }
        for (int k = 0; k < count; ++k) {
            // The event structure is packed: its key is copied out, not bound in place.
            const uint64_t handle = events[k].data.u64;
            auto found = layer.watches.find(handle);
            if (found != layer.watches.end() && !WatchIsOpen(found->second.fd)) {
                DropWatchLocked(layer, found);
            }
        }
    } while (count == kMaxEventsPerWait);
}

// Closes every kept query connection (when the layer stops).
void ForgetRemoteWatches() {
    Layer& layer = TheLayer();
    {
        std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
        while (!layer.watches.empty()) {
            DropWatchLocked(layer, layer.watches.begin());
        }
        std::unordered_map<uint64_t, RemoteWatch>().swap(layer.watches); // its memory as well
    }
    std::lock_guard<std::mutex> lock(layer.silentMutex);
    for (const auto& entry : layer.silent) {
        ::close(entry.second.fd);
    }
    std::unordered_map<uint64_t, PendingQuery>().swap(layer.silent);
}

void CloseWatchSet() {
    Layer& layer = TheLayer();
    std::lock_guard<std::shared_mutex> lock(layer.watchMutex);
    if (layer.watchSet >= 0) {
        ::close(layer.watchSet);
        layer.watchSet = -1;
    }
}

// Sends one frame over the thread's connection to the target (opening one when needed)
// and, for a send, reads the answer. False when the window could not be reached or went
// away before it answered.
bool Transact(uint64_t target, const FrameHeader& header, const void* body, ReplyHeader* reply) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A receiver closes a connection only when its window or process is gone; a send
        // on such a kept connection fails at once (EPIPE), so it needs no test beforehand.
        ConnectionCache* cache = Cache();
        int fd = cache != nullptr ? cache->Take(target) : -1;
        const bool reused = fd >= 0;
        if (!reused) {
            fd = OpenEndpoint(target);
            if (fd < 0) {
                return false;
            }
        }
        std::vector<uint8_t> ownScratch;
        if (!SendFrame(fd, header, body, cache != nullptr ? cache->scratch : ownScratch)) {
            const int error = errno;
            ::close(fd);
            if (reused) {
                continue; // nothing was delivered; a fresh connection tells for sure
            }
            if (error != EPIPE && error != ECONNRESET) {
                LogSystemError("send", error, __LINE__);
            }
            return false;
        }
        if (reply == nullptr) {
            KeepConnection(cache, target, fd, !reused);
            return true;
        }
        if (!WaitForReply(fd, *reply)) {
            ::close(fd);
            return false;
        }
        if (reply->status != kStatusOk) {
            ::close(fd); // the receiver closes after every refusal
        } else {
            KeepConnection(cache, target, fd, !reused);
        }
        return true;
    }
    return false;
}

} // namespace kqplatform::windowlayer
