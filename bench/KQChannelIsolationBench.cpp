// One channel's trouble and the other channels' calls, through the real shared library and
// the real kernel client: 16 channels keep calling KQWeb_CreateSolidBox back to back while
// one channel meets a launch, a relaunch, a stopped client, silent endpoints, a peer that
// trickles a frame, a close command sent to the server window, a removed window folder or a
// stop and start. Each row gives its figures (counters ending in _ms or a count) beside the
// expected bound (the same name ending in _want).
//
// Linux only (it stops processes and removes the window folder). Needs the test helpers
// (tests/support/kq_hostile_peer), built with the tests. Every row runs in a window folder
// of its own, so it never meets another process's windows.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/support/KQCallLoad.h"
#include "../tests/support/KQLibraryHost.h"
#include "../tests/support/KQPrivateWindowDir.h"
#include "../tests/support/KQTestProcesses.h"
#include "../tests/support/KQTrouble.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kqtest::KQCallLoad;

// The calling channels are TestChannel(0) to TestChannel(15). Rows that need a channel outside the
// load number it from kCalling or from 40 up, so a value above 40 would make those rows trouble a
// calling channel.
constexpr int kCalling = 16;

double Ms(std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

// A loaded library with kCalling channels started (their clients launched by it) and
// calling, channels numbered from `first`.
struct Scene {
    explicit Scene(const char* name) : host(name) {}
    // Every false return has already marked the row as skipped, so the row only has to return. The
    // new channel block is taken before the first TestChannel call, and the load is made last,
    // once all its channels run.
    bool Up(benchmark::State& state) {
        kqtest::NextChannelBlock();
        std::string error;
        if (!host.Load(error)) {
            state.SkipWithError(error.c_str());
            return false;
        }
        std::vector<int32_t> channels;
        for (int i = 0; i < kCalling; ++i) {
            channels.push_back(kqtest::TestChannel(i));
        }
        if (!StartAll(channels)) {
            state.SkipWithError("the calling channels did not start");
            return false;
        }
        load = std::make_unique<KQCallLoad>(host, channels);
        load->Start();
        // Half a second of undisturbed calls, so that the load is under way before the row makes
        // its trouble.
        std::this_thread::sleep_for(500ms);
        return true;
    }
    // Starts the channels at once, one thread each; true when every start answered.
    bool StartAll(const std::vector<int32_t>& channels, std::vector<double>* took = nullptr) {
        std::vector<std::thread> threads;
        // Sized before the threads start: each thread writes only its own element, so no lock is
        // needed. Appending from the threads would be a race.
        std::vector<double> times(channels.size(), 0);
        std::atomic<int> ok{0};
        for (size_t i = 0; i < channels.size(); ++i) {
            // The index is captured by value because the loop goes on changing it. The rest is
            // captured by reference, which holds because all threads are joined before this method
            // returns.
            threads.emplace_back([&, i] {
                const auto begin = Clock::now();
                // The clock is read inside the thread, so a start's time leaves out the creation
                // of the threads.
                ok += host.StartModeler(channels[i], channels[i], 0) ? 1 : 0;
                times[i] = Ms(Clock::now() - begin);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Copied only after the joins, and also when a start failed, so the times then include the
        // failed starts.
        if (took != nullptr) {
            *took = times;
        }
        return ok == static_cast<int>(channels.size());
    }
    // The others' figures over [from, to].
    void Report(benchmark::State& state, Clock::time_point from, Clock::time_point to) {
        // Calls that are still stuck after a minute count with the time they have taken.
        const bool past = load->AllPast(to, 60s);
        const auto calls = load->During(from, to);
        // The larger of the two counts: if the longest call of the window took 40 ms and one still
        // stuck has been running for 9000 ms, the figure is 9000.
        state.counters["others_max_ms"] =
            Ms(std::max(KQCallLoad::Longest(calls), past ? 0ms : load->LongestRunning(to)));
        state.counters["others_stuck"] = past ? 0 : 1;
        // Taken from During's calls alone. The time of a stuck call is added only to the maximum
        // above, so read this figure together with others_stuck.
        state.counters["others_p99_ms"] = Ms(KQCallLoad::Percentile(calls, 0.99));
        state.counters["others_failed"] = static_cast<double>(KQCallLoad::Failures(calls));
        state.counters["others_p99_want"] = 125;
    }
    // The load is stopped while the host it was made from still exists. It is null when Up failed
    // before making it.
    ~Scene() {
        if (load) {
            load->Stop();
        }
    }
    // Declared before the load, because members are destroyed in reverse order and the load has to
    // go before the library it was given.
    kqtest::KQLibraryHost host;
    std::unique_ptr<KQCallLoad> load;
};

// Starts 32 more channels at once and reports the slowest of those starts beside the figures of
// the 16 that keep calling.
void BM_NewChannelsWhileOthersCall(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_new");
        if (!scene.Up(state)) {
            return;
        }
        std::vector<int32_t> fresh;
        // Numbers 16 to 47, directly after the calling channels.
        for (int i = 0; i < 32; ++i) {
            fresh.push_back(kqtest::TestChannel(kCalling + i));
        }
        std::vector<double> took;
        const auto from = Clock::now();
        const bool all = scene.StartAll(fresh, &took);
        // Read before Report, which may wait up to a minute for stuck calls. That wait must not
        // widen the window.
        const auto to = Clock::now();
        scene.Report(state, from, to);
        double longest = 0;
        for (double t : took) {
            longest = std::max(longest, t);
        }
        state.counters["new_max_ms"] = longest;
        state.counters["new_max_want"] = 1500;
        // A flag, not a count: it is 1 whether one start failed or all 32 did.
        state.counters["new_failed"] = all ? 0 : 1;
    }
}

void BM_RelaunchAKilledClient(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_relaunch");
        if (!scene.Up(state)) {
            return;
        }
        const int32_t channel = kqtest::TestChannel(40);
        // The first start gives the channel a client, so that the first round has a process to
        // kill. It lies outside the measured window.
        if (!scene.host.StartModeler(channel, channel, 0)) {
            state.SkipWithError("no client");
            return;
        }
        double worst = 0;
        auto from = Clock::now();
        for (int round = 0; round < 3; ++round) {
            kqtest::KillProgram(kqtest::ClientWindowPid(channel));
            // The old window has to be gone before the start, or the start could still find it.
            // The wait comes before `begin`, so it is not part of the relaunch time, though it is
            // part of the others' window.
            kqtest::WaitUntil([&] { return kqtest::ClientWindowPid(channel) == 0; }, 10s);
            const auto begin = Clock::now();
            scene.host.StartModeler(channel, channel, 0);
            worst = std::max(worst, Ms(Clock::now() - begin));
        }
        scene.Report(state, from, Clock::now());
        state.counters["relaunch_max_ms"] = worst;
    }
}

void BM_StoppedClientThenANewChannel(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_stopped");
        if (!scene.Up(state)) {
            return;
        }
        const int32_t stopped = kqtest::TestChannel(40);
        const int32_t fresh = kqtest::TestChannel(41);
        if (!scene.host.StartModeler(stopped, stopped, 0)) {
            state.SkipWithError("no client");
            return;
        }
        const uint32_t pid = kqtest::ClientWindowPid(stopped);
        // The process is paused, not ended, and goes on only at ContinueProcess below. Its pid is
        // read beforehand, while the client still runs.
        kqtest::StopProcess(pid);
        // Runs on its own thread because it may block for as long as the client is paused. The
        // short sleep after it lets it get going before the new channel is started.
        auto call = std::async(std::launch::async,
                               [&] { return scene.host.StartModeler(stopped, stopped, 0); });
        std::this_thread::sleep_for(200ms);
        const auto from = Clock::now();
        const bool started = scene.host.StartModeler(fresh, fresh, 0);
        const auto to = Clock::now();
        scene.Report(state, from, to);
        state.counters["new_start_ms"] = Ms(to - from);
        state.counters["new_start_want"] = 1500;
        state.counters["new_failed"] = started ? 0 : 1;
        // Only after the report, so that the client stays paused throughout the measurement, and
        // before the wait, which might otherwise not end.
        kqtest::ContinueProcess(pid);
        call.wait();
    }
}

void BM_SilentEndpointsInTheFolder(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_silent");
        if (!scene.Up(state)) {
            return;
        }
        // Counted before the peer starts, so the wait below sees the three added endpoints
        // whatever number was there already. With 19 before, it waits for 22.
        const size_t before = kqtest::EndpointCount();
        const uint32_t peer = kqtest::StartProgram("kq_hostile_peer", {"mute", "3"});
        kqtest::WaitUntil([&] { return kqtest::EndpointCount() >= before + 3; }, 10s);
        double worst = 0;
        int failed = 0;
        const auto from = Clock::now();
        // One after another, not at once, so that each start is timed alone.
        for (int i = 0; i < 3; ++i) {
            const int32_t channel = kqtest::TestChannel(40 + i);
            const auto begin = Clock::now();
            failed += scene.host.StartModeler(channel, channel, 0) ? 0 : 1;
            worst = std::max(worst, Ms(Clock::now() - begin));
        }
        scene.Report(state, from, Clock::now());
        state.counters["new_start_max_ms"] = worst;
        // 6500 ms, the bound for the slowest single start and not for the three together.
        state.counters["new_start_want"] = 1000 + 5000 + 500;
        state.counters["new_failed"] = failed;
        kqtest::KillProgram(peer);
    }
}

