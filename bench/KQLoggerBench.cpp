// The line logger from 1, 4 and 16 threads, beside a plain mutex-guarded write(2) of lines
// of the same length into a file of the same folder, and the printf-style process log
// writer on top of the logger. Compare items_per_second of the rows with the same thread
// count.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/KQBaseSystem.h"
#include "platform/KQLog.h"
#include "platform/zPCommonBase.h"

namespace {

namespace fs = std::filesystem;

// A typical line of the transport.
const std::string kText = "C-5: Pop In, target id=4242";
// The same line as the logger writes it, with its "date time.ms [tid] " prefix.
const std::string kPlainLine = "2026-01-01 00:00:00.000 [123456] " + kText + "\n";

fs::path gDir;
std::unique_ptr<zPLogger> gLogger;
kqbase::FileHandle gPlainFile = kqbase::kNoFile;
std::mutex gPlainMutex;

void BM_PlainMutexWrite(benchmark::State& state) {
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(gPlainMutex);
        benchmark::DoNotOptimize(
            kqbase::WriteFile(gPlainFile, kPlainLine.data(), kPlainLine.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LoggerWriteLine(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(gLogger->WriteLine(kText, true, true));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ProcessLogLine(benchmark::State& state) {
    int id = 0;
    for (auto _ : state) {
        KQLogLine("C-%d: Pop In, target id=%d", 5, 4242 + (++id & 1));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainMutexWrite)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_LoggerWriteLine)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_ProcessLogLine)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gDir = fs::temp_directory_path() /
           ("kq_logger_bench_" + std::to_string(kqbase::CurrentProcessId()));
    fs::create_directories(gDir);
    // Rotation at its shipped size, keeping one older file, so the figures include it.
    gLogger = std::make_unique<zPLogger>("L-Bench", gDir.string() + "/", 16u << 20, 1);
    gPlainFile = kqbase::OpenAppendFile((gDir / "plain.log").string());
    if (gLogger->FilePath().empty() || gPlainFile == kqbase::kNoFile) {
        return 1;
    }
    KQSetProcessLogger(gLogger.get());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KQSetProcessLogger(nullptr);
    gLogger.reset();
    kqbase::CloseFile(gPlainFile);
    fs::remove_all(gDir);
    return 0;
}
