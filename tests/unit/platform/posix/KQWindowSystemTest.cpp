// Tests of the Linux window layer with real peer processes (tests/support/kq_window_peer).
// The raw-frame tests build their bytes from the offsets of docs/window-layer.md, so they
// also hold the layer to its documented protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/KQWindowSystem.h"
#include "platform/posix/KQSyscalls.h"
#include "support/KQLogCapture.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQRawWindowFrames.h"
#include "support/KQShortWindowLimits.h"
#include "support/KQTestProcesses.h"
#include "support/KQTestSystem.h"

extern char** environ;

namespace {

using namespace kqplatform;
using Clock = std::chrono::steady_clock;
constexpr auto kGenerous = std::chrono::seconds(20);

// The private endpoint directory of this test process (and of the peers it starts).
const std::string& kRuntimeDir = kqtest::KQPrivateWindowDir::Path();
// The layer's time limits, shortened for this process and its peers before any window is
// made: the tests below wait out these deadlines, not the shipped ones.
const KQWindowLimits& kLimits = kqtest::ShortenWindowLimits();

std::string EndpointPath(KQHWND window) {
    return kqtest::RawEndpointPath(reinterpret_cast<uintptr_t>(window));
}

std::string UniqueTitle(const char* what) {
    return std::string("kqwin-") + what + "-" + std::to_string(::getpid());
}

// A peer process (kq_window_peer unless another program is named), killed when the test
// ends without having ended it.
class Peer {
public:
    explicit Peer(std::vector<std::string> args, const char* runtimeDir = nullptr,
                  const char* program = KQ_TEST_BIN_DIR "/kq_window_peer") {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (runtimeDir == nullptr || std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0) {
                env.emplace_back(*entry);
            }
        }
        if (runtimeDir != nullptr) {
            env.push_back(std::string("XDG_RUNTIME_DIR=") + runtimeDir);
        }
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = 0;
        }
    }
    ~Peer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t Pid() const { return pid_; }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ExitStatus();
    }
    // The raw wait status once the process has ended; -1 when it is still running after
    // the generous bound.
    int ExitStatus() {
        const auto end = Clock::now() + kGenerous;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = 0;
};

KQHWND WaitForWindow(const std::string& title) {
    const auto end = Clock::now() + kGenerous;
    while (Clock::now() < end) {
        if (KQHWND window = FindWindowByTitle(title)) {
            return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

intptr_t SendBytes(KQHWND target, KQHWND sender, const std::vector<uint8_t>& body) {
    const CopyData copy{reinterpret_cast<uintptr_t>(sender), static_cast<uint32_t>(body.size()),
                        body.data()};
    return SendMessageSync(target, kWmCopyData, 0, reinterpret_cast<intptr_t>(&copy));
}

intptr_t SendOp(KQHWND target, KQHWND sender, char op) {
    return SendBytes(target, sender, {static_cast<uint8_t>(op)});
}

intptr_t IgnoreAll(KQHWND, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

// A serving peer with its two windows, and a window of this process to send from.
class WindowPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(kRuntimeDir.empty());
        title_ = UniqueTitle(::testing::UnitTest::GetInstance()->current_test_info()->name());
        peer_ = std::make_unique<Peer>(std::vector<std::string>{"serve", title_});
        ASSERT_GT(peer_->Pid(), 0);
        dialog_ = WaitForWindow(title_);
        ASSERT_NE(dialog_, nullptr);
        owner_ = FindWindowByTitle(title_ + ".owner");
        ASSERT_NE(owner_, nullptr);
        self_ = CreateOwnerWindow(title_ + ".self");
        ASSERT_NE(self_, nullptr);
    }
    void TearDown() override {
        if (self_ != nullptr) {
            DestroyWindow(self_);
        }
    }

    std::string title_;
    std::unique_ptr<Peer> peer_;
    KQHWND dialog_ = nullptr;
    KQHWND owner_ = nullptr;
    KQHWND self_ = nullptr;
};

TEST_F(WindowPeerTest, DeliversTenThousandMessagesInOrderWithTheirBytes) {
    constexpr uint32_t kCount = 10000;
    for (uint32_t seq = 0; seq < kCount; ++seq) {
        // Sizes vary from a few bytes to beyond the size that is sent in one piece.
        const uint32_t size = seq % 1000 == 999 ? 70000 + seq : 5 + seq % 300;
        std::vector<uint8_t> body(size);
        body[0] = 'S';
        std::memcpy(&body[1], &seq, sizeof seq);
        for (uint32_t i = 5; i < size; ++i) {
            body[i] = static_cast<uint8_t>(seq + i);
        }
        ASSERT_EQ(SendBytes(dialog_, self_, body), static_cast<intptr_t>(seq) + 1) << seq;
    }
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), static_cast<intptr_t>(kCount));
    // The receiver sees the window the message was sent from.
    EXPECT_EQ(SendOp(dialog_, self_, 'W'), reinterpret_cast<intptr_t>(self_));
}

