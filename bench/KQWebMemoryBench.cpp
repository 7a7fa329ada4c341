// Resident memory of the system's idle parts, through the real shared library.
//
//   BM_RecordMemory       the growth of this process's resident memory per client record
//                         the library keeps: 200 channels get a record each (their client
//                         program is left out, so the launches fail at once and the
//                         records stay, each with its mailboxes and its sending thread).
//   BM_IdleClientMemory   the resident memory of one idle reference kernel client process,
//                         after its first answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/support/KQLibraryHost.h"
#include "KQProcStatus.h"

namespace {

using kqbench::ResidentKiB;

void BM_RecordMemory(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    for (auto _ : state) {
        kqtest::KQLibraryHost host("bench_records", /*withClient=*/false);
        std::string error;
        if (!host.Load(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // One record first, so that what every process pays once (the server window, its
        // threads, the logger) is not counted per record.
        host.StartModeler(kqtest::TestChannel(0), kqtest::TestChannel(0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double before = ResidentKiB("self");
        for (int i = 1; i <= records; ++i) {
            const int32_t channel = kqtest::TestChannel(0) + i;
            host.StartModeler(channel, channel, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double after = ResidentKiB("self");
        state.counters["KiB_per_record"] = (after - before) / records;
    }
}
BENCHMARK(BM_RecordMemory)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleClientMemory(benchmark::State& state) {
    for (auto _ : state) {
        kqtest::KQLibraryHost host("bench_client");
        std::string error;
        if (!host.Load(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const int32_t channel = kqtest::TestChannel(0) + 500;
        if (!host.StartModeler(channel, channel, 0)) {
            state.SkipWithError("the kernel client did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const uint32_t pid = kqtest::ClientWindowPid(channel);
        state.counters["client_KiB"] = ResidentKiB(std::to_string(pid));
    }
}
BENCHMARK(BM_IdleClientMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
