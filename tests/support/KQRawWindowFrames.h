// The Linux window layer's frames and endpoints written by hand, byte by byte from the
// documented layout (docs/window-layer.md), the way a peer written in another language or
// a broken or hostile one would: for the window layer's tests and the hostile peer
// program. Linux only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kqtest {

// The 40 bytes of a frame header: "KQW1", the kind at 4, the target at 8, the message at
// 16, the body's size at 20, wParam at 24 and lParam at 32.
inline std::vector<uint8_t> RawFrame(uint16_t kind, uint64_t target, uint32_t message,
                                     uint32_t size, uint64_t wParam, uint64_t lParam) {
    std::vector<uint8_t> frame(40, 0);
    std::memcpy(&frame[0], "KQW1", 4);
    std::memcpy(&frame[4], &kind, 2);
    std::memcpy(&frame[8], &target, 8);
    std::memcpy(&frame[16], &message, 4);
    std::memcpy(&frame[20], &size, 4);
    std::memcpy(&frame[24], &wParam, 8);
    std::memcpy(&frame[32], &lParam, 8);
    return frame;
}

// The endpoint of a window as this process sees the folder (XDG_RUNTIME_DIR/kqwindows, else
// /tmp/kqwindows-<uid>).
inline std::string RawEndpointPath(uint64_t handle) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = (runtime != nullptr && runtime[0] == '/')
                                   ? std::string(runtime) + "/kqwindows"
                                   : "/tmp/kqwindows-" + std::to_string(::geteuid());
    char name[24];
    std::snprintf(name, sizeof name, "w-%016llx", static_cast<unsigned long long>(handle));
    return folder + "/" + name;
}

inline sockaddr_un RawAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

// A plain connection to a window's endpoint; -1 when it cannot be made.
inline int RawConnect(uint64_t handle) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = RawAddress(RawEndpointPath(handle));
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

} // namespace kqtest