TEST_F(WindowPeerTest, FindsWindowsByTitleAndReportsTheirProcessAndOwner) {
    EXPECT_EQ(GetWindowProcessId(dialog_), static_cast<uint32_t>(peer_->Pid()));
    EXPECT_EQ(GetWindowProcessId(owner_), static_cast<uint32_t>(peer_->Pid()));
    EXPECT_EQ(GetParentWindow(dialog_), owner_);
    EXPECT_EQ(GetParentWindow(owner_), nullptr);
    EXPECT_EQ(GetWindowProcessId(self_), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(FindWindowByTitle(title_ + ".self"), self_);
    EXPECT_FALSE(IsWindowVisible(dialog_));

    // Titles match exactly, byte for byte.
    EXPECT_EQ(FindWindowByTitle(title_.substr(0, title_.size() - 1)), nullptr);
    EXPECT_EQ(FindWindowByTitle(title_ + " "), nullptr);

    char buffer[256];
    EXPECT_EQ(GetWindowTitle(dialog_, buffer, sizeof buffer), static_cast<int>(title_.size()));
    EXPECT_EQ(std::string(buffer), title_);
    EXPECT_EQ(GetWindowTitle(dialog_, buffer, 4), 3);
    EXPECT_EQ(std::string(buffer), title_.substr(0, 3));

    // The registry's search: the window of a given process with a given title.
    struct Search {
        uint32_t pid;
        std::string title;
        KQHWND found;
        int seen;
    } search{static_cast<uint32_t>(peer_->Pid()), title_, nullptr, 0};
    EnumTopLevelWindows(
        [](KQHWND window, void* context) {
            auto* s = static_cast<Search*>(context);
            ++s->seen;
            char text[256];
            if (GetWindowProcessId(window) == s->pid && GetWindowTitle(window, text, 256) >= 0 &&
                s->title == text) {
                s->found = window;
                return false;
            }
            return true;
        },
        &search);
    EXPECT_EQ(search.found, dialog_);
    EXPECT_LE(search.seen, 3);
}

TEST_F(WindowPeerTest, KilledProcessLeavesNoLiveWindowBehind) {
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0); // keeps a connection for the next message
    peer_->Kill();

    // No waiting: the window is gone as soon as the process is.
    const auto start = Clock::now();
    EXPECT_EQ(GetParentWindow(dialog_), nullptr);
    EXPECT_EQ(GetWindowProcessId(dialog_), 0u);
    EXPECT_EQ(GetWindowProcessId(owner_), 0u);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0);
    EXPECT_FALSE(PostMessageAsync(dialog_, kWmCommand, kIdOk, 0));
    EXPECT_EQ(FindWindowByTitle(title_), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    // The search has removed the dead endpoints.
    struct stat info {};
    EXPECT_NE(::stat(EndpointPath(dialog_).c_str(), &info), 0);
    EXPECT_NE(::stat(EndpointPath(owner_).c_str(), &info), 0);

    // A new process with the same title is found, never the old window.
    Peer second({"serve", title_});
    KQHWND again = WaitForWindow(title_);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, dialog_);
    EXPECT_EQ(GetWindowProcessId(again), static_cast<uint32_t>(second.Pid()));
    EXPECT_EQ(GetParentWindow(dialog_), nullptr);
}

// What a process keeps for a window of another process (the kept answer about its owner,
// the connection for the next message) goes once that window's end is seen, whether or
// not the window is asked again: a host that stops and starts one client after another
// meets a new window each time and never the old one again.
TEST_F(WindowPeerTest, WhatIsKeptForAnEndedWindowIsLetGo) {
    // The layer's I/O thread makes its own poll set once it first runs, which may be just
    // after the fixture made its window: the count is taken once it has settled.
    size_t before = kqtest::OpenDescriptorCount();
    for (int settled = 0, looks = 0; settled < 3 && looks < 100; ++looks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = kqtest::OpenDescriptorCount();
        settled = now == before ? settled + 1 : 0;
        before = now;
    }
    ASSERT_EQ(GetParentWindow(dialog_), owner_); // the kept answer
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0);   // the kept connection
    EXPECT_EQ(kqtest::OpenDescriptorCount(), before + 2);
    peer_->Kill();
    // The kept answer goes by itself; the connection at the thread's next new connection.
    EXPECT_TRUE(
        kqtest::WaitUntil([&] { return kqtest::OpenDescriptorCount() == before + 1; }, kGenerous))
        << kqtest::OpenDescriptorCount() - before;

    Peer second({"serve", title_ + ".2"});
    KQHWND again = WaitForWindow(title_ + ".2");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(SendOp(again, self_, 'C'), 0);
    EXPECT_NE(GetParentWindow(again), nullptr);
    EXPECT_EQ(kqtest::OpenDescriptorCount(), before + 2);
    second.Kill();
    EXPECT_TRUE(
        kqtest::WaitUntil([&] { return kqtest::OpenDescriptorCount() == before + 1; }, kGenerous))
        << kqtest::OpenDescriptorCount() - before;
}

