// What one KQDataDispatchDlg::SendData of 128 bytes to another process's dispatch window
// costs, beside a plain Unix-socket ping-pong of the same size in the same run.
//
//   BM_SendData128           SendData to a peer whose receive function deletes the message
//                            and returns. SendData is synchronous, so one iteration is one
//                            round trip: 128 bytes there, the window procedure's completion
//                            back.
//   BM_SendDataAnswered128   the same, but the peer answers from its receive function with
//                            a message of 133 bytes to this process's dispatch window before
//                            it returns, so one iteration is a request and its answer.
//   BM_UnixSocketPingPong128 the baseline: 128 bytes written to a forked child over a Unix
//                            stream socket pair and 128 bytes read back.
//
// The peers are tests/support/kq_dispatch_peer ("quiet" and "echo"). This file uses POSIX
// sockets directly only for the baseline; the product code reaches them through the
// window seam.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"

namespace {

constexpr uint32_t kSize = 128;

// The baseline's child: answers every 128 bytes with the same 128 bytes until the socket
// closes. Runs only read and write, so it is safe in a child forked from a threaded
// process.
int gSocket = -1;
pid_t gEchoChild = -1;

bool ReadAll(int fd, char* buffer, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, buffer, size);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* buffer, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, buffer, size);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool StartSocketEcho() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return false;
    }
    gEchoChild = fork();
    if (gEchoChild == 0) {
        close(pair[0]);
        char buffer[kSize];
        while (ReadAll(pair[1], buffer, kSize) && WriteAll(pair[1], buffer, kSize)) {
        }
        _exit(0);
    }
    close(pair[1]);
    gSocket = pair[0];
    return gEchoChild > 0;
}

void StopSocketEcho() {
    if (gSocket >= 0) {
        close(gSocket);
    }
    if (gEchoChild > 0) {
        waitpid(gEchoChild, nullptr, 0);
    }
}

std::atomic<int> gAnswers{0};
bool CountAnswer(const KQData* message) {
    delete message;
    gAnswers.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// A running kq_dispatch_peer and its window.
struct Peer {
    uint32_t pid = 0;
    kqplatform::ProcessHandle handle = kqplatform::kNoProcess;
    KQHWND window = nullptr;
};

Peer StartPeer(const std::string& mode) {
    Peer peer;
    const std::string title =
        "KQSendDataBench_" + std::to_string(kqbase::CurrentProcessId()) + "_" + mode;
    kqplatform::ProcessLaunch launch;
    launch.executable = std::string(KQ_TEST_BIN_DIR) + "/kq_dispatch_peer";
    launch.commandLine = launch.executable + " " + mode + " " + title;
    launch.arguments = {mode, title};
    peer.pid = kqplatform::LaunchProcess(launch, &peer.handle);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.pid != 0 && peer.window == nullptr && std::chrono::steady_clock::now() < end) {
        peer.window = kqplatform::FindWindowByTitle(title);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return peer;
}

void StopPeer(const Peer& peer) {
    if (peer.handle != kqplatform::kNoProcess) {
        kqplatform::TerminateProcess(peer.handle, 0);
        kqplatform::CloseProcessHandle(peer.handle);
    }
}

KQDataDispatchDlg* gOwn = nullptr;
Peer gQuiet;
Peer gEcho;

void SendTo(benchmark::State& state, KQHWND target, bool answered) {
    if (gOwn == nullptr || gOwn->HWnd() == nullptr || target == nullptr) {
        state.SkipWithError("the dispatch windows could not be opened");
        return;
    }
    std::vector<uint8_t> body(kSize, 0x5A);
    KQData message(gOwn->HWnd(), kSize, body.data());
    message.targetWnd = target;
    gAnswers = 0;
    for (auto _ : state) {
        KQDataDispatchDlg::SendData(gOwn->HWnd(), &message, false);
    }
    if (answered && gAnswers.load() != static_cast<int>(state.iterations())) {
        state.SkipWithError("an answer did not arrive before SendData returned");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_SendData128(benchmark::State& state) {
    SendTo(state, gQuiet.window, false);
}
void BM_SendDataAnswered128(benchmark::State& state) {
    SendTo(state, gEcho.window, true);
}

void BM_UnixSocketPingPong128(benchmark::State& state) {
    if (gSocket < 0) {
        state.SkipWithError("the socket pair could not be made");
        return;
    }
    char buffer[kSize] = {};
    for (auto _ : state) {
        if (!WriteAll(gSocket, buffer, kSize) || !ReadAll(gSocket, buffer, kSize)) {
            state.SkipWithError("the echo child is gone");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_UnixSocketPingPong128)->UseRealTime();
BENCHMARK(BM_SendData128)->UseRealTime();
BENCHMARK(BM_SendDataAnswered128)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The baseline's child is forked before this process starts any thread.
    const bool socketReady = StartSocketEcho();
    if (!socketReady) {
        std::fprintf(stderr, "socket pair failed\n");
    }
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    gOwn = new KQDataDispatchDlg("KQSendDataBench_" + std::to_string(kqbase::CurrentProcessId()),
                                 &CountAnswer);
    gOwn->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr);
    gQuiet = StartPeer("quiet");
    gEcho = StartPeer("echo");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    StopPeer(gQuiet);
    StopPeer(gEcho);
    StopSocketEcho();
    return 0;
}
