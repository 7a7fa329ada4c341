// A thousand channels in one host, as a web back end runs them: the real shared library
// and the real kernel client program, 1000 channels started at once (one calling thread
// each), each making 10 calls after its start, in a host held to 2 cores with the common
// soft limit of 1,024 open descriptors. The program sets both itself before it loads the
// library (as `taskset -c <two cores>` and `prlimit --nofile=1024:<hard>` would), so one
// run of it gives every figure:
//
//   started, answered        channels whose start was answered, calls answered (of 10 each)
//   s_last_first_answer      seconds from the start of all channels to the last first answer
//   s_all_calls              seconds until every channel had made all its calls
//   host_fds, fds_per_channel  the host's open descriptors with every client idle, and their
//                            growth per channel
//   KiB_per_record           the host's resident memory per idle channel
//   client_KiB_rss, client_KiB_pss, client_KiB_rss_max   an idle client process's memory
//   cpu_pct_waiting, cpu_pct_bare_sleep   the host's CPU (per cent of one core) while a call
//                            of every channel waits on its client (stopped with SIGSTOP
//                            meanwhile), beside as many bare threads sleeping 60 ms in a
//                            loop in the same run, and their ratio
//   s_unload                 seconds the unload took with every client running
//   log_files                files in the logs folder afterwards
//   left_behind              client processes still there after the unload
//
// Each size runs with the reference kernel client (geometry:0); the 1000 channels run once
// more with the geometry client (geometry:1), whose every start loads Open CASCADE.
//
// Targets: 1000 of 1000 started and 10000 of 10000 answered, all started within 60 s, at
// most 64 KiB per idle record in the host and 6 MiB per client process, and the unload of
// 1000 running clients within a few seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "KQBenchBox.h"
#include "KQCpuShare.h"
#include "KQProcStatus.h"
#include "support/KQTestSystem.h"

namespace {

using kqbench::BareSleepPercent;
using kqbench::CpuPercentOver;
using kqbench::FieldKiB;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Holds the process to the first two cores it may use; answers how many it has then.
int HoldToTwoCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 0;
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof two, &two);
    return taken;
}

