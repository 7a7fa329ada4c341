// The Linux window layer's decoding of what arrives from other processes, both ways:
//
//  - frames: the input's bytes are written to the endpoint of a live dispatch window of
//    this process over a fresh connection, as a peer of this user would write them, and
//    whatever the layer answers is read until it closes the connection;
//  - replies: the input's bytes are what a fake window of another process answers to a
//    query, a send and a post of this process.
//
// The first byte chooses the way and which call meets a fake reply. Nothing may crash,
// read out of bounds, leak, hang or stop the layer: after each input the real window must
// still answer a message.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/KQWindowSystem.h"
#include "platform/posix/window/KQWindowWire.h"

namespace {

// Any process id that is not this one makes the layer ask the fake window over its socket.
constexpr uint64_t kFakeHandle = 0x7FFFFFF0'00000001ull;

struct Setup {
    std::string dir;
    KQHWND window = nullptr;
    std::mutex replyMutex;
    std::vector<uint8_t> reply;
    int fakeListener = -1;
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

intptr_t DialogProc(KQHWND, uint32_t message, uintptr_t, intptr_t lParam) {
    if (message == kqplatform::kWmCopyData) {
        const auto* copy = reinterpret_cast<const kqplatform::CopyData*>(lParam);
        return copy != nullptr ? static_cast<intptr_t>(copy->cbData) + 1 : 0;
    }
    return 0; // a close or a command never ends this window
}

std::string EndpointOf(const Setup& setup, uint64_t handle) {
    char name[24];
    std::snprintf(name, sizeof name, "w-%016llx", static_cast<unsigned long long>(handle));
    return setup.dir + "/kqwindows/" + name;
}

int Connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// The fake window: reads what a caller sends for a moment, answers the current reply
// bytes and closes.
void FakeWindow(Setup* setup) {
    for (;;) {
        const int fd = ::accept4(setup->fakeListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char frame[64];
        pollfd polled{fd, POLLIN, 0};
        if (::poll(&polled, 1, 1000) > 0) {
            [[maybe_unused]] const ssize_t got = ::recv(fd, frame, sizeof frame, MSG_DONTWAIT);
        }
        std::vector<uint8_t> reply;
        {
            std::lock_guard<std::mutex> lock(setup->replyMutex);
            reply = setup->reply;
        }
        if (!reply.empty()) {
            [[maybe_unused]] const ssize_t sent =
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
}

Setup& TheSetup() {
    static Setup* setup = [] {
        auto* made = new Setup;
        std::string pattern = "/tmp/kqfuzz-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr);
        made->dir = pattern;
        ::setenv("XDG_RUNTIME_DIR", made->dir.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(TheSetup().dir, ignored);
        });
        std::atomic<KQHWND> window{nullptr};
        std::thread([&window] {
            KQHWND made = kqplatform::CreateModelessDialog(kqplatform::CurrentModuleHandle(), 101,
                                                           nullptr, &DialogProc);
            window.store(made);
            if (made != nullptr) {
                kqplatform::RunMessageLoop();
            }
        }).detach();
        while (window.load() == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        made->window = window.load();
        made->fakeListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = EndpointOf(*made, kFakeHandle);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        Check(::bind(made->fakeListener, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) == 0 &&
              ::listen(made->fakeListener, 16) == 0);
        std::thread(&FakeWindow, made).detach();
        return made;
    }();
    return *setup;
}

// Writes the bytes to the real window's endpoint and reads every answer until the layer
// closes the connection (or, for a frame that waits for more, gives up after a while).
// The window's handle is new in every run, so the input names it by placeholders: in
// every frame header (found by its magic), a target of 0 and a sending window of 1 stand
// for the real window.
void SendFrames(Setup& setup, const uint8_t* data, size_t size) {
    const uint64_t handle = reinterpret_cast<uintptr_t>(setup.window);
    std::vector<uint8_t> bytes(data, data + size);
    using kqwire::FrameHeader;
    constexpr size_t kTarget = offsetof(FrameHeader, target);
    constexpr size_t kSender = offsetof(FrameHeader, lParam);
    for (size_t at = 0; at + sizeof(FrameHeader) <= bytes.size(); ++at) {
        uint32_t magic = 0;
        std::memcpy(&magic, bytes.data() + at, sizeof magic);
        if (magic != kqwire::kFrameMagic) {
            continue;
        }
        uint64_t target = 0;
        uint64_t sender = 0;
        std::memcpy(&target, bytes.data() + at + kTarget, 8);
        std::memcpy(&sender, bytes.data() + at + kSender, 8);
        if (target == 0) {
            std::memcpy(bytes.data() + at + kTarget, &handle, 8);
        }
        if (sender == 1) {
            std::memcpy(bytes.data() + at + kSender, &handle, 8);
        }
    }
    const int fd = Connect(EndpointOf(setup, handle));
    Check(fd >= 0);
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (;;) {
        pollfd polled{fd, POLLIN, 0};
        if (::poll(&polled, 1, 2000) <= 0 || ::recv(fd, sink, sizeof sink, 0) <= 0) {
            break;
        }
    }
    ::close(fd);
}

// What this process makes of a fake reply to each kind of call.
void MeetReply(Setup& setup, uint8_t call, const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(setup.replyMutex);
        setup.reply.assign(data, data + size);
    }
    const KQHWND fake = reinterpret_cast<KQHWND>(static_cast<uintptr_t>(kFakeHandle));
    switch (call % 4) {
    case 0: {
        char title[256];
        kqplatform::GetWindowTitle(fake, title, sizeof title);
        break;
    }
    case 1:
        kqplatform::GetParentWindow(fake);
        kqplatform::GetWindowProcessId(fake);
        break;
    case 2: {
        const char body[8] = "payload";
        const kqplatform::CopyData copy{reinterpret_cast<uintptr_t>(setup.window), sizeof body,
                                        body};
        kqplatform::SendMessageSync(fake, kqplatform::kWmCopyData, 0,
                                    reinterpret_cast<intptr_t>(&copy));
        break;
    }
    default:
        kqplatform::PostMessageAsync(fake, kqplatform::kWmClose, 0, 0);
        kqplatform::SendMessageSync(fake, kqplatform::kWmCommand, kqplatform::kIdOk, 0);
        break;
    }
}

// The real window still answers a message of this process sent over the layer.
void CheckWindowAnswers(Setup& setup) {
    const char body[4] = "abc";
    const kqplatform::CopyData copy{reinterpret_cast<uintptr_t>(setup.window), sizeof body, body};
    // Sent from another thread, so that it goes over a socket and not straight to the
    // procedure: this thread owns no window, the window's thread is the one that answers.
    intptr_t answer = 0;
    std::thread([&] {
        answer = kqplatform::SendMessageSync(setup.window, kqplatform::kWmCopyData, 0,
                                             reinterpret_cast<intptr_t>(&copy));
    }).join();
    Check(answer == static_cast<intptr_t>(sizeof body) + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& setup = TheSetup();
    if (size == 0) {
        return 0;
    }
    if (data[0] < 128) {
        SendFrames(setup, data + 1, size - 1);
    } else {
        MeetReply(setup, data[0], data + 1, size - 1);
    }
    CheckWindowAnswers(setup);
    return 0;
}
