// Socket helpers of the Linux window layer: whole writes and reads (with a total
// deadline), frames and replies, and connecting to a window's endpoint.
#include "platform/posix/window/KQWindowLayer.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/posix/KQSyscalls.h"

namespace kqplatform::windowlayer {

// ---------------------------------------------------------------------------------------
// Socket helpers.

void SetReceiveTimeout(int fd, int seconds) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Writes the whole block; with MSG_DONTWAIT in `flags`, only as far as the connection
// takes it at once.
bool SendAll(int fd, const void* data, size_t size, int flags) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const std::ptrdiff_t sent = kqsys::SysSend(fd, bytes, size, MSG_NOSIGNAL | flags);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads exactly `size` bytes, all of them by `deadline`: a peer that sends them one at a
// time cannot stretch the wait.
bool ReceiveAllBefore(int fd, void* data, size_t size,
                      std::chrono::steady_clock::time_point deadline) {
    auto* bytes = static_cast<uint8_t*>(data);
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd polled{fd, POLLIN, 0};
        const int ready = ::poll(&polled, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t got = ::recv(fd, bytes, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

std::chrono::steady_clock::time_point After(int seconds) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

bool SendFrame(int fd, const FrameHeader& header, const void* body, std::vector<uint8_t>& buffer) {
    if (header.size == 0 || body == nullptr) {
        return SendAll(fd, &header, sizeof header);
    }
    if (header.size <= kSingleSendBytes) {
        buffer.resize(sizeof header + header.size);
        std::memcpy(buffer.data(), &header, sizeof header);
        std::memcpy(buffer.data() + sizeof header, body, header.size);
        return SendAll(fd, buffer.data(), buffer.size());
    }
    return SendAll(fd, &header, sizeof header) && SendAll(fd, body, header.size);
}

// Sends a reply without waiting: a reply goes to a peer that waits for it, so one that does
// not read its replies (they pile up until its connection is full) is given up instead of
// being waited for. False when the peer's connection does not take it.
bool SendReply(int fd, uint32_t status, int64_t result, const void* body, uint32_t size,
               uint32_t flags) {
    ReplyHeader reply{kReplyMagic, status, result, size, flags};
    if (size == 0) {
        return SendAll(fd, &reply, sizeof reply, MSG_DONTWAIT);
    }
    std::vector<uint8_t> buffer(sizeof reply + size);
    std::memcpy(buffer.data(), &reply, sizeof reply);
    std::memcpy(buffer.data() + sizeof reply, body, size);
    return SendAll(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

// Connects to a window's endpoint; -1 when the window does not exist. An endpoint that
// refuses the connection belongs to a process that has ended, so its name is removed:
// handles are never reused, so nobody can be listening on it again. With a timeout, the
// connect and every later read give up after that many seconds (for queries, which must
// not hang on a stopped process); message connections wait as long as the window does.
// With `nonBlocking` (a search's queries, which are waited for together) the socket never
// blocks, and a connect that cannot be made now (EAGAIN: the backlog is full) is given up
// without a log line.
int OpenEndpoint(uint64_t handle, int timeoutSeconds, bool nonBlocking) {
    const Layer& layer = TheLayer();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = EndpointPath(layer, handle);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd =
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        KQ_LOG_SYSTEM_ERROR("socket");
        return -1;
    }
    if (timeoutSeconds > 0) {
        const timeval timeout{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    if (kqsys::SysConnect(fd, &address, sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == ECONNREFUSED) {
            ::unlink(path.c_str());
        } else if (error != ENOENT && !(nonBlocking && error == EAGAIN)) {
            LogSystemError("connect", error, __LINE__);
        }
        return -1;
    }
    return fd;
}

} // namespace kqplatform::windowlayer
