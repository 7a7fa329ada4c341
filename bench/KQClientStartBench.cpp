// What starting and finding kernel clients costs: a web call's API_Start on a channel whose
// client runs (one look at its window, under the registry lock), a bare process launch
// (from one thread and from four at once, as channels start side by side), and a full
// relaunch (close, kill after 200 ms, launch, window search). Uses the fake
// client of the tests (tests/support/kq_fake_client), which must be built first.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <random>
#include <string>

#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "clients/KQClient.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQProcess.h"
#include "platform/KQWindowSystem.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChannel = 7380;

// A folder with the fake client under the program's name, and a running registry.
class Setup {
public:
    Setup() {
        folder_ =
            fs::temp_directory_path() / ("kq-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        const fs::path fake = fs::path(KQ_TEST_BIN_DIR) / "kq_fake_client";
        ok_ = fs::exists(fake);
        if (ok_) {
            fs::create_symlink(fake, folder_ / "KQWebKernelClient.exe");
        }
        KQClientTimings().clientDirectory = folder_.string() + "/";
        KQClientTimings().windowSearchTries = 100;
        KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
        KQClientManager::CreateServerStation();
        KQClientManager::CreateInstance();
    }
    ~Setup() {
        KQClientManager::DestroyInstance();
        KQClientManager::DestroyServerStation();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    bool Ok() const { return ok_; }
    std::string Program() const { return (folder_ / "KQWebKernelClient.exe").string(); }

private:
    fs::path folder_;
    bool ok_ = false;
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

void BM_ApiStartOnALiveChannel(benchmark::State& state) {
    if (!TheSetup().Ok()) {
        state.SkipWithError("build kq_fake_client first");
        return;
    }
    KQClient* client = KQClientManager::API_Start(kChannel, kChannel);
    if (client == nullptr || !KQClientManager::IsAliveWindow(client->Window())) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(KQClientManager::API_Start(kChannel, kChannel));
    }
}
BENCHMARK(BM_ApiStartOnALiveChannel)->UseRealTime();

void BM_LaunchProcess(benchmark::State& state) {
    if (!TheSetup().Ok()) {
        state.SkipWithError("build kq_fake_client first");
        return;
    }
    kqplatform::ProcessLaunch launch;
    // Without arguments the fake ends at once; the reaper clears it up.
    launch.executable = TheSetup().Program();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kqplatform::LaunchProcess(launch));
    }
    // Launches per second of all threads together: with several threads, launches of
    // different channels overlap.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LaunchProcess)->UseRealTime()->Threads(1)->Threads(4);

void BM_RelaunchClient(benchmark::State& state) {
    if (!TheSetup().Ok()) {
        state.SkipWithError("build kq_fake_client first");
        return;
    }
    KQClientManager* registry = KQClientManager::Instance();
    for (auto _ : state) {
        registry->ShutdownClient(kChannel + 1, true, false);
        KQClient* client = KQClientManager::API_Start(kChannel + 1, kChannel + 1);
        if (client == nullptr || client->Window() == nullptr) {
            state.SkipWithError("relaunch failed");
            return;
        }
    }
}
BENCHMARK(BM_RelaunchClient)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
