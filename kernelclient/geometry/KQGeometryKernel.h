// The geometry kernel client's shapes: Open CASCADE solids derived from the kernel model's
// entities. A body's solid is a pure function of the entities it is made from, so undo,
// redo and the model file need nothing of their own: a state that comes back gives the
// same solids again (they are cached by the definition that made them).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "KQModelShapes.h"

// Sanitizer builds (GCC tells them by macros, clang by __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KQ_GEOMETRY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KQ_GEOMETRY_SANITIZED 1
#endif
#endif
#ifndef KQ_GEOMETRY_SANITIZED
#define KQ_GEOMETRY_SANITIZED 0
#endif

namespace kqgeom {

// Bounds of the geometry, beside the model's own (docs/kernel-client-operations.md).
struct GeometryLimits {
    // One change (all the solids it makes) that takes longer is given up and refused.
    static constexpr double kSecondsPerChange = 10.0;
    // A view with more triangles is refused; a STEP or BREP file that is larger is not read.
    static constexpr size_t kMaxViewTriangles = 4u << 20;
    static constexpr uintmax_t kMaxShapeFileBytes = 32u * 1024u * 1024u;
    // Besides each body's solid, a model file carries the solid after every this many of
    // its steps that the cache holds, so that an undo after opening starts near it.
    static constexpr size_t kSavedStepSpacing = 32;
    // The resident memory of the client a change may take it to; the environment
    // variable KQ_CLIENT_MEMORY_MIB sets another (ResidentBoundFromEnvironment). The solid
    // cache takes at most half of it (the least recently used solids go first).
#if KQ_GEOMETRY_SANITIZED
    // Sanitizer builds take several times the memory (shadow memory, freed memory held back).
    static constexpr size_t kResidentMiB = 8192;
#else
    static constexpr size_t kResidentMiB = 512;
#endif
    static constexpr size_t kMinResidentMiB = 64;
    static constexpr size_t kMaxResidentMiB = size_t{1} << 20;
};

// The resident bound in bytes that the environment sets (KQ_CLIENT_MEMORY_MIB, in MiB from
// kMinResidentMiB to kMaxResidentMiB), or the default, with a log line for a value that is
// not usable.
size_t ResidentBoundFromEnvironment();

class GeometryKernel : public kqmodel::ShapeKernel {
public:
    // `secondsPerChange`: the time bound of one change; `residentBytes`: the bound of the
    // client's resident memory (0: none), which also sizes the solid cache.
    explicit GeometryKernel(double secondsPerChange = GeometryLimits::kSecondsPerChange,
                            size_t residentBytes = GeometryLimits::kResidentMiB << 20);
    ~GeometryKernel() override;

    bool Accept(kqmodel::ModelState& after) override;
    std::shared_ptr<const void> KeepAccepted() override;
    std::vector<kqmodel::SavedSolid> SaveSolids(const kqmodel::ModelState& state,
                                                size_t maxBytes) override;
    void LoadSolids(const kqmodel::ModelState& state,
                    const std::vector<kqmodel::SavedSolid>& solids) override;
    std::optional<size_t> PlanarFaceCount(const kqmodel::ModelState& state, int64_t body) override;
    bool KnowsFile(const std::filesystem::path& path) const override;
    bool Save(const kqmodel::ModelState& state, int64_t document,
              const std::filesystem::path& path) override;
    std::optional<kqmodel::ModelState> Open(const std::filesystem::path& path,
                                            std::string_view documentName) override;
    int64_t Import(kqmodel::ModelState& state, const std::filesystem::path& path) override;
    bool View(const kqmodel::ModelState& state, std::string_view entity,
              const std::string& directory) override;
    std::optional<std::vector<double>> MassProperties(const kqmodel::ModelState& state) override;

    double SecondsPerChange() const { return secondsPerChange_; }

    // The solid of a body of `state` (null shape, with a log line, when it cannot be made).
    TopoDS_Shape ShapeOf(const kqmodel::ModelState& state, int64_t body);
    // The bodies a view or a file shows: every body that is not switched off and stands in
    // a document (not merged into another body or used up by a boolean), in number order;
    // only those of `document` when it is not 0.
    static std::vector<int64_t> VisibleBodies(const kqmodel::ModelState& state, int64_t document);
    // The solids the cache holds and the memory they take (estimated).
    size_t CachedShapes() const;
    size_t CachedBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double secondsPerChange_;
    size_t residentBytes_;
};

// The name of the view file Update3DViewData writes, relative to the client's directory.
std::string ViewFileName(std::string_view entity);

} // namespace kqgeom
