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
//
// Long sessions, each beside the same work written directly on Open CASCADE in the same
// run (KQDirectOcct.h: a check after each step); client times are the model calls a
// handler makes (no transport, so without the library's 60 ms poll of each call):
//   BM_History/holes:<0|1>/features:<n>   the call that adds feature n to a bar of cubes
//       united one at a time (holes 0) or a plate with holes cut one at a time (holes 1);
//       counters: direct_ms (the direct program's step n), ratio, the whole session of
//       both (session_s, direct_session_s, session_ratio), its slowest call
//       (max_call_ms) and the memory the client's solid cache counts (cache_KiB). Target: every
//       call under 1 s at 200 unions and 300 holes.
//   BM_UnionSession   103 unions, a fillet, a STEP file and a view; counter
//       direct_s and ratio. Target: ratio at most 1.5.
//   BM_RouteRound/obstacles:<n>   a route led round n cubes strewn about its straight way,
//       the call that adds it; counters length (its pipe's volume over its cross-section)
//       and resident_grew_MiB (what the call left the process's resident memory above).
//       Target: well under the time bound of a change at 200 cubes.
//   BM_FilletAt100    a fillet on the bar of 100 unions, beside the direct fillet.
//   BM_Reopen200      opening the model file of the bar of 200 unions in a fresh model,
//       beside reading the solid's BREP file.
//   BM_HistoryMemory  the client process, started by the real library, through 200
//       unions: its resident memory idle and after, the slowest pair of calls (the cube and
//       the union, with the library's poll of each), beside the resident memory of the
//       direct program (KQDirectOcctBench, a process of its own) over the same work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>

#include "../tests/support/KQLibraryHost.h"
#include "../tests/support/KQLogCapture.h"
#include "KQDirectOcct.h"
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

namespace direct = kqbench::direct;

// A long session on the client's model: the bar or the plate and its features.
class History {
public:
    History(bool holes, const fs::path& folder) : holes_(holes), session_(true, folder) {
        target_ = holes ? session_.model.CreateSolidBox({0, 0, 0}, {direct::kPlate[0], 0, 0},
                                                        {0, direct::kPlate[1], 0},
                                                        {0, 0, direct::kPlate[2]})
                        : Cube(0);
    }
    // Adds the next feature: the time of the call that adds it, or a negative one when the
    // tool or the feature is refused. The tool's own call counts into the session.
    double Step() {
        ++features_;
        auto start = std::chrono::steady_clock::now();
        const int64_t tool =
            holes_ ? session_.model.CreateSolidCylinder(
                         {direct::HoleX(features_ - 1), direct::HoleY(features_ - 1), -1},
                         {0, 0, 1}, direct::kHoleRadius, direct::kPlate[2] + 2)
                   : Cube(features_);
        sessionSeconds_ += direct::Seconds(start);
        const std::string toolName = std::to_string(tool);
        const std::string_view tools[] = {toolName};
        start = std::chrono::steady_clock::now();
        const bool ok = tool != 0 && session_.model.BooleanBodies(std::to_string(target_), tools,
                                                                  holes_ ? 1 : 0, "");
        const double seconds = direct::Seconds(start);
        sessionSeconds_ += seconds;
        maxCall_ = std::max(maxCall_, seconds);
        return ok ? seconds : -1;
    }
    // The body's volume as the closed form gives it.
    double ExpectedVolume() const {
        return holes_ ? direct::kPlate[0] * direct::kPlate[1] * direct::kPlate[2] -
                            features_ * M_PI * direct::kHoleRadius * direct::kHoleRadius *
                                direct::kPlate[2]
                      : 1 + 0.5 * features_;
    }
    double Volume() {
        const auto values = session_.model.Shapes()->MassProperties(session_.model.State());
        return values && values->size() >= 2 ? (*values)[1] : -1;
    }
    KQKernelModel& Model() { return session_.model; }
    int64_t Target() const { return target_; }
    double SessionSeconds() const { return sessionSeconds_; }
    double MaxCallSeconds() const { return maxCall_; }

private:
    int64_t Cube(int i) {
        const double x = direct::CubeX(i);
        return session_.model.CreateSolidBox({x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x, 0, 1});
    }
    bool holes_;
    Session session_;
    int64_t target_ = 0;
    int features_ = 0;
    double sessionSeconds_ = 0;
    double maxCall_ = 0;
};

