// Cost of packaging and parsing request structures, and of the message's text forms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "KQWebKernelServer/classes/KQDataReader.h"

namespace {

// Packages and parses in every iteration, so the figure is the cost of the full round, including
// making and destroying the reader.
void BM_FixedPackageAndParse(benchmark::State& state) {
    KQDataProcessor::CreateSolidBox_params request;
    request.requestId = 1;
    request.userId = 5;
    for (int i = 0; i < 3; ++i) {
        // All four points become (0, 1, 2). That is no real box, but the request is only packaged
        // and parsed here, never carried out.
        request.point[i] = request.secondPoint[i] = request.thirdPoint[i] = request.fourthPoint[i] =
            i;
    }
    for (auto _ : state) {
        KQDataReader reader(KQDataProcessor::CreateSolidBox_params::Package(nullptr, request),
                            true);
        KQDataProcessor::CreateSolidBox_params parsed;
        benchmark::DoNotOptimize(KQDataProcessor::CreateSolidBox_params::Parse(reader, parsed));
    }
}
BENCHMARK(BM_FixedPackageAndParse);

// A taper with two lists of `range` entries each: the richest writer-based request.
void BM_WriterPackageAndParse(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("Face-" + std::to_string(i));
    }
    // Filled only after `names` is complete: a growing vector moves its strings, which could leave
    // earlier pointers dangling. Both vectors must outlive the loop, as the request only points
    // into them.
    std::vector<const char*> texts;
    for (const std::string& name : names) {
        texts.push_back(name.c_str());
    }
    KQDataProcessor::Taper_params request;
    request.requestId = 1;
    request.userId = 5;
    request.firstText = "Body-1";
    request.secondText = "Plane-XY";
    // Left null, so that a missing text is part of the round.
    request.thirdText = nullptr;
    request.count = count;
    request.texts = texts.data();
    request.value = 3.0;
    request.secondCount = count;
    // The same array serves both lists, so an argument of 256 packages 512 entries.
    request.secondTexts = texts.data();
    request.secondValue = 1.0;
    request.lastText = "Taper-1";
    for (auto _ : state) {
        KQDataReader reader(KQDataProcessor::Taper_params::Package(nullptr, request), true);
        KQDataProcessor::Taper_params parsed;
        benchmark::DoNotOptimize(KQDataProcessor::Taper_params::Parse(reader, parsed));
    }
}
BENCHMARK(BM_WriterPackageAndParse)->Arg(1)->Arg(16)->Arg(256);

void BM_DataStringRoundTrip(benchmark::State& state) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0xA7);
    const KQData message(nullptr, static_cast<uint32_t>(bytes.size()), bytes.data());
    for (auto _ : state) {
        // FromString hands over a new object, which the unique_ptr frees in each iteration.
        std::unique_ptr<KQData> back(KQData::FromString(message.DataString()));
        benchmark::DoNotOptimize(back.get());
    }
    // Counts the raw bytes once per round, not the length of the text: 1000 iterations of 112
    // bytes give 112,000.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataStringRoundTrip)->Arg(112)->Arg(64 * 1024);

} // namespace

BENCHMARK_MAIN();