TEST_F(WindowPeerTest, WindowDiesWithItsProcessWhileItsChildrenLiveOn) {
    // A child inherits no endpoint, so it cannot keep its parent's windows reachable.
    ASSERT_EQ(SendOp(dialog_, self_, 'L'), 1);
    peer_->Kill();
    const auto start = Clock::now();
    EXPECT_EQ(GetParentWindow(dialog_), nullptr);
    EXPECT_EQ(FindWindowByTitle(title_), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(WindowPeerTest, SendReturnsWhenTheTargetDiesDuringTheCall) {
    const auto start = Clock::now();
    EXPECT_EQ(SendOp(dialog_, self_, 'X'), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    const int status = peer_->ExitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(GetParentWindow(dialog_), nullptr);
}

TEST_F(WindowPeerTest, PostedCloseRequestsEndThePeer) {
    // The close of the registry: command IDOK to the dialog and kWmClose to its owner; each
    // alone ends the peer's loop.
    EXPECT_TRUE(PostMessageAsync(owner_, kWmClose, 0, 0));
    const int status = peer_->ExitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FindWindowByTitle(title_), nullptr);

    Peer second({"serve", title_});
    KQHWND dialog = WaitForWindow(title_);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(PostMessageAsync(dialog, kWmCommand, kIdOk, 0));
    const int secondStatus = second.ExitStatus();
    ASSERT_TRUE(WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0);
}

TEST_F(WindowPeerTest, PeerSendsBackWhileTheSenderWaits) {
    // The peer's procedure sends to this thread's window while this thread waits for the
    // answer: the waiting thread handles it, as on Windows, instead of deadlocking.
    struct Seen {
        static intptr_t Proc(KQHWND, uint32_t message, uintptr_t, intptr_t lParam) {
            if (message != kWmCopyData) {
                return 0;
            }
            const auto* copy = reinterpret_cast<const CopyData*>(lParam);
            return std::string(static_cast<const char*>(copy->lpData), copy->cbData) == "echo" ? 5
                                                                                               : -5;
        }
    };
    KQHWND receiver = CreateModelessDialog(CurrentModuleHandle(), 101, nullptr, &Seen::Proc);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(SendOp(dialog_, receiver, 'B'), 1005);
    DestroyWindow(receiver);
}

TEST_F(WindowPeerTest, FailedConnectsAndSendsAreReportedAndNeverDeliverTwice) {
    KQLogCapture log;
    struct Reset {
        ~Reset() { kqsys::ResetSyscalls(); }
    } reset;

    // A connect that fails for another reason than a missing window is logged.
    kqsys::FailSyscallAt(kqsys::kConnect, 1, EACCES);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0);
    EXPECT_EQ(log.CountPrefix("Window layer: connect failed, errno 13, line "), 1u);

    // A send that fails on a fresh connection delivers nothing.
    kqsys::FailSyscallAt(kqsys::kSend, 1, EPIPE);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0); // no message so far has arrived

    // A send that fails on a kept connection is tried once more on a new one, and the
    // message arrives exactly once.
    kqsys::FailSyscallAt(kqsys::kSend, 1, EPIPE);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 1);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 2);
}

// Raw frames, written from the documented layout.
std::vector<uint8_t> Frame(uint16_t kind, KQHWND target, uint32_t message, uint32_t size,
                           uint64_t wParam, uint64_t lParam) {
    return kqtest::RawFrame(kind, reinterpret_cast<uintptr_t>(target), message, size, wParam,
                            lParam);
}

struct RawReply {
    bool ok = false;
    uint32_t status = 0;
    int64_t result = 0;
    bool closedAfter = false;
};

// A raw connection to a window's endpoint; -1 when it cannot be made.
int ConnectRaw(KQHWND target) {
    return kqtest::RawConnect(reinterpret_cast<uintptr_t>(target));
}

// Sends one frame (plus body) over a connection of its own and reads the reply.
RawReply Exchange(KQHWND target, const std::vector<uint8_t>& frame,
                  const std::vector<uint8_t>& body = {}) {
    RawReply reply;
    const int fd = ConnectRaw(target);
    if (fd < 0) {
        return reply;
    }
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<uint8_t> all = frame;
    all.insert(all.end(), body.begin(), body.end());
    uint8_t bytes[24];
    if (::send(fd, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size()) &&
        ::recv(fd, bytes, sizeof bytes, MSG_WAITALL) == sizeof bytes &&
        std::memcmp(bytes, "KQR1", 4) == 0) {
        reply.ok = true;
        std::memcpy(&reply.status, &bytes[4], 4);
        std::memcpy(&reply.result, &bytes[8], 8);
        // After a refusal the receiver closes; with bytes of ours still unread that shows as
        // a reset rather than an end of stream.
        if (reply.status != 0) {
            uint8_t more = 0;
            const ssize_t got = ::recv(fd, &more, 1, 0);
            reply.closedAfter = got == 0 || (got < 0 && errno == ECONNRESET);
        }
    }
    ::close(fd);
    return reply;
}

TEST_F(WindowPeerTest, RefusesAForgedSendingWindow) {
    const uint64_t self = reinterpret_cast<uintptr_t>(self_);
    const uint64_t peerOwner = reinterpret_cast<uintptr_t>(owner_);
    const std::vector<uint8_t> count{'C'};
    struct Case {
        const char* name;
        uint64_t sender;
        uint32_t status;
    };
    const Case cases[] = {
        {"the peer's own window", peerOwner, 3},
        {"no window", 0, 3},
        {"a made-up window of another process", (uint64_t{1} << 32) | 77, 3},
        {"this process's window", self, 0},
    };
    for (const Case& c : cases) {
        const RawReply reply =
            Exchange(dialog_, Frame(1, dialog_, kWmCopyData, 1, 0, c.sender), count);
        ASSERT_TRUE(reply.ok) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status != 0) {
            EXPECT_TRUE(reply.closedAfter) << c.name;
        }
    }
    // The one genuine message was counted; the forged ones never reached the procedure.
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 1);
    // The layer of this process refuses to send from a window that is not its own.
    EXPECT_EQ(SendOp(dialog_, owner_, 'C'), 0);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 2);
}

TEST_F(WindowPeerTest, RefusesMessagesOverTheSizeCap) {
    const uint64_t self = reinterpret_cast<uintptr_t>(self_);
    // Only the header is sent: the receiver must refuse before it reads or allocates.
    for (uint32_t size : {kMaxCopyDataBytes + 1, uint32_t{0xFFFFFFFF}}) {
        const RawReply reply = Exchange(dialog_, Frame(1, dialog_, kWmCopyData, size, 0, self));
        ASSERT_TRUE(reply.ok) << size;
        EXPECT_EQ(reply.status, 4u) << size;
        EXPECT_TRUE(reply.closedAfter) << size;
    }
    // The sending layer refuses as well, without reading the bytes it was pointed at.
    const uint8_t small[1] = {'N'};
    const CopyData tooLarge{self, kMaxCopyDataBytes + 1, small};
    EXPECT_EQ(SendMessageSync(dialog_, kWmCopyData, 0, reinterpret_cast<intptr_t>(&tooLarge)), 0);
    // A message of exactly the cap goes through.
    std::vector<uint8_t> largest(kMaxCopyDataBytes, 0);
    largest[0] = 'N';
    EXPECT_EQ(SendBytes(dialog_, self_, largest), static_cast<intptr_t>(kMaxCopyDataBytes));
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 1);
}

