// The two figures of the library's path that matter most, timed by plain loops, so that
// the same program runs on Linux and on Windows (where Google Benchmark is not built):
//
//   call         KQWeb_CreateSolidBox through the real library, loaded as a back end loads
//                it, against the real kernel client, which answers at once. The request
//                cycle polls every 60 ms, so 60 ms is the floor of every call.
//   senddata128  KQDataDispatchDlg::SendData of 128 bytes to another process's dispatch
//                window (tests/support/kq_dispatch_peer "quiet"), one synchronous round
//                trip: the bytes there, the window procedure's completion back.
//
//   KQPlainLoopBench [<calls> [<sends>]]     (default 100 calls, 5000 sends)
//
// Prints one line per figure with the median, the 99th percentile and the minimum, and
// whether the call's median lies within 1 ms of 60 ms. Exits 1 when something could not
// be measured.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"
#include "support/KQLibraryHost.h"
#include "support/KQTestProcesses.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1))];
}

void Print(const char* name, const char* unit, const std::vector<double>& samples) {
    std::printf("%-12s n=%zu median=%.3f %s p99=%.3f %s min=%.3f %s\n", name, samples.size(),
                Percentile(samples, 0.5), unit, Percentile(samples, 0.99), unit,
                Percentile(samples, 0.0), unit);
}

bool TimeCalls(int count) {
    kqtest::KQLibraryHost host("bench_plain");
    std::string error;
    if (!host.Load(error)) {
        std::fprintf(stderr, "cannot load the library: %s\n", error.c_str());
        return false;
    }
    const int32_t channel = kqtest::TestChannel(0);
    if (!host.StartModeler(channel, channel, 0)) {
        std::fprintf(stderr, "the kernel client did not start\n");
        return false;
    }
    // The box's corner, then the ends of its three edges.
    static const double corner[3] = {0, 0, 0};
    static const double edgeX[3] = {1, 0, 0};
    static const double edgeY[3] = {0, 2, 0};
    static const double edgeZ[3] = {0, 0, 3};
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const int64_t body = host.CreateSolidBox(channel, channel, corner, edgeX, edgeY, edgeZ);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (body == 0) {
            std::fprintf(stderr, "call %d failed\n", i);
            return false;
        }
    }
    host.StopModeler(channel, channel, 0);
    Print("call", "ms", samples);
    const double median = Percentile(samples, 0.5);
    std::printf("call target (median within 1 ms of 60 ms): %s\n",
                median >= 59.0 && median <= 61.0 ? "met" : "missed");
    return true;
}

bool DeleteMessage(const KQData* message) {
    delete message;
    return true;
}

bool TimeSends(int count) {
    const std::string title =
        "KQPlainLoopBench_" + std::to_string(kqbase::CurrentProcessId()) + "_quiet";
    kqplatform::ProcessLaunch launch;
    launch.executable = kqtest::ProgramPath("kq_dispatch_peer").string();
    launch.commandLine = launch.executable + " quiet " + title;
    launch.arguments = {"quiet", title};
    kqplatform::ProcessHandle peer = kqplatform::kNoProcess;
    if (kqplatform::LaunchProcess(launch, &peer) == 0) {
        std::fprintf(stderr, "the peer did not start\n");
        return false;
    }
    KQHWND target = nullptr;
    kqtest::WaitUntil([&] { return (target = kqplatform::FindWindowByTitle(title)) != nullptr; },
                      std::chrono::seconds(30));
    KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
    KQDataDispatchDlg own(title + "_own", &DeleteMessage);
    bool measured = false;
    if (target != nullptr && own.CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr)) {
        std::vector<uint8_t> bytes(128, 0x5A);
        KQData message(own.HWnd(), static_cast<uint32_t>(bytes.size()), bytes.data());
        message.targetWnd = target;
        std::vector<double> samples;
        samples.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            KQDataDispatchDlg::SendData(own.HWnd(), &message, false);
            samples.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        Print("senddata128", "us", samples);
        measured = true;
    } else {
        std::fprintf(stderr, "the dispatch windows could not be opened\n");
    }
    kqplatform::TerminateProcess(peer, 0);
    kqplatform::CloseProcessHandle(peer);
    return measured;
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int sends = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
    const bool sent = TimeSends(sends);
    const bool called = TimeCalls(calls);
    std::fflush(stdout);
    return sent && called ? 0 : 1;
}
