// The I/O thread of the Linux window layer: accepts connections to the process's windows,
// answers queries without involving a window's thread, and hands every connection that
// carries messages to the thread of the addressed window.
#include "platform/posix/window/KQWindowLayer.h"

#include <algorithm>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "platform/KQLog.h"
#include "platform/posix/KQSyscalls.h"

namespace kqplatform::windowlayer {

// ---------------------------------------------------------------------------------------
// The I/O thread: accepts connections, answers queries, hands message connections on.

namespace {

struct PendingConnection {
    int fd;
    uint64_t endpoint;
    uint32_t peerPid;
    std::chrono::steady_clock::time_point deadline; // closed when nothing comes by then
    bool watched = false;                           // listed among its window's watchers
};

// What the I/O thread watches: the listening sockets of the process's windows and the
// connections whose first frame has not arrived yet, all in one epoll set, under keys that
// are never reused (0 is the wake-up).
struct IoState {
    int pollFd = -1;
    uint64_t nextKey = 1;
    std::unordered_map<uint64_t, std::pair<uint64_t, int>> listening; // key: (handle, fd)
    std::unordered_map<uint64_t, PendingConnection> pending;
    // While accepting rests after a failure for want of resources: until when, and how long
    // the next rest is.
    bool resting = false;
    std::chrono::steady_clock::time_point restUntil{};
    std::chrono::milliseconds nextRest = kAcceptRestFirst;
    // When the pending connections are next looked at for their deadlines.
    std::chrono::steady_clock::time_point nextSweep{};
};
constexpr uint64_t kIoWakeKey = 0;
// The watch set of the kept watches (Layer::watchSet), under a key no connection reaches.
constexpr uint64_t kWatchSetKey = UINT64_MAX;

// A pending connection is in the set for one event at a time (one-shot) and armed again
// while the I/O thread keeps it. One that it hands to a window's thread or closes thus
// never wakes it again, whatever happens to the descriptor afterwards.
bool ArmPending(IoState& io, uint64_t key, int fd, bool first) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = key;
    if (::epoll_ctl(io.pollFd, first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0) {
        KQ_LOG_SYSTEM_ERROR("epoll_ctl");
        return false;
    }
    return true;
}

// Takes a connection off its window's watchers before the I/O thread lets it go, so that
// the window's destruction never shuts down a descriptor that has since been reused.
void Unwatch(PendingConnection& connection) {
    if (!connection.watched) {
        return;
    }
    Layer& layer = TheLayer();
    std::lock_guard<std::mutex> lock(layer.mutex);
    connection.watched = false;
    auto found = layer.windows.find(connection.endpoint);
    if (found != layer.windows.end()) {
        auto& watchers = found->second.watchers;
        watchers.erase(std::remove(watchers.begin(), watchers.end(), connection.fd),
                       watchers.end());
    }
}

void ClosePending(PendingConnection& connection) {
    Unwatch(connection);
    ::close(connection.fd);
    UncountPeerConnection(connection.peerPid);
}

// Takes the listening sockets out of the wait (rest) or puts them back in.
void ArmListeners(IoState& io, bool armed) {
    for (const auto& [key, listener] : io.listening) {
        epoll_event event{};
        event.events = armed ? static_cast<uint32_t>(EPOLLIN) : 0u;
        event.data.u64 = key;
        ::epoll_ctl(io.pollFd, EPOLL_CTL_MOD, listener.second, &event);
    }
}

void AcceptAll(IoState& io, int listenFd, uint64_t endpoint) {
    for (;;) {
        const int fd = kqsys::SysAccept(listenFd, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) {
                // The connection stays in the backlog; it is taken once resources are back.
                LogSystemError("accept4", error, __LINE__);
                io.resting = true;
                io.restUntil = std::chrono::steady_clock::now() + io.nextRest;
                io.nextRest = std::min(io.nextRest * 2, kAcceptRestMax);
                ArmListeners(io, false);
            } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR &&
                       error != ECONNABORTED) {
                LogSystemError("accept4", error, __LINE__);
            }
            return;
        }
        io.nextRest = kAcceptRestFirst;
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            KQ_LOG_SYSTEM_ERROR("getsockopt");
            ::close(fd);
            continue;
        }
        if (peer.uid != ::geteuid()) {
            KQLogLine("Window layer: refused a connection from user %u.",
                      static_cast<unsigned>(peer.uid));
            ::close(fd);
            continue;
        }
        const auto peerPid = static_cast<uint32_t>(peer.pid);
        if (!CountPeerConnection(peerPid)) {
            KQLogRepeated("peer cap " + std::to_string(peerPid),
                          "Window layer: refused a connection from process " +
                              std::to_string(peerPid) + ", which holds " +
                              std::to_string(kMaxConnectionsPerPeer) + " already.");
            ::close(fd);
            continue;
        }
        SetReceiveTimeout(fd, kFrameReadSeconds);
        const uint64_t key = io.nextKey++;
        if (!ArmPending(io, key, fd, true)) {
            ::close(fd);
            UncountPeerConnection(peerPid);
            continue;
        }
        io.pending.emplace(key, PendingConnection{fd, endpoint, peerPid,
                                                  std::chrono::steady_clock::now() +
                                                      std::chrono::seconds(kFirstFrameSeconds)});
    }
}

