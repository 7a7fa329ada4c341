// Many channels at once through the real shared library: 256 channels, each with its own
// real kernel client process and one calling thread that makes KQWeb_CreateSolidBox calls
// back to back for 30 seconds.
//
// Every call waits at least one 60 ms poll, so the ideal is 256 x 1000 / 60 calls per
// second; the counters give the calls per second, their share of the ideal, and the CPU
// time this process (the library's threads and the calling threads inside it) used, in
// per cent of one core per 100 waiting calls. The clients are started ahead of the
// library, as a former instance would have left them, so that the run measures the calls
// and not 256 launches one after another.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "KQBenchBox.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ManyChannels(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto duration = std::chrono::seconds(state.range(1));
    kqtest::KQLibraryHost host("bench_channels");
    std::string error;
    if (!host.Load(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The channel numbers of this process (each test process owns 2000 from TestChannel(0)).
    auto channelOf = [](int i) { return kqtest::TestChannel(0) + i; };
    std::vector<uint32_t> pids;
    for (int i = 0; i < channels; ++i) {
        pids.push_back(kqtest::StartProgram(
            "KQWebKernelClient.exe", {"title=" + kqtest::ClientTitle(channelOf(i)), "dir=."}));
    }
    for (int i = 0; i < channels; ++i) {
        if (!kqtest::WaitUntil([&] { return kqtest::ClientWindowPid(channelOf(i)) == pids[i]; },
                               std::chrono::seconds(60)) ||
            !host.StartModeler(channelOf(i), channelOf(i), 0)) {
            state.SkipWithError("a kernel client did not come up");
            return;
        }
    }

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<long> calls{0};
        std::atomic<long> failures{0};
        std::vector<std::thread> threads;
        const std::clock_t cpuStart = std::clock();
        const auto start = Clock::now();
        for (int i = 0; i < channels; ++i) {
            threads.emplace_back([&, i] {
                const int32_t channel = channelOf(i);
                while (!stop.load(std::memory_order_relaxed)) {
                    if (kqbench::CreateBox(host, channel) != 0) {
                        calls.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        failures.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            });
        }
        std::this_thread::sleep_for(duration);
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const double ideal = channels * 1000.0 / 60.0;
        const double perSecond = calls.load() / seconds;
        state.counters["calls_per_s"] = perSecond;
        state.counters["of_ideal_pct"] = 100.0 * perSecond / ideal;
        state.counters["failures"] = static_cast<double>(failures.load());
        state.counters["cpu_pct_one_core"] = 100.0 * cpuSeconds / seconds;
        state.counters["cpu_pct_per_100_waiting"] = 100.0 * cpuSeconds / seconds * 100.0 / channels;
    }
}
BENCHMARK(BM_ManyChannels)
    ->Args({256, 30})
    ->ArgNames({"channels", "seconds"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
