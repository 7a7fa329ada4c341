// What one KQWeb_ call costs through the real shared library, loaded as a back end loads
// it, with the real kernel client program answering at once.
//
//   BM_CallLatency       KQWeb_CreateSolidBox on a channel whose client runs already. The
//                        request cycle polls every 60 ms, so 60 ms is the floor of every
//                        call; the counters give the median and the 99th percentile.
//   BM_FirstAnswer       KQWeb_StartModeler on a new channel each time: the launch of the
//                        client process, the window search (first look 200 ms after the
//                        launch) and the first answer.
//   BM_StopStartCycles   KQWeb_StopModeler and at once KQWeb_StartModeler on one channel,
//                        over and over (a user reloading the page): cycles per second, and
//                        the host's open descriptors before the first cycle and after the
//                        last, once they have settled. Target: the same count after as
//                        before, within a few.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "KQBenchBox.h"
#include "support/KQTestSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

kqtest::KQLibraryHost& Host() {
    static kqtest::KQLibraryHost* host = [] {
        auto* made = new kqtest::KQLibraryHost("bench_call");
        std::string error;
        if (!made->Load(error)) {
            std::fprintf(stderr, "cannot load the library: %s\n", error.c_str());
            std::exit(1);
        }
        return made;
    }();
    return *host;
}

double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(fraction * (samples.size() - 1))];
}

void Report(benchmark::State& state, const std::vector<double>& samplesMs) {
    state.counters["median_ms"] = Percentile(samplesMs, 0.5);
    state.counters["p99_ms"] = Percentile(samplesMs, 0.99);
    state.counters["min_ms"] = Percentile(samplesMs, 0.0);
}

void BM_CallLatency(benchmark::State& state) {
    kqtest::KQLibraryHost& host = Host();
    const int32_t channel = kqtest::TestChannel(0);
    if (!host.StartModeler(channel, channel, 0)) {
        state.SkipWithError("the kernel client did not start");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int64_t body = kqbench::CreateBox(host, channel);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (body == 0) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    Report(state, samples);
}
BENCHMARK(BM_CallLatency)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstAnswer(benchmark::State& state) {
    kqtest::KQLibraryHost& host = Host();
    int index = 1;
    std::vector<double> samples;
    for (auto _ : state) {
        const int32_t channel = kqtest::TestChannel(index++);
        const auto start = Clock::now();
        const bool started = host.StartModeler(channel, channel, 0);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!started) {
            state.SkipWithError("a client did not start");
            break;
        }
        state.PauseTiming();
        host.StopModeler(channel, channel, 0);
        state.ResumeTiming();
    }
    Report(state, samples);
}
BENCHMARK(BM_FirstAnswer)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host's open descriptors once the count has stopped changing: a client that has just
// ended may leave a connection or two that the host closes when it sees their end.
double SettledDescriptors() {
    auto count = [] { return kqtest::OpenDescriptorCount(); };
    size_t settled = count();
    for (int look = 0; look < 60; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t now = count();
        if (now == settled) {
            break;
        }
        settled = now;
    }
    return static_cast<double>(settled);
}

void BM_StopStartCycles(benchmark::State& state) {
    kqtest::KQLibraryHost& host = Host();
    const int32_t channel = kqtest::TestChannel(40);
    if (!host.StartModeler(channel, channel, 0)) {
        state.SkipWithError("the kernel client did not start");
        return;
    }
    state.counters["fds_before"] = SettledDescriptors();
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!host.StopModeler(channel, channel, 0) || !host.StartModeler(channel, channel, 0)) {
            state.SkipWithError("a cycle failed");
            break;
        }
    }
    state.counters["cycles_per_s"] = static_cast<double>(state.iterations()) /
                                     std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["fds_after"] = SettledDescriptors();
    host.StopModeler(channel, channel, 0);
}
BENCHMARK(BM_StopStartCycles)->Iterations(250)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