// Whether bytes have arrived on a connection that are not read yet.
bool BytesWaiting(int fd) {
    uint8_t byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

// Closes the pending connections whose deadline has passed. One whose frame has arrived is
// left to its event, which the set reports at once and which settles it either way: its
// bytes came in time, and only this thread was kept from running meanwhile (a loaded host,
// a stopped process).
void SweepPending(IoState& io, std::chrono::steady_clock::time_point now) {
    for (auto it = io.pending.begin(); it != io.pending.end();) {
        if (it->second.deadline <= now && !BytesWaiting(it->second.fd)) {
            ClosePending(it->second);
            it = io.pending.erase(it);
        } else {
            ++it;
        }
    }
}

// Answers a query. The connection is listed among the window's watchers together with the
// answer, under the same lock, so that a window destroyed after the answer is seen to end.
// False when the peer's connection did not take the answer.
bool AnswerQuery(PendingConnection& connection, uint64_t target) {
    Layer& layer = TheLayer();
    std::string body;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        auto found = layer.windows.find(target);
        if (found != layer.windows.end()) {
            const WindowInfo info{layer.pid, found->second.visible ? kInfoVisible : 0,
                                  found->second.parent};
            body.assign(reinterpret_cast<const char*>(&info), sizeof info);
            body.append(found->second.title, 0, kMaxInfoBytes - sizeof info);
            if (!connection.watched) {
                found->second.watchers.push_back(connection.fd);
                connection.watched = true;
            }
        }
    }
    if (body.empty()) {
        return SendReply(connection.fd, kStatusNoWindow, 0);
    }
    return SendReply(connection.fd, kStatusOk, 0, body.data(), static_cast<uint32_t>(body.size()),
                     kReplyWatched);
}