void BM_History(benchmark::State& state) {
    const bool holes = state.range(0) == 1;
    const int features = static_cast<int>(state.range(1));
    const fs::path folder = WorkFolder("history");
    for (auto _ : state) {
        History client(holes, folder);
        direct::Session program(holes);
        double call = 0;
        double directStep = 0;
        double directSession = 0;
        for (int i = 1; i <= features; ++i) {
            call = client.Step();
            directStep = program.Step();
            directSession += directStep;
            if (call < 0 || directStep < 0) {
                state.SkipWithError(call < 0 ? "the client refused a feature"
                                             : "Open CASCADE failed a step");
                return;
            }
        }
        if (std::fabs(client.Volume() - client.ExpectedVolume()) > 1e-6 * client.ExpectedVolume()) {
            state.SkipWithError("the body's volume is not the closed form's");
            return;
        }
        state.SetIterationTime(call);
        state.counters["direct_ms"] = directStep * 1e3;
        state.counters["ratio"] = call / directStep;
        state.counters["session_s"] = client.SessionSeconds();
        state.counters["direct_session_s"] = directSession;
        state.counters["session_ratio"] = client.SessionSeconds() / directSession;
        state.counters["max_call_ms"] = client.MaxCallSeconds() * 1e3;
        // The memory the client's cache counts for its solids (the session's states).
        state.counters["cache_KiB"] =
            static_cast<double>(
                static_cast<kqgeom::GeometryKernel*>(client.Model().Shapes())->CachedBytes()) /
            1024;
    }
    std::error_code error;
    fs::remove_all(folder, error);
}
BENCHMARK(BM_History)
    ->Args({0, 10})
    ->Args({0, 100})
    ->Args({0, 200})
    ->Args({1, 10})
    ->Args({1, 100})
    ->Args({1, 200})
    ->Args({1, 300})
    ->ArgNames({"holes", "features"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The edge the sessions' fillets round, and its radius.
const std::string_view kFilletEdge[] = {"0"};
constexpr double kFilletRadius = 0.2;

// Adds `features` features to the client's session and, when given, the direct program's.
bool Build(benchmark::State& state, History& client, direct::Session* program, int features) {
    for (int i = 0; i < features; ++i) {
        if (client.Step() < 0 || (program != nullptr && program->Step() < 0)) {
            state.SkipWithError("a feature failed");
            return false;
        }
    }
    return true;
}

// The client's time of one operation beside the direct program's.
bool Report(benchmark::State& state, bool ok, double seconds, double directSeconds) {
    if (!ok) {
        state.SkipWithError("the operation failed");
        return false;
    }
    state.SetIterationTime(seconds);
    state.counters["direct_ms"] = directSeconds * 1e3;
    state.counters["ratio"] = seconds / directSeconds;
    return true;
}

void BM_UnionSession(benchmark::State& state) {
    const fs::path folder = WorkFolder("union_session");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        History client(false, folder);
        bool ok = true;
        for (int i = 0; i < 103 && ok; ++i) {
            ok = client.Step() >= 0;
        }
        ok = ok &&
             client.Model().BlendEdges(std::to_string(client.Target()), kFilletEdge, kFilletRadius,
                                       "") &&
             client.Model().SaveFile("session.step") && client.Model().Update3DViewData("");
        const double seconds = direct::Seconds(start);

        start = std::chrono::steady_clock::now();
        direct::Session program(false);
        for (int i = 0; i < 103 && ok; ++i) {
            ok = program.Step() >= 0;
        }
        const TopoDS_Shape rounded = direct::Fillet(program.Shape(), 0, kFilletRadius);
        ok = ok && !rounded.IsNull() && BRepCheck_Analyzer(rounded).IsValid() &&
             direct::WriteStep(rounded, (folder / "direct.step").string());
        if (ok) {
            direct::Mesh(BRepBuilderAPI_Copy(rounded).Shape(), 1e-3 * std::sqrt(51.5 * 51.5 + 2));
        }
        const double directSeconds = direct::Seconds(start);
        if (!ok) {
            state.SkipWithError("a step of the session failed");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["direct_s"] = directSeconds;
        state.counters["ratio"] = seconds / directSeconds;
    }
    std::error_code error;
    fs::remove_all(folder, error);
}
BENCHMARK(BM_UnionSession)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A route from (0, 50, 50) to (100, 50, 50), diameter 2, that keeps clear of `n` cubes of
// side 6 strewn (the same each run) within 20 of its straight way, one of them across it: the call
// that adds it, the cubes made before, untimed.
void BM_RouteRound(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path folder = WorkFolder("route");
    for (auto _ : state) {
        Session s(false, folder);
        const auto kernel = std::make_shared<kqgeom::GeometryKernel>();
        s.model.SetShapeKernel(kernel);
        std::mt19937 strew(21);
        std::uniform_real_distribution<double> along(8, 88);
        std::uniform_real_distribution<double> across(30, 64);
        std::vector<std::string> cubes;
        for (int i = 0; i < count; ++i) {
            const double x = i == 0 ? 47 : along(strew);
            const double y = i == 0 ? 47 : across(strew);
            const double z = i == 0 ? 47 : across(strew);
            cubes.push_back(std::to_string(
                s.model.CreateSolidBox({x, y, z}, {x + 6, y, z}, {x, y + 6, z}, {x, y, z + 6})));
        }
        const int64_t end = s.model.CreateRefEntity(2, {}, {100, 50, 50, 0, 0, 0}, "End");
        const std::string endName = std::to_string(end);
        const std::string_view through[] = {endName};
        const std::vector<std::string_view> avoided(cubes.begin(), cubes.end());
        const double diameter[] = {2};
        KQLogCapture log;
        const double before = ResidentKiB("self");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = s.model.Route({0, 50, 50}, through, diameter, avoided, "Pipe");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            const auto lines = log.Lines();
            state.SkipWithError(
                ("the route was refused: " + (lines.empty() ? std::string() : lines.back()))
                    .c_str());
            break;
        }
        state.SetIterationTime(seconds);
        // The pipe's length, near enough: its volume over its cross-section.
        GProp_GProps pipe;
        BRepGProp::VolumeProperties(
            kernel->ShapeOf(s.model.State(), s.model.State().nextNumber - 1), pipe);
        state.counters["length"] = pipe.Mass() / 3.14159265358979323846;
        state.counters["resident_grew_MiB"] = (ResidentKiB("self") - before) / 1024;
    }
    std::error_code error;
    fs::remove_all(folder, error);
}
BENCHMARK(BM_RouteRound)
    ->ArgName("obstacles")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FilletAt100(benchmark::State& state) {
    const fs::path folder = WorkFolder("fillet");
    for (auto _ : state) {
        History client(false, folder);
        direct::Session program(false);
        if (!Build(state, client, &program, 100)) {
            break;
        }
        auto start = std::chrono::steady_clock::now();
        const bool ok = client.Model().BlendEdges(std::to_string(client.Target()), kFilletEdge,
                                                  kFilletRadius, "");
        const double seconds = direct::Seconds(start);
        start = std::chrono::steady_clock::now();
        const TopoDS_Shape rounded = direct::Fillet(program.Shape(), 0, kFilletRadius);
        const bool directOk = !rounded.IsNull() && BRepCheck_Analyzer(rounded).IsValid();
        if (!Report(state, ok && directOk, seconds, direct::Seconds(start))) {
            break;
        }
    }
    std::error_code error;
    fs::remove_all(folder, error);
}
BENCHMARK(BM_FilletAt100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Reopen200(benchmark::State& state) {
    const fs::path folder = WorkFolder("reopen");
    for (auto _ : state) {
        {
            History client(false, folder);
            if (!Build(state, client, nullptr, 200)) {
                return;
            }
            BRepTools::Write(client.Model().Shapes() != nullptr
                                 ? static_cast<kqgeom::GeometryKernel*>(client.Model().Shapes())
                                       ->ShapeOf(client.Model().State(), client.Target())
                                 : TopoDS_Shape(),
                             (folder / "bar.brep").string().c_str());
            if (!client.Model().SaveFile("bar.kqm")) {
                state.SkipWithError("the model file was not written");
                return;
            }
        }
        Session fresh(true, folder);
        auto start = std::chrono::steady_clock::now();
        const bool ok = fresh.model.OpenFile("bar.kqm", "", "") > 0;
        const double seconds = direct::Seconds(start);
        start = std::chrono::steady_clock::now();
        const TopoDS_Shape read = direct::ReadBrep((folder / "bar.brep").string());
        if (!Report(state, ok && !read.IsNull(), seconds, direct::Seconds(start))) {
            break;
        }
    }
    std::error_code error;
    fs::remove_all(folder, error);
}
BENCHMARK(BM_Reopen200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistoryMemory(benchmark::State& state) {
    for (auto _ : state) {
        // The direct program, as a process of its own, over the same work.
        const fs::path directFolder = WorkFolder("history_memory_direct");
        const fs::path result = directFolder / "result.txt";
        double direct[3] = {0, 0, 0};
        const bool directRan =
            kqtest::StartProgram("KQDirectOcctBench", {"unions", "200", result.string()}) != 0 &&
            kqtest::WaitUntil([&] { return fs::exists(result); }, std::chrono::minutes(5));
        std::ifstream(result) >> direct[0] >> direct[1] >> direct[2];
        std::error_code removed;
        fs::remove_all(directFolder, removed);
        if (!directRan) {
            state.SkipWithError("the direct program did not finish");
            return;
        }
        kqtest::KQLibraryHost host("bench_history_memory", false);
        std::error_code error;
        const fs::path bin = kqtest::BinDirectory();
        const fs::path program = fs::exists(bin / "KQWebGeometryClient.exe")
                                     ? bin / "KQWebGeometryClient.exe"
                                     : bin / "KQWebKernelClient.exe";
        fs::copy_file(program, host.Folder() / "KQWebKernelClient.exe", error);
        const fs::path work = WorkFolder("history_memory");
        const fs::path previous = fs::current_path(error);
        fs::current_path(work, error);
        std::string reason;
        KQHMODULE module = nullptr;
        const int32_t channel = kqtest::TestChannel(0) + 620;
        if (!host.Load(reason) ||
            (module = kqplatform::LoadDynamicLibrary(
                 (host.Folder() / kqtest::KQLibraryHost::LibraryFileName()).string(), reason)) ==
                nullptr ||
            !host.StartModeler(channel, channel, 0)) {
            fs::current_path(previous, error);
            state.SkipWithError("the kernel client did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string pid = std::to_string(kqtest::ClientWindowPid(channel));
        const double idle = ResidentKiB(pid);
        const auto boolean = Export<decltype(&KQWeb_BooleanBodies)>(module, "KQWeb_BooleanBodies");
        // A cube's corner and the ends of its three edges from it.
        const auto cube = [&](int i) {
            const double x = direct::CubeX(i);
            const double corner[3] = {x, 0, 0};
            const double ends[3][3] = {{x + 1, 0, 0}, {x, 1, 0}, {x, 0, 1}};
            return std::to_string(
                host.CreateSolidBox(channel, channel, corner, ends[0], ends[1], ends[2]));
        };
        const std::string bar = cube(0);
        double slowest = 0;
        bool ok = true;
        for (int i = 1; i <= 200 && ok; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const std::string tool = cube(i);
            const char* tools[1] = {tool.c_str()};
            ok = boolean(channel, channel, bar.c_str(), 1, tools, 0, "");
            slowest = std::max(slowest, direct::Seconds(start));
        }
        const double after = ResidentKiB(pid);
        host.StopModeler(channel, channel, 0);
        kqplatform::UnloadDynamicLibrary(module);
        host.Unload();
        fs::current_path(previous, error);
        fs::remove_all(work, error);
        if (!ok) {
            state.SkipWithError("a union was refused");
            break;
        }
        state.counters["idle_KiB"] = idle;
        state.counters["after_200_KiB"] = after;
        state.counters["growth_KiB"] = after - idle;
        state.counters["direct_before_KiB"] = direct[0];
        state.counters["direct_after_200_KiB"] = direct[1];
        state.counters["direct_growth_KiB"] = direct[1] - direct[0];
        state.counters["slowest_call_pair_ms"] = slowest * 1e3;
    }
}
BENCHMARK(BM_HistoryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
