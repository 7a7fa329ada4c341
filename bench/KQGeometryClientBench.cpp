// The geometry kernel client beside the reference client.
//
//   BM_ClientOperation/<group>/<client>   the client-side time of one operation of the
//       session, the model call a handler makes (no transport): group 0 a box, 1 a sketch
//       with a rectangle extruded, 2 a blend of 4 edges, 3 a boolean union, 4 a STEP save
//       of the session's model (the reference client: its model file), 5 the tessellated
//       view (the reference client: its answer that there is something to show); client 0
//       the reference model, 1 the geometry model. Target: at most 50 ms each.
//   BM_ClientResidentMemory/<client>      the resident memory of the client process,
//       started by the real library: idle after its first answer, then after the session
//       (box, second box, union, blend of 4 edges, STEP file, view). Target: idle at most
//       64 MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "../tests/support/KQLibraryHost.h"
#include "KQGeometryKernel.h"
#include "KQKernelModel.h"
#include "KQProcStatus.h"
#include "platform/KQDynamicLibrary.h"

namespace {

using kqbench::ResidentKiB;

namespace fs = std::filesystem;
using namespace kqmodel;

fs::path WorkFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("kq_geometry_bench_" + name + "_" +
                                                         std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    return folder;
}

// The session's model up to the operation measured.
struct Session {
    explicit Session(bool geometry, const fs::path& folder) : model(folder.string()) {
        if (geometry) {
            model.SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>());
        }
    }
    int64_t Box(double x0) {
        return model.CreateSolidBox({x0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10});
    }
    KQKernelModel model;
};

const std::string_view kVertical[] = {"0", "2", "4", "6"};

void BM_ClientOperation(benchmark::State& state) {
    const int group = static_cast<int>(state.range(0));
    const bool geometry = state.range(1) == 1;
    const fs::path folder = WorkFolder("operation");
    for (auto _ : state) {
        Session s(geometry, folder);
        // What comes before the operation, untimed.
        const int64_t box = group >= 2 ? s.Box(0) : 0;
        const int64_t second = group >= 3 ? s.Box(5) : 0;
        const std::string boxName = std::to_string(box);
        const std::string secondName = std::to_string(second);
        const std::string_view tools[] = {secondName};
        if (group >= 4) {
            s.model.BooleanBodies(boxName, tools, 0, "Union");
            s.model.BlendEdges(boxName, kVertical, 1, "Round");
        }
        int64_t sketch = 0;
        if (group == 1) {
            sketch = s.model.BeginSketch2dOnRefPlane("XY").sketch;
            s.model.CreateRectangle2dBy2Points(sketch, {0, 0, 0}, {40, 20, 0});
        }
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        switch (group) {
        case 0:
            ok = s.Box(0) != 0;
            break;
        case 1:
            ok = s.model.EndSketch(sketch, "") &&
                 s.model.Extrude(std::to_string(sketch), {}, {0, 0, 5}, "Plate");
            break;
        case 2:
            ok = s.model.BlendEdges(boxName, kVertical, 1, "Round");
            break;
        case 3:
            ok = s.model.BooleanBodies(boxName, tools, 0, "Union");
            break;
        case 4:
            ok = s.model.SaveFile(geometry ? "session.step" : "session.kqm");
            break;
        default:
            ok = s.model.Update3DViewData("");
            break;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the operation failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::error_code error;
    fs::remove_all(folder, error);
}
BENCHMARK(BM_ClientOperation)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"group", "geometry"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

template <typename Fn> Fn Export(KQHMODULE module, const char* name) {
    return reinterpret_cast<Fn>(kqplatform::FindLibrarySymbol(module, name));
}

void BM_ClientResidentMemory(benchmark::State& state) {
    const bool geometry = state.range(0) == 1;
    for (auto _ : state) {
        kqtest::KQLibraryHost host(geometry ? "bench_geometry" : "bench_reference", false);
        std::error_code error;
        const fs::path bin = kqtest::BinDirectory();
        // The program the library starts is the one named KQWebKernelClient.exe beside it.
        const fs::path program =
            fs::exists(bin / (geometry ? "KQWebGeometryClient.exe" : "KQWebReferenceClient.exe"))
                ? bin / (geometry ? "KQWebGeometryClient.exe" : "KQWebReferenceClient.exe")
                : bin / "KQWebKernelClient.exe";
        fs::copy_file(program, host.Folder() / "KQWebKernelClient.exe", error);
        const fs::path work = WorkFolder(geometry ? "memory_geometry" : "memory_reference");
        const fs::path previous = fs::current_path(error);
        fs::current_path(work, error);
        std::string reason;
        if (!host.Load(reason)) {
            state.SkipWithError(reason.c_str());
            return;
        }
        KQHMODULE module = kqplatform::LoadDynamicLibrary(
            (host.Folder() / kqtest::KQLibraryHost::LibraryFileName()).string(), reason);
        const int32_t channel = kqtest::TestChannel(0) + (geometry ? 610 : 600);
        if (module == nullptr || !host.StartModeler(channel, channel, 0)) {
            state.SkipWithError("the kernel client did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string pid = std::to_string(kqtest::ClientWindowPid(channel));
        state.counters["idle_KiB"] = ResidentKiB(pid);

        const double origin[3] = {0, 0, 0};
        const double x[3] = {10, 0, 0};
        const double y[3] = {0, 10, 0};
        const double z[3] = {0, 0, 10};
        const double shifted[3] = {5, 0, 0};
        const int64_t box = host.CreateSolidBox(channel, channel, origin, x, y, z);
        const int64_t second = host.CreateSolidBox(channel, channel, shifted, x, y, z);
        const std::string boxName = std::to_string(box);
        const std::string secondName = std::to_string(second);
        const char* tools[1] = {secondName.c_str()};
        const char* vertical[4] = {"0", "2", "4", "6"};
        Export<decltype(&KQWeb_BooleanBodies)>(module, "KQWeb_BooleanBodies")(
            channel, channel, boxName.c_str(), 1, tools, 0, "Union");
        Export<decltype(&KQWeb_BlendEdges)>(module, "KQWeb_BlendEdges")(
            channel, channel, boxName.c_str(), 4, vertical, 1, "Round");
        Export<decltype(&KQWeb_SaveFile)>(module, "KQWeb_SaveFile")(channel, channel,
                                                                    "session.step");
        Export<decltype(&KQWeb_Update3DViewData)>(module, "KQWeb_Update3DViewData")(channel,
                                                                                    channel, "");
        state.counters["after_session_KiB"] = ResidentKiB(pid);
        host.StopModeler(channel, channel, 0);
        kqplatform::UnloadDynamicLibrary(module);
        host.Unload();
        fs::current_path(previous, error);
        fs::remove_all(work, error);
    }
}
BENCHMARK(BM_ClientResidentMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("geometry")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