TEST_F(WindowPeerTest, RefusesFramesThatBreakTheProtocol) {
    const uint64_t self = reinterpret_cast<uintptr_t>(self_);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        uint32_t status;
    };
    const Case cases[] = {
        {"another window than the endpoint's", Frame(1, owner_, kWmCommand, 0, 9, 0), 2},
        {"a body on a message without one", Frame(1, dialog_, kWmCommand, 1, 9, 0), 1},
        {"an unknown kind", Frame(9, dialog_, kWmCommand, 0, 9, 0), 1},
    };
    for (const Case& c : cases) {
        const RawReply reply = Exchange(dialog_, c.frame, {0});
        ASSERT_TRUE(reply.ok) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
    }
    // A well-formed query answers the description.
    const RawReply query = Exchange(dialog_, Frame(3, dialog_, 0, 0, 0, 0));
    ASSERT_TRUE(query.ok);
    EXPECT_EQ(query.status, 0u);
    EXPECT_EQ(SendMessageSync(dialog_, kWmCopyData, 0, 0), 0); // no copy-data triple
    EXPECT_EQ(SendOp(dialog_, self_, 'W'), static_cast<intptr_t>(self));
}

// A peer that sends a frame one byte at a time holds up nobody: the window's thread reads
// only what has arrived and serves other senders meanwhile, and the frame has one deadline
// in all (the frame deadline), after which its connection is closed, however often bytes
// came.
TEST_F(WindowPeerTest, AFrameTricklingInHoldsUpNoOneAndEndsAtItsDeadline) {
    const int raw = ConnectRaw(dialog_);
    ASSERT_GE(raw, 0);
    const uint64_t sender = static_cast<uint64_t>(::getpid()) << 32 | 1u;
    std::vector<uint8_t> frame = Frame(1, dialog_, kWmCopyData, 200, 0, sender);
    frame.push_back('N');
    ASSERT_EQ(::send(raw, frame.data(), frame.size(), MSG_NOSIGNAL), 41);
    const auto begin = Clock::now();
    std::atomic<bool> closed{false};
    std::thread trickler([&] {
        // One byte every 250 ms would take 50 s; the receiver gives up at the deadline.
        while (Clock::now() - begin < std::chrono::seconds(40)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const uint8_t byte = 'x';
            if (::send(raw, &byte, 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            pollfd ended{raw, POLLIN, 0};
            if (::poll(&ended, 1, 0) == 1) {
                break;
            }
        }
        closed = true;
    });
    // Other messages are answered while the bytes trickle in, for a quarter of the deadline.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(SendOp(dialog_, self_, 'C'), i);
        std::this_thread::sleep_for(kLimits.frameDeadline / 80);
    }
    EXPECT_FALSE(closed.load());
    trickler.join();
    const auto lasted = Clock::now() - begin;
    EXPECT_GE(lasted, kLimits.frameDeadline - std::chrono::seconds(1));
    EXPECT_LT(lasted, std::chrono::seconds(35));
    ::close(raw);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 20);
}