void BM_PeerTricklesAFrame(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_trickle");
        if (!scene.Up(state)) {
            return;
        }
        // The library is loaded into this process, so the server window is looked up here and its
        // handle is passed to the peer as text.
        const KQHWND server = kqtest::ServerWindowOfThisProcess();
        const uint32_t peer = kqtest::StartProgram(
            "kq_hostile_peer", {"trickle", kqtest::HandleText(server), "1000", "1000"});
        const auto from = Clock::now();
        // This row makes no call of its own. It only lets the others call for 15 seconds while the
        // peer runs.
        std::this_thread::sleep_for(15s);
        const auto to = Clock::now();
        scene.Report(state, from, to);
        state.counters["window_s"] = 15;
        kqtest::KillProgram(peer);
    }
}

// A call that may hang on a broken library is given a bound; a call still running then
// counts as hung (and the row leaves its thread behind, so run it last).
bool CallWithin(std::function<bool()> call, std::chrono::seconds bound, double* took) {
    // Shared with the thread, which may outlive this function after a timeout. A promise on this
    // stack would be gone when the late answer is set.
    auto promise = std::make_shared<std::promise<bool>>();
    auto result = promise->get_future();
    const auto begin = Clock::now();
    // Detached, since joining would wait for the very call that may hang. A future from a promise
    // does not block when it is destroyed, unlike one from std::async.
    std::thread([promise, call] { promise->set_value(call()); }).detach();
    // On a timeout the time is set to -1, which no measured call can give, so the rows recognise a
    // hung call by a negative time.
    if (result.wait_for(bound) != std::future_status::ready) {
        *took = -1;
        return false;
    }
    *took = Ms(Clock::now() - begin);
    return result.get();
}