// Looks at the next frame of a new connection without taking it. Answers false when the
// connection has left the I/O thread (closed or handed to a window's thread).
bool HandlePending(PendingConnection& connection) {
    FrameHeader header{};
    const ssize_t got = ::recv(connection.fd, &header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    // A header always arrives in one piece from a live peer (it is written at once).
    bool valid = got == static_cast<ssize_t>(sizeof header) && header.magic == kFrameMagic;
    if (valid && header.target != connection.endpoint) {
        SendReply(connection.fd, kStatusNoWindow, 0);
        valid = false;
    }
    if (valid && header.kind == kKindQuery) {
        if (header.size != 0 ||
            !ReceiveAllBefore(connection.fd, &header, sizeof header, After(kFrameReadSeconds))) {
            SendReply(connection.fd, kStatusBadFrame, 0);
        } else {
            if (AnswerQuery(connection, header.target)) {
                connection.deadline =
                    std::chrono::steady_clock::now() + std::chrono::seconds(kIdleQuerySeconds);
                return true;
            }
        }
    } else if (valid && (header.kind == kKindSend || header.kind == kKindPost)) {
        Layer& layer = TheLayer();
        {
            std::lock_guard<std::mutex> lock(layer.mutex);
            auto found = layer.windows.find(header.target);
            if (found != layer.windows.end()) {
                // A connection that asked before is no longer the I/O thread's to close.
                if (connection.watched) {
                    auto& watchers = found->second.watchers;
                    watchers.erase(std::remove(watchers.begin(), watchers.end(), connection.fd),
                                   watchers.end());
                    connection.watched = false;
                }
                ThreadState* owner = found->second.owner;
                Item item;
                item.kind = Item::kConnection;
                item.connection.fd = connection.fd;
                item.connection.target = header.target;
                item.connection.peerPid = connection.peerPid;
                owner->items.push_back(item);
                Wake(owner->wakeFd);
                return false;
            }
        }
        if (header.kind == kKindSend) {
            SendReply(connection.fd, kStatusNoWindow, 0);
        }
    } else if (valid) {
        SendReply(connection.fd, kStatusBadFrame, 0);
    }
    ClosePending(connection);
    return false;
}

bool IoThreadLoop(IoState& io);

// Carries out the changes asked for by other threads. Answers true when told to end; it
// then has closed everything it watched.
bool RunIoCommands(IoState& io) {
    Layer& layer = TheLayer();
    DrainWake(layer.ioWake);
    std::vector<IoCommand> commands;
    {
        std::lock_guard<std::mutex> lock(layer.mutex);
        commands.swap(layer.ioCommands);
    }
    for (const IoCommand& command : commands) {
        if (command.action == IoCommand::kStop) {
            for (const auto& entry : io.listening) {
                ::close(entry.second.second);
            }
            for (auto& entry : io.pending) {
                ClosePending(entry.second);
            }
            io.listening.clear();
            io.pending.clear();
            ::close(io.pollFd);
            io.pollFd = -1;
            return true;
        }
        if (command.action == IoCommand::kAdd) {
            const uint64_t key = io.nextKey++;
            epoll_event event{};
            event.events = io.resting ? 0u : static_cast<uint32_t>(EPOLLIN);
            event.data.u64 = key;
            if (::epoll_ctl(io.pollFd, EPOLL_CTL_ADD, command.fd, &event) != 0) {
                KQ_LOG_SYSTEM_ERROR("epoll_ctl");
            }
            io.listening.emplace(key, std::make_pair(command.handle, command.fd));
            continue;
        }
        for (auto it = io.listening.begin(); it != io.listening.end(); ++it) {
            if (it->second.first == command.handle) {
                ::epoll_ctl(io.pollFd, EPOLL_CTL_DEL, it->second.second, nullptr);
                ::close(it->second.second);
                io.listening.erase(it);
                break;
            }
        }
    }
    return false;
}

// Answers true when told to end; false when it must be entered again after a failure.
bool IoThreadLoop(IoState& io) {
    Layer& layer = TheLayer();
    if (io.pollFd < 0) {
        io.pollFd = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kIoWakeKey;
        if (io.pollFd < 0 || ::epoll_ctl(io.pollFd, EPOLL_CTL_ADD, layer.ioWake, &wake) != 0) {
            KQ_LOG_SYSTEM_ERROR(io.pollFd < 0 ? "epoll_create1" : "epoll_ctl");
            if (io.pollFd >= 0) {
                ::close(io.pollFd);
                io.pollFd = -1;
            }
            return false;
        }
        // Set once before the thread starts and closed only after it has ended.
        if (layer.watchSet >= 0) {
            epoll_event watches{};
            watches.events = EPOLLIN;
            watches.data.u64 = kWatchSetKey;
            if (::epoll_ctl(io.pollFd, EPOLL_CTL_ADD, layer.watchSet, &watches) != 0) {
                KQ_LOG_SYSTEM_ERROR("epoll_ctl");
            }
        }
    }
    epoll_event events[kMaxEventsPerWait];
    for (;;) {
        // The thread sleeps without end while it has nothing to time: no pending
        // connection and no rest. Deadlines are looked at about once a second.
        using std::chrono::steady_clock;
        int timeoutMs = -1;
        if (!io.pending.empty() || io.resting) {
            const steady_clock::time_point now = steady_clock::now();
            if (io.resting && now >= io.restUntil) {
                io.resting = false;
                ArmListeners(io, true);
            }
            if (now >= io.nextSweep) {
                SweepPending(io, now);
                io.nextSweep = now + std::chrono::seconds(1);
            }
            steady_clock::time_point until = io.nextSweep;
            if (io.resting) {
                until = std::min(until, io.restUntil);
            }
            if (!io.pending.empty() || io.resting) {
                timeoutMs = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1);
            }
        }
        const int count = ::epoll_wait(io.pollFd, events, kMaxEventsPerWait, timeoutMs);
        if (count < 0) {
            if (errno != EINTR) {
                KQ_LOG_SYSTEM_ERROR("epoll_wait");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        bool woke = false;
        for (int k = 0; k < count; ++k) {
            const uint64_t key = events[k].data.u64;
            if (key == kIoWakeKey) {
                woke = true;
                continue;
            }
            if (key == kWatchSetKey) {
                DropEndedWatches();
                continue;
            }
            if (auto listener = io.listening.find(key); listener != io.listening.end()) {
                AcceptAll(io, listener->second.second, listener->second.first);
                continue;
            }
            auto connection = io.pending.find(key);
            if (connection == io.pending.end()) {
                continue;
            }
            if (!HandlePending(connection->second)) {
                io.pending.erase(connection);
            } else if (!ArmPending(io, key, connection->second.fd, false)) {
                ClosePending(connection->second);
                io.pending.erase(connection);
            }
        }
        if (woke && RunIoCommands(io)) {
            return true;
        }
    }
}

} // namespace

// The I/O thread must outlive every failure: without it no window of the process could
// be reached any more. What it watches survives the restart.
void IoThreadMain() {
    IoState io;
    for (;;) {
        try {
            if (IoThreadLoop(io)) {
                return;
            }
        } catch (...) {
            KQLogText("Window layer: the I/O thread recovered from an exception.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace kqplatform::windowlayer
