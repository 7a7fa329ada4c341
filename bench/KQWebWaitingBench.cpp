// What waiting costs the library: N KQWeb_CreateSolidBox calls through the real shared
// library, each on a channel of its own whose client takes the request and never answers,
// so that every call sits in its request cycle (a wake-up every 60 ms, the record's access
// time, a look into the in-mailbox, the test that the client window is still alive).
//
// The clients (kq_e2e_client in its silent mode) are started ahead of the library, as a
// former instance would have left them, and the library adopts them on the first call.
// The measured window begins once every call has stepped in and settled into its wait;
// the launches and the adoption are left out. The counters give the CPU time this process
// (the library's own threads and the waiting calling threads inside it) used over the
// window, in per cent of one core and per cent of one core per 100 waiting calls, and how
// many calls were still waiting at its end. Afterwards the clients are killed, which ends
// every waiting call within one poll, the library is unloaded with no call inside it, and
// the counter left_behind gives the helper processes still present after that.
//
// BM_BareSleep, run in the same program, is the baseline: as many bare threads sleeping
// 60 ms in a loop. The target is at most 1.3 times its CPU at 100 and at 1000 waiting
// calls; compare cpu_pct_per_100_waiting with cpu_pct_per_100_threads of the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KQBenchBox.h"
#include "KQCpuShare.h"

namespace {

// The channel numbers of this process (each test process owns 2000 from TestChannel(0)).
int32_t ChannelOf(int i) {
    return kqtest::TestChannel(0) + i;
}

// Kills the clients, so that the calls waiting on them end, and joins the calling threads.
void EndCalls(const std::vector<uint32_t>& pids, std::vector<std::thread>& threads) {
    for (uint32_t pid : pids) {
        if (pid != 0) {
            kqtest::KillProgram(pid);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    threads.clear();
}

void BM_WaitingCalls(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    const auto window = std::chrono::seconds(state.range(1));
    std::vector<uint32_t> pids;
    std::vector<std::thread> threads;
    {
        // Without a kernel client program of its own the library can only adopt the
        // silent clients: a call on a channel whose client it could not adopt fails at
        // once instead of being answered by a real client.
        kqtest::KQLibraryHost host("bench_waiting", false);
        std::string error;
        if (!host.Load(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        for (int i = 0; i < calls; ++i) {
            pids.push_back(kqtest::StartProgram(
                "kq_e2e_client", {"title=" + kqtest::ClientTitle(ChannelOf(i)), "mode=silent"}));
        }
        bool up = true;
        for (int i = 0; i < calls && up; ++i) {
            up = pids[i] != 0 &&
                 kqtest::WaitUntil([&] { return kqtest::ClientWindowPid(ChannelOf(i)) == pids[i]; },
                                   std::chrono::seconds(60));
        }
        if (!up) {
            EndCalls(pids, threads);
            state.SkipWithError("a silent client did not come up");
            return;
        }

        std::atomic<int> ended{0};
        for (int i = 0; i < calls; ++i) {
            threads.emplace_back([&, i] {
                const int32_t channel = ChannelOf(i);
                kqbench::CreateBox(host, channel);
                ended.fetch_add(1);
            });
        }
        const bool allIn = kqtest::WaitUntil(
            [&] {
                return host.LinesStartingWith("Step in: API_CreateSolidBox").size() >=
                       static_cast<size_t>(calls);
            },
            std::chrono::seconds(600));
        if (!allIn) {
            EndCalls(pids, threads);
            state.SkipWithError("not every call stepped in");
            return;
        }
        // Each call sends its request after stepping in; a second later all are waiting.
        std::this_thread::sleep_for(std::chrono::seconds(1));

        for (auto _ : state) {
            const double percent = kqbench::CpuPercentOver(window);
            const int waiting = calls - ended.load();
            state.counters["waiting"] = waiting;
            state.counters["cpu_pct_one_core"] = percent;
            state.counters["cpu_pct_per_100_waiting"] =
                waiting > 0 ? percent * 100.0 / waiting : 0.0;
        }

        EndCalls(pids, threads);
        host.Unload();
    }
    const bool allGone = kqtest::WaitUntil(
        [&] {
            for (uint32_t pid : pids) {
                if (kqtest::ProcessState(pid) != 0) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(30));
    int leftBehind = 0;
    if (!allGone) {
        for (uint32_t pid : pids) {
            leftBehind += kqtest::ProcessState(pid) != 0 ? 1 : 0;
        }
    }
    state.counters["left_behind"] = leftBehind;
}
// No call at all gives what the loaded library costs by itself (its timer and threads).
BENCHMARK(BM_WaitingCalls)
    ->Args({0, 15})
    ->Args({100, 15})
    ->Args({1000, 15})
    ->ArgNames({"calls", "seconds"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The baseline of the same run: N bare threads that sleep 60 ms in a loop on the monotonic
// clock and do nothing else. The waiting calls' target is at most 1.3 times its CPU for the
// same number of threads.
void BM_BareSleep(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto window = std::chrono::seconds(state.range(1));
    const kqbench::BareSleepers sleepers(threads);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        const double percent = kqbench::CpuPercentOver(window);
        state.counters["cpu_pct_one_core"] = percent;
        state.counters["cpu_pct_per_100_threads"] = percent * 100.0 / threads;
    }
}
BENCHMARK(BM_BareSleep)
    ->Args({100, 15})
    ->Args({1000, 15})
    ->ArgNames({"threads", "seconds"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