void BM_CloseCommandToTheServerWindow(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_close");
        if (!scene.Up(state)) {
            return;
        }
        const KQHWND server = kqtest::ServerWindowOfThisProcess();
        const uint32_t peer =
            kqtest::StartProgram("kq_hostile_peer", {"close", kqtest::HandleText(server)});
        // The peer ends by itself. The further second leaves time for the command to take effect
        // before the first call.
        kqtest::WaitUntil([&] { return !kqtest::ProcessRuns(peer); }, 10s);
        std::this_thread::sleep_for(1s);
        // One of the calling channels, so its client is already running and the load calls on it
        // too.
        const int32_t channel = kqtest::TestChannel(0);
        double first = 0, second = 0;
        const auto from = Clock::now();
        // Only the time of this call is kept. Whether the library works again is judged by the
        // second call.
        CallWithin([&] { return scene.host.StartModeler(channel, channel, 0); }, 30s, &first);
        const bool ok =
            CallWithin([&] { return scene.host.StartModeler(channel, channel, 0); }, 30s, &second);
        scene.Report(state, from, Clock::now());
        state.counters["first_call_ms"] = first;
        state.counters["next_call_ms"] = second;
        state.counters["next_call_ok"] = ok ? 1 : 0;
        if (first < 0 || second < 0) {
            state.SkipWithError("a call hung");
        }
    }
}