void BM_ThousandChannels(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int calls = static_cast<int>(state.range(1));
    // 0: the reference kernel client (in-memory model); 1: the geometry client, which
    // loads Open CASCADE at every start.
    const bool geometry = state.range(2) != 0;
    const auto window = std::chrono::seconds(15);
    state.counters["cpus"] = HoldToTwoCores();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    state.counters["soft_limit_at_start"] = static_cast<double>(limit.rlim_cur);

    std::vector<uint32_t> pids(channels, 0);
    for (auto _ : state) {
        kqtest::KQLibraryHost host("bench_thousand", false);
        const fs::path client = kqtest::ClientProgramOfKind(geometry);
        if (client.empty()) {
            state.SkipWithError("this build has no such kernel client");
            return;
        }
        std::error_code copied;
        fs::copy_file(client, host.Folder() / "KQWebKernelClient.exe", copied);
        std::string error;
        if (!host.Load(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const fs::path logs = host.Folder() / "logs";
        const double residentBefore = FieldKiB("self", "status", "VmRSS:");
        const size_t fdsBefore = kqtest::OpenDescriptorCount();

        // Every channel starts at the same moment.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> started{0};
        std::atomic<int> answered{0};
        std::vector<double> firstAnswer(channels, 0);
        std::vector<double> lastAnswer(channels, 0);
        Clock::time_point begin;
        std::vector<std::thread> threads;
        threads.reserve(channels);
        for (int i = 0; i < channels; ++i) {
            threads.emplace_back([&, i] {
                const int32_t channel = kqtest::TestChannel(0) + i;
                ready.fetch_add(1);
                while (!go.load()) {
                    std::this_thread::yield();
                }
                if (host.StartModeler(channel, channel, 0)) {
                    started.fetch_add(1);
                }
                firstAnswer[i] = std::chrono::duration<double>(Clock::now() - begin).count();
                for (int call = 0; call < calls; ++call) {
                    if (kqbench::CreateBox(host, channel) > 0) {
                        answered.fetch_add(1);
                    }
                }
                lastAnswer[i] = std::chrono::duration<double>(Clock::now() - begin).count();
            });
        }
        while (ready.load() < channels) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        begin = Clock::now();
        go.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
        state.counters["started"] = started.load();
        state.counters["answered"] = answered.load();
        state.counters["s_last_first_answer"] =
            *std::max_element(firstAnswer.begin(), firstAnswer.end());
        state.counters["s_all_calls"] = *std::max_element(lastAnswer.begin(), lastAnswer.end());

        // Every client idle: the host's descriptors and memory, the clients' memory.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const size_t fds = kqtest::OpenDescriptorCount();
        state.counters["host_fds"] = static_cast<double>(fds);
        state.counters["fds_per_channel"] = double(fds - fdsBefore) / channels;
        state.counters["KiB_per_record"] =
            (FieldKiB("self", "status", "VmRSS:") - residentBefore) / channels;
        double rss = 0, pss = 0, rssMax = 0;
        int measured = 0;
        // The clients' ids as the library logged them at their launch (a search through
        // a thousand windows for each would cost more than the whole run).
        for (const std::string& line : host.LinesStartingWith("Client ")) {
            int channel = 0;
            unsigned pid = 0;
            if (std::sscanf(line.c_str(), "Client %d ( PID = %u ) is new-started.", &channel,
                            &pid) == 2) {
                const int i = channel - kqtest::TestChannel(0);
                if (i >= 0 && i < channels) {
                    pids[i] = pid;
                }
            }
        }
        for (int i = 0; i < channels; ++i) {
            if (pids[i] == 0) {
                continue;
            }
            const std::string process = std::to_string(pids[i]);
            const double one = FieldKiB(process, "status", "VmRSS:");
            rss += one;
            rssMax = std::max(rssMax, one);
            pss += FieldKiB(process, "smaps_rollup", "Pss:");
            ++measured;
        }
        state.counters["client_KiB_rss"] = measured > 0 ? rss / measured : 0;
        state.counters["client_KiB_pss"] = measured > 0 ? pss / measured : 0;
        state.counters["client_KiB_rss_max"] = rssMax;

        // A call of every channel waits: the clients are stopped while the calls go in,
        // and let go on once the host's CPU over the window has been measured.
        for (uint32_t pid : pids) {
            if (pid != 0) {
                ::kill(static_cast<pid_t>(pid), SIGSTOP);
            }
        }
        std::atomic<int> waitingEnded{0};
        for (int i = 0; i < channels; ++i) {
            threads.emplace_back([&, i] {
                kqbench::CreateBox(host, kqtest::TestChannel(0) + i);
                waitingEnded.fetch_add(1);
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double waiting = CpuPercentOver(window);
        state.counters["waiting_calls"] = channels - waitingEnded.load();
        state.counters["cpu_pct_waiting"] = waiting;
        for (uint32_t pid : pids) {
            if (pid != 0) {
                ::kill(static_cast<pid_t>(pid), SIGCONT);
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
        const double bare = BareSleepPercent(channels, window);
        state.counters["cpu_pct_bare_sleep"] = bare;
        state.counters["cpu_ratio_waiting_to_bare"] = bare > 0 ? waiting / bare : 0;

        const Clock::time_point unloadBegin = Clock::now();
        host.Unload();
        state.counters["s_unload"] =
            std::chrono::duration<double>(Clock::now() - unloadBegin).count();
        int files = 0;
        std::error_code ignored;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(logs, ignored)) {
            ++files;
        }
        state.counters["log_files"] = files;
    }
    kqtest::WaitUntil(
        [&] {
            return std::none_of(pids.begin(), pids.end(),
                                [](uint32_t pid) { return pid != 0 && kqtest::ProcessRuns(pid); });
        },
        std::chrono::seconds(60));
    state.counters["left_behind"] =
        static_cast<double>(std::count_if(pids.begin(), pids.end(), [](uint32_t pid) {
            return pid != 0 && kqtest::ProcessRuns(pid);
        }));
}
BENCHMARK(BM_ThousandChannels)
    ->Args({100, 10, 0})
    ->Args({1000, 10, 0})
    ->Args({1000, 10, 1})
    ->ArgNames({"channels", "calls", "geometry"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
