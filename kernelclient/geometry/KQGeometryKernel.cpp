// The geometry kernel: checks each change by making its solids, and answers shapes, mass
// properties and the kernel's file formats (KQGeometryFiles.cpp writes and reads them).
#include "KQGeometryKernel.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <OSD.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include "KQGeometryBuild.h"
#include "KQGeometryFiles.h"
#include "KQKernelModelInternal.h"
#include "platform/KQLog.h"

// GCC says __SANITIZE_ADDRESS__ in AddressSanitizer builds, clang answers __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KQ_ADDRESS_SANITIZER)
// Open CASCADE's data exchange keeps objects in static storage that it never frees, and
// some of its algorithms lose what they took when they fail; the leak checker of sanitizer
// builds (the fuzz build's too) is told to leave memory Open CASCADE's own libraries took
// alone (what this code takes is still checked).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libTK\n";
}
#endif

namespace kqgeom {

using detail::Builder;
using kqmodel::Entity;
using kqmodel::Kind;
using kqmodel::ModelState;

struct GeometryKernel::Impl {
    explicit Impl(size_t cacheBytes) : cache(cacheBytes) {}
    detail::ShapeCache cache;
    // The solids of the state last accepted, until the model takes them.
    std::shared_ptr<const void> accepted;
    // The deadline of a call that makes solids and more in one (opening a file, saving
    // one, a view); null when each part has a time bound of its own.
    Handle(detail::Deadline) shared;
    Handle(detail::Deadline) Start(double seconds) const {
        return shared.IsNull() ? new detail::Deadline(seconds) : shared;
    }
};

namespace {

// One time bound for every part of a call, from now on while it lives (unless an outer
// call has set one already).
class SharedDeadline {
public:
    SharedDeadline(Handle(detail::Deadline) & shared, double seconds)
        : shared_(shared), own_(shared.IsNull()) {
        if (own_) {
            shared_ = new detail::Deadline(seconds);
        }
    }
    SharedDeadline(const SharedDeadline&) = delete;
    SharedDeadline& operator=(const SharedDeadline&) = delete;
    ~SharedDeadline() {
        if (own_) {
            shared_.Nullify();
        }
    }
    const Handle(detail::Deadline) & Get() const { return shared_; }

private:
    Handle(detail::Deadline) & shared_;
    bool own_;
};

// Runs `work`, turning every refusal and every Open CASCADE exception into a "Model:" line
// and false: no exception leaves the kernel.
template <typename Work> bool Guarded(const char* what, Work&& work) {
    try {
        // Open CASCADE's calls catch its signals next to them (detail::Caught); a signal in
        // one that does not still comes back here as its exception, and costs what the
        // frames in between held.
        OCC_CATCH_SIGNALS
        return work();
    } catch (const detail::Refusal& refusal) {
        return kqmodel::detail::Fail("%s", refusal.what());
    } catch (const Standard_Failure& failure) {
        return kqmodel::detail::Fail("%s", detail::FailureText(what, failure).c_str());
    } catch (const std::exception& error) {
        return kqmodel::detail::Fail("the %s failed: %s.", what, error.what());
    } catch (...) {
        return kqmodel::detail::Fail("the %s failed with an unknown exception.", what);
    }
}

// The client's resident memory in bytes (VmRSS of /proc/self/status), 0 when unknown.
size_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return static_cast<size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
        }
    }
    return 0;
}

// BREP text with every shape's "checked" mark cleared: Open CASCADE's algorithms set it on
// the parts they look at, so the same solid would otherwise be written differently after
// different work on it. In the text each shape's marks are a line of seven 0s and 1s after
// an empty line (free, modified, checked, orientable, closed, infinite, convex), in the
// part from its "TShapes" line on.
std::string WithoutCheckedMarks(std::string text) {
    const size_t shapes = text.find("\nTShapes ");
    for (size_t at = shapes == std::string::npos ? text.size() : text.find("\n\n", shapes);
         at != std::string::npos && at + 10 < text.size(); at = text.find("\n\n", at + 1)) {
        const std::string_view marks(text.data() + at + 2, 8);
        if (marks[7] == '\n' && marks.substr(0, 7).find_first_not_of("01") == std::string::npos) {
            text[at + 4] = '0';
        }
    }
    return text;
}