void BM_WindowFolderRemoved(benchmark::State& state) {
    for (auto _ : state) {
        Scene scene("iso_folder");
        if (!scene.Up(state)) {
            return;
        }
        std::error_code error;
        // The overload with an error code does not throw, so the row goes on even if the removal
        // fails.
        std::filesystem::remove_all(kqtest::WindowFolder(), error);
        const int32_t fresh = kqtest::TestChannel(40);
        // A calling channel, so the others' figures may include calls that fail because its client
        // is killed below.
        const int32_t relaunched = kqtest::TestChannel(1);
        double newStart = 0, relaunch = 0;
        const auto from = Clock::now();
        bool ok =
            CallWithin([&] { return scene.host.StartModeler(fresh, fresh, 0); }, 30s, &newStart);
        kqtest::KillProgram(kqtest::ClientWindowPid(relaunched));
        // The call stands before `ok` on purpose: with `ok` first, a failed new start would
        // short-circuit and the relaunch would never be tried.
        ok = CallWithin([&] { return scene.host.StartModeler(relaunched, relaunched, 0); }, 30s,
                        &relaunch) &&
             ok;
        scene.Report(state, from, Clock::now());
        state.counters["new_start_ms"] = newStart;
        state.counters["relaunch_ms"] = relaunch;
        state.counters["both_ok"] = ok ? 1 : 0;
        if (newStart < 0 || relaunch < 0) {
            state.SkipWithError("a call hung");
        }
    }
}

void BM_StopThenStartOneChannel(benchmark::State& state) {
    const int cycles = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Scene scene("iso_cycles");
        if (!scene.Up(state)) {
            return;
        }
        const int32_t channel = kqtest::TestChannel(40);
        int failed = 0;
        double worst = 0;
        const auto from = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            const auto begin = Clock::now();
            // In the first round this row has not started the channel yet, so that round's stop
            // comes before any start.
            scene.host.StopModeler(channel, channel, 0);
            // A cycle counts as good only if the restarted client also makes a box. The temporary
            // arrays live until the end of the whole expression, so their pointers stay valid
            // during the call.
            const bool ok = scene.host.StartModeler(channel, channel, 0) &&
                            scene.host.CreateSolidBox(
                                channel, channel, std::array{0.0, 0.0, 0.0}.data(),
                                std::array{1.0, 0.0, 0.0}.data(), std::array{0.0, 2.0, 0.0}.data(),
                                std::array{0.0, 0.0, 3.0}.data()) != 0;
            failed += ok ? 0 : 1;
            worst = std::max(worst, Ms(Clock::now() - begin));
        }
        scene.Report(state, from, Clock::now());
        state.counters["cycles"] = cycles;
        state.counters["cycles_failed"] = failed;
        state.counters["cycles_failed_want"] = 0;
        state.counters["cycle_max_ms"] = worst;
    }
}

// One iteration, because each builds a whole scene. The row's own time therefore includes that
// setup, and the figures to read are the counters. The macro leaves the chain open, so that Arg
// can follow.
#define KQ_ROW(fn) BENCHMARK(fn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
KQ_ROW(BM_NewChannelsWhileOthersCall);
KQ_ROW(BM_RelaunchAKilledClient);
KQ_ROW(BM_StoppedClientThenANewChannel);
KQ_ROW(BM_SilentEndpointsInTheFolder);
KQ_ROW(BM_PeerTricklesAFrame);
// The argument is the number of cycles.
KQ_ROW(BM_StopThenStartOneChannel)->Arg(40);
// Rows run in the order they are registered. These last two use CallWithin and may leave a hung
// thread behind.
KQ_ROW(BM_WindowFolderRemoved);
KQ_ROW(BM_CloseCommandToTheServerWindow);

} // namespace

BENCHMARK_MAIN();