// Two connections become readable in one round of the peer's loop; the first one's
// procedure sends, and the loop nested in that send reads the second one's frame. Back in
// the outer round, the second connection's readiness is stale: reading it must not block
// the window's thread (it used to, for the frame deadline), so the next message is
// answered at once.
TEST_F(WindowPeerTest, ANestedLoopLeavesNoStaleReadinessBehind) {
    ASSERT_EQ(SendOp(dialog_, self_, 'C'), 0); // this thread's kept connection
    const int raw = ConnectRaw(dialog_);
    ASSERT_GE(raw, 0);
    const std::vector<uint8_t> post = Frame(2, dialog_, kWmCommand, 0, 9, 0);
    ASSERT_EQ(::send(raw, post.data(), post.size(), MSG_NOSIGNAL), 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // The peer's thread is kept busy while both frames arrive, this thread's first.
    std::thread busy([&] { EXPECT_EQ(SendOp(dialog_, self_, 'Z'), 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(::send(raw, post.data(), post.size(), MSG_NOSIGNAL), 40);
    });
    EXPECT_EQ(SendOp(dialog_, self_, 'B'), 1000);
    later.join();
    busy.join();
    const auto begin = Clock::now();
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 3);
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    ::close(raw);
}

// A peer that asks and asks without reading the answers fills its own connection; it is
// then given up rather than waited for, and everyone else is still answered.
TEST_F(WindowPeerTest, APeerThatNeverReadsItsAnswersIsGivenUp) {
    const int raw = ConnectRaw(dialog_);
    ASSERT_GE(raw, 0);
    const std::vector<uint8_t> query = Frame(3, dialog_, 0, 0, 0, 0);
    std::vector<uint8_t> many;
    for (int i = 0; i < 512; ++i) {
        many.insert(many.end(), query.begin(), query.end());
    }
    // Written until the connection is full or closed; about 100 answers fill it.
    const auto until = Clock::now() + kGenerous;
    size_t written = 0;
    while (Clock::now() < until) {
        const ssize_t sent = ::send(raw, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno != EAGAIN) {
                break; // given up
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        written += static_cast<size_t>(sent);
        if (written > 64u * 1024u * 1024u) {
            break;
        }
    }
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0);
    EXPECT_EQ(GetParentWindow(dialog_), owner_);
    EXPECT_EQ(FindWindowByTitle(title_), dialog_);
    ::close(raw);
}

// A peer whose `count` endpoints take a connection and never answer; killed at the end.
class MutePeer {
public:
    explicit MutePeer(int count)
        : process_({"mute", std::to_string(count)}, nullptr, KQ_TEST_BIN_DIR "/kq_hostile_peer") {}
    // The number of its endpoints in the folder.
    size_t Endpoints() const {
        char text[16];
        std::snprintf(text, sizeof text, "w-%08x", static_cast<unsigned>(process_.Pid()));
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(kRuntimeDir + "/kqwindows")) {
            count += entry.path().filename().string().rfind(text, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    bool WaitForEndpoints(size_t count) const {
        kqtest::WaitUntil([&] { return Endpoints() >= count; }, kGenerous);
        return Endpoints() == count;
    }

private:
    Peer process_;
};

// Endpoints that take a connection and never answer cost a search through the windows at
// most one query timeout in all, not one each, and later searches do not wait for them
// again; the live windows are found all the same.
TEST_F(WindowPeerTest, SilentEndpointsCostASearchOneQueryTimeoutAtMost) {
    MutePeer mute(6);
    ASSERT_TRUE(mute.WaitForEndpoints(6));

    const auto first = Clock::now();
    EXPECT_EQ(FindWindowByTitle(title_), dialog_);
    // Six timeouts would be twice this bound.
    EXPECT_LT(Clock::now() - first, 3 * kLimits.queryReply);
    for (int search = 0; search < 3; ++search) {
        const auto again = Clock::now();
        EXPECT_EQ(FindWindowByTitle(title_ + ".owner"), owner_);
        EXPECT_LT(Clock::now() - again, kLimits.queryReply - std::chrono::seconds(1));
    }
}

// Many searches at once (a thousand channels starting together) share their work: each
// window is asked once per shared search, not once per search, so the peer's cap on the
// connections of one process (256) never refuses them, however long a silent endpoint
// holds a search up. A search for one process's windows asks only that process.
TEST_F(WindowPeerTest, ConcurrentSearchesShareTheirQueriesAndAreNeverRefused) {
    MutePeer mute(2);
    ASSERT_TRUE(mute.WaitForEndpoints(2));
    constexpr int kSearches = 300;
    std::atomic<int> found{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> searches;
    for (int i = 0; i < kSearches; ++i) {
        searches.emplace_back([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            found.fetch_add(FindWindowByTitle(title_) == dialog_ ? 1 : 0);
        });
    }
    const auto from = Clock::now();
    go.store(true);
    for (std::thread& search : searches) {
        search.join();
    }
    EXPECT_EQ(found.load(), kSearches);
    // One shared search waits for the silent endpoints, the next one does not.
    EXPECT_LT(Clock::now() - from, std::chrono::seconds(15));

    struct Seen {
        std::vector<KQHWND> windows;
    } seen;
    EnumProcessWindows(
        static_cast<uint32_t>(peer_->Pid()),
        [](KQHWND window, void* context) {
            static_cast<Seen*>(context)->windows.push_back(window);
            return true;
        },
        &seen);
    std::sort(seen.windows.begin(), seen.windows.end());
    std::vector<KQHWND> expected{dialog_, owner_};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen.windows, expected);
}

// The registry asks for a client's owner before every poll of a waiting call. The answer is
// kept with the query's connection, which the window's process shuts down when the window
// is destroyed (the watched flag of a query's reply) and the kernel closes when the process
// ends, so the kept answer holds exactly as long as the window lives.
TEST_F(WindowPeerTest, KeptAnswersHoldWhileTheWindowLivesAndEndWithIt) {
    const uint32_t pid = static_cast<uint32_t>(peer_->Pid());
    ASSERT_EQ(GetParentWindow(dialog_), owner_);
    ASSERT_EQ(GetParentWindow(owner_), nullptr);

    // A raw query, as a peer in another language makes it: the reply carries the flag.
    const int raw = ConnectRaw(dialog_);
    ASSERT_GE(raw, 0);
    const std::vector<uint8_t> query = Frame(3, dialog_, 0, 0, 0, 0);
    ASSERT_EQ(::send(raw, query.data(), query.size(), MSG_NOSIGNAL), 40);
    uint8_t reply[24];
    ASSERT_EQ(::recv(raw, reply, sizeof reply, MSG_WAITALL), 24);
    uint32_t status = 9, size = 0, flags = 0;
    std::memcpy(&status, &reply[4], 4);
    std::memcpy(&size, &reply[16], 4);
    std::memcpy(&flags, &reply[20], 4);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(flags, 1u);
    std::vector<uint8_t> description(size);
    ASSERT_EQ(::recv(raw, description.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));

    // A stopped process answers no query, but its windows live: the kept answers hold.
    ASSERT_EQ(::kill(peer_->Pid(), SIGSTOP), 0);
    EXPECT_EQ(GetParentWindow(dialog_), owner_);
    EXPECT_EQ(GetWindowProcessId(dialog_), pid);
    ASSERT_EQ(::kill(peer_->Pid(), SIGCONT), 0);

    // A window destroyed while its process lives is gone at once, and its queriers'
    // connections have ended. Its sender gets 0: the window that would answer is gone.
    EXPECT_EQ(SendOp(dialog_, self_, 'D'), 0);
    EXPECT_EQ(GetParentWindow(dialog_), nullptr);
    EXPECT_EQ(GetWindowProcessId(dialog_), 0u);
    EXPECT_EQ(GetWindowProcessId(owner_), pid);
    pollfd ended{raw, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20000), 1);
    uint8_t more = 0;
    EXPECT_EQ(::recv(raw, &more, 1, 0), 0);
    ::close(raw);

    // A killed process takes its windows with it at once.
    peer_->Kill();
    EXPECT_EQ(GetWindowProcessId(owner_), 0u);
    EXPECT_EQ(GetParentWindow(owner_), nullptr);
}

// Whether every thread of the process has stopped. A stop signal reaches the threads one
// after the other, and until the last one has stopped the process may still take a
// connection.
bool AllThreadsStopped(pid_t pid) {
    std::error_code error;
    size_t stopped = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto thread = static_cast<uint32_t>(std::stoul(it->path().filename().string()));
        if (kqtest::ProcessState(thread) != 'T') {
            return false;
        }
        ++stopped;
    }
    return !error && stopped > 0;
}

// The answer to a send is awaited without limit, also on a thread that owns no window (a
// mailbox's worker sends so): a procedure may take as long as it needs, here longer than
// the deadline within which a frame that has begun must be complete. The send begins once
// the peer has wholly stopped.
TEST_F(WindowPeerTest, ASendFromAThreadWithoutWindowsWaitsAsLongAsTheProcedure) {
    ASSERT_EQ(::kill(peer_->Pid(), SIGSTOP), 0);
    ASSERT_TRUE(kqtest::WaitUntil([&] { return AllThreadsStopped(peer_->Pid()); }, kGenerous));
    std::atomic<intptr_t> answer{-9};
    std::thread sender([&] { answer.store(SendOp(dialog_, self_, 'W')); });
    std::this_thread::sleep_for(kLimits.frameDeadline + std::chrono::seconds(2));
    EXPECT_EQ(answer.load(), -9) << "the send gave up";
    ASSERT_EQ(::kill(peer_->Pid(), SIGCONT), 0);
    sender.join();
    EXPECT_EQ(answer.load(), reinterpret_cast<intptr_t>(self_));
}

// Whether the other end has closed the connection (it has sent nothing else).
bool ClosedByPeer(int fd) {
    pollfd polled{fd, POLLIN, 0};
    uint8_t byte = 0;
    return ::poll(&polled, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(WindowPeerTest, IdleConnectionsAreClosedAndEachPeerIsCapped) {
    // 300 silent connections from this one process: the peer keeps at most 256 of them
    // and closes the rest at once, then closes the kept ones too, as none brings a frame.
    constexpr int kOpened = 300;
    std::vector<int> fds;
    for (int i = 0; i < kOpened; ++i) {
        const int fd = ConnectRaw(dialog_);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    auto closed = [&fds] {
        int count = 0;
        for (int fd : fds) {
            count += ClosedByPeer(fd) ? 1 : 0;
        }
        return count;
    };
    EXPECT_TRUE(kqtest::WaitUntil([&] { return closed() >= kOpened - 256; }, kGenerous));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return closed() == kOpened; }, std::chrono::seconds(60)))
        << closed() << " closed";
    for (int fd : fds) {
        ::close(fd);
    }
    // Once they are gone, the peer takes this process's connections again.
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 0);
    EXPECT_EQ(SendOp(dialog_, self_, 'C'), 1);
}