bool IsRoute(const Entity& entity) {
    return entity.kind == Kind::Feature &&
           entity.subkind == static_cast<int32_t>(kqmodel::FeatureType::Route);
}

} // namespace

size_t ResidentBoundFromEnvironment() {
    const char* text = std::getenv("KQ_CLIENT_MEMORY_MIB");
    if (text == nullptr || *text == '\0') {
        return GeometryLimits::kResidentMiB << 20;
    }
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(text, &end, 10);
    if (*end != '\0' || mib < GeometryLimits::kMinResidentMiB ||
        mib > GeometryLimits::kMaxResidentMiB) {
        KQLogLine("KQWebKernelClient: KQ_CLIENT_MEMORY_MIB=%.40s is not a number of MiB from %d "
                  "to %d; the bound is %d MiB.",
                  text, static_cast<int>(GeometryLimits::kMinResidentMiB),
                  static_cast<int>(GeometryLimits::kMaxResidentMiB),
                  static_cast<int>(GeometryLimits::kResidentMiB));
        return GeometryLimits::kResidentMiB << 20;
    }
    return static_cast<size_t>(mib) << 20;
}

GeometryKernel::GeometryKernel(double secondsPerChange, size_t residentBytes)
    : impl_(std::make_unique<Impl>(residentBytes > 0 ? residentBytes / 2 : SIZE_MAX)),
      secondsPerChange_(secondsPerChange), residentBytes_(residentBytes) {
    // Open CASCADE's own messages would go to standard output; the client logs its own.
    Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    static std::once_flag signals;
    std::call_once(signals, [] {
        // Its handlers turn the signals of faults into exceptions (floating-point traps
        // stay off: its algorithms rely on infinities); the signals that end the client
        // from outside keep what they did.
        const int outside[] = {SIGHUP, SIGINT, SIGQUIT};
        void (*before[3])(int) = {};
        for (int i = 0; i < 3; ++i) {
            before[i] = std::signal(outside[i], SIG_DFL);
        }
        OSD::SetSignal(Standard_False);
        for (int i = 0; i < 3; ++i) {
            std::signal(outside[i], before[i]);
        }
    });
}
GeometryKernel::~GeometryKernel() = default;

