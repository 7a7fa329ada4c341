// A misbehaving process of the same user for the isolation tests and benchmark: it speaks
// the Linux window layer's frames (docs/window-layer.md) by hand, the way a broken or
// hostile peer would.
//
//   kq_hostile_peer mute <count>               makes <count> endpoints in the window folder
//                                              that take connections and never answer
//   kq_hostile_peer trickle <handle> <bytes> <ms>
//                                              connects to the window <handle> (hex) and
//                                              sends a copy-data message of <bytes> body
//                                              bytes, one byte every <ms> milliseconds
//   kq_hostile_peer close <handle>             sends one WM_COMMAND IDOK to <handle>
//
// mute and trickle run until they are killed, or for at most ten minutes; close ends once
// the frame is written. Linux only: elsewhere it exits with 77 at once.
#if defined(__linux__)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/KQRawWindowFrames.h"

namespace {

using kqtest::RawConnect;
using kqtest::RawFrame;

constexpr auto kLifetime = std::chrono::minutes(10);

int Mute(int count) {
    const uint64_t pid = static_cast<uint64_t>(::getpid());
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string path =
            kqtest::RawEndpointPath(pid << 32 | static_cast<uint64_t>(0x51000 + i));
        const sockaddr_un address = kqtest::RawAddress(path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::unlink(path.c_str());
        if (fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 64) != 0) {
            return 1;
        }
        paths.push_back(path);
        // Never accepted: the kernel completes every connect from the backlog, so a
        // querier's connect succeeds and its query is never answered.
    }
    std::this_thread::sleep_for(kLifetime);
    for (const std::string& path : paths) {
        ::unlink(path.c_str());
    }
    return 0;
}

int Trickle(uint64_t target, uint32_t bytes, int intervalMs) {
    const int fd = RawConnect(target);
    if (fd < 0) {
        return 1;
    }
    const uint64_t sender = static_cast<uint64_t>(::getpid()) << 32 | 1u;
    const std::vector<uint8_t> header = RawFrame(1, target, 0x004A, bytes, 0, sender);
    if (::send(fd, header.data(), header.size(), MSG_NOSIGNAL) != 40) {
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + kLifetime;
    for (uint32_t sent = 0; sent < bytes && std::chrono::steady_clock::now() < end; ++sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        const uint8_t byte = 'x';
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            return 0; // the receiver has given the connection up
        }
    }
    return 0;
}

int Close(uint64_t target) {
    const int fd = RawConnect(target);
    if (fd < 0) {
        return 1;
    }
    const std::vector<uint8_t> frame = RawFrame(2, target, 0x0111, 0, 1, 0);
    const bool sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == 40;
    ::close(fd);
    return sent ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "mute" && argc == 3) {
        return Mute(std::atoi(argv[2]));
    }
    if (mode == "trickle" && argc == 5) {
        return Trickle(std::strtoull(argv[2], nullptr, 16),
                       static_cast<uint32_t>(std::atoi(argv[3])), std::atoi(argv[4]));
    }
    if (mode == "close" && argc == 3) {
        return Close(std::strtoull(argv[2], nullptr, 16));
    }
    return 2;
}

#else

int main() {
    return 77;
}

#endif