// Windows of this process: modal dialogs on a thread of their own, sends to a window of the
// calling thread, and destruction.
struct ModalLog {
    static inline std::vector<uint32_t> messages;
    static inline KQHWND window = nullptr;
    static intptr_t Proc(KQHWND self, uint32_t message, uintptr_t wParam, intptr_t) {
        messages.push_back(message);
        if (message == kWmInitDialog) {
            window = self;
            return 1;
        }
        if (message != kWmCommand) {
            return 0;
        }
        if (wParam == kIdOk) {
            DestroyWindow(self);
            PostQuitMessage(0);
            return 1;
        }
        if (wParam == 7) {
            // A send to a window of the same thread calls the procedure directly.
            return 100 + SendMessageSync(self, kWmCommand, 8, 0);
        }
        return static_cast<intptr_t>(wParam);
    }
};

TEST(WindowLocalTest, ModalDialogRunsItsProcedureOnItsOwnThread) {
    ASSERT_FALSE(kRuntimeDir.empty());
    std::atomic<intptr_t> code{-5};
    std::thread dialogThread(
        [&code] { code = RunModalDialog(CurrentModuleHandle(), 101, nullptr, &ModalLog::Proc); });
    const auto end = Clock::now() + kGenerous;
    KQHWND window = nullptr;
    while (window == nullptr && Clock::now() < end) {
        window = FindWindowByTitle("KQWebKernelServer");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageSync(window, kWmCommand, 7, 0), 108);
    EXPECT_EQ(GetWindowProcessId(window), static_cast<uint32_t>(::getpid()));
    // A procedure that destroys its window answers 0, as on Windows.
    EXPECT_EQ(SendMessageSync(window, kWmCommand, kIdOk, 0), 0);
    dialogThread.join();
    EXPECT_EQ(code.load(), 0);
    ASSERT_FALSE(ModalLog::messages.empty());
    EXPECT_EQ(ModalLog::messages.front(), kWmInitDialog);
    EXPECT_EQ(ModalLog::window, window);
    EXPECT_EQ(GetWindowProcessId(window), 0u);
    EXPECT_EQ(SendMessageSync(window, kWmCommand, 7, 0), 0);
    EXPECT_FALSE(DestroyWindow(window));
}

TEST(WindowLocalTest, DialogsNeedTheTemplateAndALiveOwner) {
    ASSERT_FALSE(kRuntimeDir.empty());
    EXPECT_EQ(CreateModelessDialog(CurrentModuleHandle(), 102, nullptr, &IgnoreAll), nullptr);
    EXPECT_EQ(CreateModelessDialog(nullptr, 101, nullptr, &IgnoreAll), nullptr);
    EXPECT_EQ(RunModalDialog(nullptr, 101, nullptr, &IgnoreAll), -1);
    KQHWND owner = CreateOwnerWindow(UniqueTitle("owner"));
    ASSERT_NE(owner, nullptr);
    KQHWND dialog = CreateModelessDialog(CurrentModuleHandle(), 101, owner, &IgnoreAll);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(GetParentWindow(dialog), owner);
    // Destroying the owner takes the dialog with it; a gone owner cannot own a new one.
    EXPECT_TRUE(DestroyWindow(owner));
    EXPECT_EQ(GetWindowProcessId(dialog), 0u);
    EXPECT_EQ(CreateModelessDialog(CurrentModuleHandle(), 101, owner, &IgnoreAll), nullptr);
}