bool GeometryKernel::Accept(ModelState& after) {
    impl_->accepted.reset();
    std::vector<std::string> used;
    const bool accepted = Guarded("change", [&] {
        Handle(detail::Deadline) deadline = impl_->Start(secondsPerChange_);
        Builder builder(after, impl_->cache, deadline);
        std::vector<std::pair<int64_t, int32_t>> edges;
        for (const auto& [number, entity] : after.entities) {
            if (entity.kind == Kind::Body) {
                const size_t count = detail::Edges(builder.Body(number)).size();
                edges.emplace_back(number,
                                   static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
            } else if (IsRoute(entity) && (entity.flags & kqmodel::kSuppressed) == 0) {
                builder.Route(entity);
            }
            deadline->Check();
        }
        used = builder.UsedKeys();
        if (residentBytes_ > 0 && ResidentBytes() > residentBytes_) {
            // Solids of other states are made again when they are wanted.
            impl_->cache.Sweep(&used);
            const size_t resident = ResidentBytes();
            if (resident > residentBytes_) {
                detail::Refuse("the change would take the client's memory to %zu MiB, more "
                               "than its bound of %zu MiB.",
                               resident >> 20, residentBytes_ >> 20);
            }
        }
        // Edge indices of blends and chamfers name the real edges from now on.
        for (const auto& [number, count] : edges) {
            after.entities.at(number).edges = count;
        }
        return true;
    });
    if (accepted) {
        impl_->accepted = impl_->cache.Hold(std::move(used));
    }
    // What a refused change made, and the solids of states the model has let go, go now.
    impl_->cache.Sweep();
    return accepted;
}

std::shared_ptr<const void> GeometryKernel::KeepAccepted() {
    return std::move(impl_->accepted);
}

std::vector<kqmodel::SavedSolid> GeometryKernel::SaveSolids(const ModelState& state,
                                                            size_t maxBytes) {
    std::vector<kqmodel::SavedSolid> solids;
    size_t bytes = 0;
    const auto add = [&](int64_t body, size_t steps, const TopoDS_Shape& shape) {
        std::string text = WithoutCheckedMarks(detail::ToBrepText(shape));
        if (bytes + text.size() <= maxBytes) {
            bytes += text.size();
            solids.push_back({body, static_cast<int32_t>(steps), std::move(text)});
        }
    };
    Guarded("save", [&] {
        Handle(detail::Deadline) deadline = new detail::Deadline(secondsPerChange_);
        Builder builder(state, impl_->cache, deadline);
        // Each body's solid first (a body of its base alone is made again at once), then
        // the solids on the way that the cache holds.
        std::vector<std::pair<int64_t, std::vector<std::string>>> bodies;
        for (const auto& [number, entity] : state.entities) {
            if (entity.kind == Kind::Body) {
                auto keys = builder.StepKeys(entity);
                if (keys.size() > 1) {
                    add(number, keys.size() - 1, builder.Body(number));
                    bodies.emplace_back(number, std::move(keys));
                }
            }
        }
        for (const auto& [number, keys] : bodies) {
            for (size_t steps = GeometryLimits::kSavedStepSpacing; steps + 1 < keys.size();
                 steps += GeometryLimits::kSavedStepSpacing) {
                if (const TopoDS_Shape* shape = impl_->cache.Find(keys[steps], deadline)) {
                    add(number, steps, *shape);
                }
            }
        }
        return true;
    });
    return solids;
}

void GeometryKernel::LoadSolids(const ModelState& state,
                                const std::vector<kqmodel::SavedSolid>& solids) {
    Guarded("file", [&] {
        Handle(detail::Deadline) deadline = new detail::Deadline(secondsPerChange_);
        Builder builder(state, impl_->cache, deadline);
        for (const kqmodel::SavedSolid& solid : solids) {
            deadline->Check();
            const auto body = state.entities.find(solid.body);
            std::vector<std::string> keys;
            if (body != state.entities.end() && body->second.kind == Kind::Body) {
                keys = builder.StepKeys(body->second);
            }
            if (solid.steps < 0 || static_cast<size_t>(solid.steps) >= keys.size()) {
                kqmodel::detail::Fail("the model file's solid of entity %lld after %d steps is "
                                      "none of its bodies' solids; it is made again.",
                                      static_cast<long long>(solid.body), solid.steps);
                continue;
            }
            // Read when first wanted: most solids on the way are never wanted.
            impl_->cache.PutText(keys[static_cast<size_t>(solid.steps)], solid.text);
        }
        return true;
    });
}

size_t GeometryKernel::CachedShapes() const {
    return impl_->cache.Count();
}
size_t GeometryKernel::CachedBytes() const {
    return impl_->cache.Bytes();
}

TopoDS_Shape GeometryKernel::ShapeOf(const ModelState& state, int64_t body) {
    TopoDS_Shape shape;
    Guarded("shape", [&] {
        Handle(detail::Deadline) deadline = impl_->Start(secondsPerChange_);
        Builder builder(state, impl_->cache, deadline);
        const Entity& entity = builder.Get(body);
        shape = IsRoute(entity) ? builder.Route(entity) : builder.Body(body);
        return true;
    });
    return shape;
}

std::optional<size_t> GeometryKernel::PlanarFaceCount(const ModelState& state, int64_t body) {
    const TopoDS_Shape shape = ShapeOf(state, body);
    if (shape.IsNull()) {
        return std::nullopt;
    }
    return detail::PlanarFaces(shape).size();
}

std::vector<int64_t> GeometryKernel::VisibleBodies(const ModelState& state, int64_t document) {
    std::vector<int64_t> bodies;
    for (const auto& [number, entity] : state.entities) {
        const bool shape = entity.kind == Kind::Body || IsRoute(entity);
        if (!shape || (entity.flags & kqmodel::kSuppressed) != 0) {
            continue;
        }
        const auto owner = state.entities.find(entity.owner);
        if (owner == state.entities.end() || owner->second.kind != Kind::Document) {
            continue;
        }
        if (document == 0 || entity.owner == document) {
            bodies.push_back(number);
        }
    }
    return bodies;
}

bool GeometryKernel::KnowsFile(const std::filesystem::path& path) const {
    return files::FormatOf(path) != files::Format::None;
}

bool GeometryKernel::Save(const ModelState& state, int64_t document,
                          const std::filesystem::path& path) {
    return Guarded("save", [&] {
        const SharedDeadline shared(impl_->shared, secondsPerChange_);
        return files::Save(*this, state, document, path, shared.Get());
    });
}

std::optional<ModelState> GeometryKernel::Open(const std::filesystem::path& path,
                                               std::string_view documentName) {
    std::optional<ModelState> opened;
    Guarded("file", [&] {
        // Reading the file and making its solids share one time bound.
        const SharedDeadline shared(impl_->shared, secondsPerChange_);
        ModelState state;
        if (Import(state, path) == 0 || !Accept(state)) {
            return false;
        }
        state.activeDocument = 1;
        if (!documentName.empty()) {
            state.entities.at(1).name = std::string(documentName);
        }
        opened = std::move(state);
        return true;
    });
    return opened;
}

int64_t GeometryKernel::Import(ModelState& state, const std::filesystem::path& path) {
    int64_t document = 0;
    Guarded("file", [&] {
        document = files::Import(state, path, impl_->Start(secondsPerChange_));
        return document != 0;
    });
    return document;
}

bool GeometryKernel::View(const ModelState& state, std::string_view entity,
                          const std::string& directory) {
    return Guarded("view", [&] {
        const SharedDeadline shared(impl_->shared, secondsPerChange_);
        return files::WriteView(*this, state, entity, directory, shared.Get());
    });
}

std::optional<std::vector<double>> GeometryKernel::MassProperties(const ModelState& state) {
    std::vector<double> values;
    const bool ok = Guarded("mass properties", [&] {
        Handle(detail::Deadline) deadline = new detail::Deadline(secondsPerChange_);
        Builder builder(state, impl_->cache, deadline);
        std::vector<std::pair<int64_t, TopoDS_Shape>> shapes;
        for (int64_t number : VisibleBodies(state, 0)) {
            const Entity& entity = builder.Get(number);
            shapes.emplace_back(number,
                                IsRoute(entity) ? builder.Route(entity) : builder.Body(number));
            deadline->Check();
        }
        if (shapes.empty()) {
            return kqmodel::detail::Fail("there is no body to weigh.");
        }
        // Open CASCADE's integration does not break off: it runs where it can be stopped
        // at the bound, and answers the values as bytes.
        const std::string answer = detail::StoppableAnswer("mass properties", deadline, [&] {
            std::vector<double> weighed;
            for (const auto& [number, shape] : shapes) {
                GProp_GProps volume;
                GProp_GProps surface;
                BRepGProp::VolumeProperties(shape, volume);
                BRepGProp::SurfaceProperties(shape, surface);
                const gp_Pnt centre = volume.CentreOfMass();
                const gp_Mat inertia = volume.MatrixOfInertia();
                weighed.insert(weighed.end(),
                               {static_cast<double>(number), volume.Mass(), surface.Mass(),
                                centre.X(), centre.Y(), centre.Z(), inertia(1, 1), inertia(2, 2),
                                inertia(3, 3), inertia(1, 2), inertia(1, 3), inertia(2, 3)});
            }
            return std::string(reinterpret_cast<const char*>(weighed.data()),
                               weighed.size() * sizeof(double));
        });
        values.resize(answer.size() / sizeof(double));
        std::memcpy(values.data(), answer.data(), values.size() * sizeof(double));
        return true;
    });
    if (!ok) {
        return std::nullopt;
    }
    return values;
}

std::string ViewFileName(std::string_view entity) {
    return "view/" + (entity.empty() ? std::string("model") : std::string(entity)) + ".glb";
}

} // namespace kqgeom