TEST(WindowLocalTest, WindowsOfASecondLayerInThisProcessAreAskedNotDropped) {
    // A program that links the layer and also loads the shared library has two copies of
    // it, each with its own windows under this process's id. This stands in for the other
    // copy: an endpoint with this process's id that answers one query.
    ASSERT_FALSE(kRuntimeDir.empty());
    ASSERT_NE(CreateOwnerWindow(UniqueTitle("first")), nullptr); // the layer is ready
    const uint64_t handle = (static_cast<uint64_t>(::getpid()) << 32) | 0x5eed;
    KQHWND twin = reinterpret_cast<KQHWND>(static_cast<uintptr_t>(handle));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = EndpointPath(twin);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const std::string title = UniqueTitle("twin");
    std::thread answer([&] {
        pollfd waiting{listener, POLLIN, 0};
        const int fd = ::poll(&waiting, 1, 20000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
        uint8_t frame[40];
        if (fd >= 0 && ::recv(fd, frame, sizeof frame, MSG_WAITALL) == sizeof frame) {
            std::vector<uint8_t> reply(24 + 16 + title.size(), 0);
            const uint32_t size = static_cast<uint32_t>(16 + title.size());
            const uint32_t pid = static_cast<uint32_t>(::getpid());
            const uint64_t parent = 1;
            std::memcpy(&reply[0], "KQR1", 4);
            std::memcpy(&reply[16], &size, 4);
            std::memcpy(&reply[24], &pid, 4);
            std::memcpy(&reply[32], &parent, 8);
            std::memcpy(&reply[40], title.data(), title.size());
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    });
    EXPECT_EQ(GetParentWindow(twin), reinterpret_cast<KQHWND>(1));
    answer.join();
    ::close(listener);
    // Still listed until it stops answering; afterwards the refused name is removed.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(GetParentWindow(twin), nullptr);
    EXPECT_NE(::stat(path.c_str(), &info), 0);
}

std::atomic<int> gRefusedAccepts{0};

int AcceptWithoutDescriptors(int, int) {
    gRefusedAccepts.fetch_add(1);
    errno = EMFILE;
    return -1;
}

TEST(WindowLocalTest, AcceptRestsWhileDescriptorsRunOutAndResumesAfter) {
    KQLogCapture capture;
    const KQHWND window = CreateOwnerWindow(UniqueTitle("rest"));
    ASSERT_NE(window, nullptr);
    gRefusedAccepts.store(0);
    kqsys::SetSyscall(kqsys::kAccept,
                      reinterpret_cast<kqsys::AnyFunction>(&AcceptWithoutDescriptors));
    const int fd = ConnectRaw(window);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> query = Frame(3, window, 0, 0, 0, 0);
    ASSERT_EQ(::send(fd, query.data(), query.size(), MSG_NOSIGNAL), 40);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // A busy loop would have tried many thousand times and logged every time.
    const int tries = gRefusedAccepts.load();
    EXPECT_GE(tries, 1);
    EXPECT_LE(tries, 30);
    EXPECT_EQ(capture.CountPrefix("Window layer: accept4 failed, errno 24"), 1u);

    // Once descriptors are back, the waiting connection is taken and answered.
    kqsys::SetSyscall(kqsys::kAccept, nullptr);
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    uint8_t reply[24];
    EXPECT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 24);
    EXPECT_EQ(std::memcmp(reply, "KQR1", 4), 0);
    ::close(fd);
    DestroyWindow(window);
}

// Takes connections as the system does, but once one has been taken, the next call holds
// the I/O thread for a second beyond the limit within which a connection must bring its
// first frame, as a loaded host or a stopped process holds it.
std::atomic<int> gHoldState{0}; // 0 armed, 1 a connection taken, 2 holding, 3 done

int AcceptThenHold(int fd, int flags) {
    const int taken = ::accept4(fd, nullptr, nullptr, flags);
    if (taken >= 0) {
        int armed = 0;
        gHoldState.compare_exchange_strong(armed, 1);
    } else if (gHoldState.load() == 1) {
        const int error = errno;
        gHoldState.store(2);
        std::this_thread::sleep_for(kLimits.firstFrame + std::chrono::seconds(1));
        gHoldState.store(3);
        errno = error;
    }
    return taken;
}

// A frame that arrived in time is taken however long its receiver was kept from running
// afterwards: its lateness is judged by when it arrived, not by when the thread got to it.
TEST(WindowLocalTest, AFrameThatArrivedInTimeIsTakenAfterItsReceiverWasHeldUp) {
    const KQHWND window = CreateOwnerWindow(UniqueTitle("held"));
    ASSERT_NE(window, nullptr);
    gHoldState.store(0);
    kqsys::SetSyscall(kqsys::kAccept, reinterpret_cast<kqsys::AnyFunction>(&AcceptThenHold));
    const int fd = ConnectRaw(window);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(kqtest::WaitUntil([] { return gHoldState.load() >= 2; }, kGenerous));
    const std::vector<uint8_t> query = Frame(3, window, 0, 0, 0, 0);
    ASSERT_EQ(::send(fd, query.data(), query.size(), MSG_NOSIGNAL), 40);
    timeval timeout{40, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    uint8_t reply[24];
    EXPECT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 24) << "the query was given up";
    EXPECT_EQ(std::memcmp(reply, "KQR1", 4), 0);
    EXPECT_EQ(gHoldState.load(), 3);
    kqsys::SetSyscall(kqsys::kAccept, nullptr);
    ::close(fd);
    DestroyWindow(window);
}

size_t ThreadCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(WindowLocalTest, StopEndsTheLayersThreadAndItsWindowsAndUseStartsItAgain) {
    ASSERT_FALSE(kRuntimeDir.empty());
    const std::string title = UniqueTitle("stop");
    KQHWND before = CreateOwnerWindow(title);
    ASSERT_NE(before, nullptr);
    const size_t running = ThreadCount();

    StopWindowSystem();
    EXPECT_EQ(ThreadCount(), running - 1); // the I/O thread has been joined
    EXPECT_EQ(GetWindowProcessId(before), 0u);
    struct stat info {};
    EXPECT_NE(::stat(EndpointPath(before).c_str(), &info), 0);
    StopWindowSystem(); // a second stop changes nothing

    KQHWND after = CreateOwnerWindow(title);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(FindWindowByTitle(title), after);
    EXPECT_EQ(ThreadCount(), running);
    DestroyWindow(after);
}

// A namespace's windows live in the subfolder n-<name>, made and checked like the folder
// itself; the namespace changes only while the layer is stopped, since its searches and
// sends read the folder without a lock.
TEST(WindowLocalTest, NamespaceIsAFolderOfItsOwnChosenWhileTheLayerIsStopped) {
    ASSERT_FALSE(kRuntimeDir.empty());
    const std::string title = UniqueTitle("namespace");
    KQHWND plain = CreateOwnerWindow(title);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(SetWindowNamespace("site")) << "the layer runs";
    EXPECT_TRUE(SetWindowNamespace("")) << "no change";
    EXPECT_FALSE(SetWindowNamespace("a/b"));
    DestroyWindow(plain);

    StopWindowSystem();
    ASSERT_TRUE(SetWindowNamespace("site"));
    KQHWND spaced = CreateOwnerWindow(title);
    ASSERT_NE(spaced, nullptr);
    const std::string path = EndpointPath(spaced);
    const std::string inNamespace =
        path.substr(0, path.rfind('/')) + "/n-site" + path.substr(path.rfind('/'));
    struct stat info {};
    EXPECT_EQ(::stat(inNamespace.c_str(), &info), 0) << inNamespace;
    EXPECT_NE(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(FindWindowByTitle(title), spaced);
    DestroyWindow(spaced);

    // A namespace folder open to others is refused, as the folder itself would be.
    StopWindowSystem();
    const std::string open = kRuntimeDir + "/kqwindows/n-open";
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    ASSERT_TRUE(SetWindowNamespace("open"));
    EXPECT_EQ(CreateOwnerWindow(title), nullptr);
    ASSERT_TRUE(SetWindowNamespace(""));
    KQHWND again = CreateOwnerWindow(title);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(::stat(EndpointPath(again).c_str(), &info), 0);
    DestroyWindow(again);
}

// An endpoint is bound under its hidden name ("/." and the handle's name), the longest
// path the layer hands to the socket: the longest directory it takes leaves room for that
// name and its terminating zero in sockaddr_un; one byte more is refused with a reason.
TEST(WindowDirectoryTest, TakesTheLongestDirectoryItsEndpointsFitAndRefusesALongerOne) {
    ASSERT_FALSE(kRuntimeDir.empty());
    const std::string title = UniqueTitle("long");
    constexpr size_t kLongest = sizeof(sockaddr_un{}.sun_path) - 1 - std::strlen("/.w-") - 16;
    const struct {
        const char* space;
        size_t length;
        bool taken;
    } cases[] = {{"a", kLongest, true}, {"b", kLongest + 1, false}};
    for (const auto& c : cases) {
        const std::string tail = std::string("/kqwindows/n-") + c.space;
        const std::string base =
            kRuntimeDir + "/" + std::string(c.length - tail.size() - kRuntimeDir.size() - 1, 'd');
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ((base + tail).size(), c.length);
        StopWindowSystem();
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        ASSERT_TRUE(SetWindowNamespace(c.space));
        KQLogCapture log;
        KQHWND window = CreateOwnerWindow(title);
        EXPECT_EQ(window != nullptr, c.taken) << c.length;
        EXPECT_EQ(
            log.Count("Window layer: the endpoint directory " + base + tail + " is too long."),
            c.taken ? 0u : 1u)
            << c.length;
        if (window != nullptr) {
            EXPECT_EQ(FindWindowByTitle(title), window); // reached through its endpoint
            DestroyWindow(window);
        }
    }
    StopWindowSystem();
    ::setenv("XDG_RUNTIME_DIR", kRuntimeDir.c_str(), 1);
    ASSERT_TRUE(SetWindowNamespace(""));
}

TEST(WindowDirectoryTest, RefusesADirectoryOpenToOthers) {
    ASSERT_FALSE(kRuntimeDir.empty());
    struct Case {
        const char* name;
        mode_t mode; // 0: let the layer make the directory
        int exitCode;
    };
    const Case cases[] = {
        {"made by the layer", 0, 0},
        {"closed to others", 0700, 0},
        {"readable by others", 0755, 3},
        {"writable by the group", 0770, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string base = kRuntimeDir + "/case" + std::to_string(n++);
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        const std::string dir = base + "/kqwindows";
        if (c.mode != 0) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        }
        Peer probe({"probe", "probe"}, base.c_str());
        const int status = probe.ExitStatus();
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0) << c.name;
        if (c.exitCode == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0700u) << c.name;
        }
    }
    // A symbolic link in place of the directory is refused too.
    const std::string base = kRuntimeDir + "/link";
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(kRuntimeDir.c_str(), (base + "/kqwindows").c_str()), 0);
    Peer probe({"probe", "probe"}, base.c_str());
    const int status = probe.ExitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

} // namespace
