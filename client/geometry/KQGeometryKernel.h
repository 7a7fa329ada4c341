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

namespace kqgeom {

// Bounds of the geometry, beside the model's own (docs/kernel-client-operations.md).
struct GeometryLimits {
    // One change (all the solids it makes) that takes longer is given up and refused.
    static constexpr double kSecondsPerChange = 10.0;
    // A view with more triangles is refused; a STEP or BREP file that is larger is not read.
    static constexpr size_t kMaxViewTriangles = 4u << 20;
    static constexpr uintmax_t kMaxShapeFileBytes = 32u * 1024u * 1024u;
    // Solids the cache keeps (the oldest go first).
    static constexpr size_t kMaxCachedShapes = 512;
};

class GeometryKernel : public kqmodel::ShapeKernel {
public:
    // `secondsPerChange`: the time bound of one change.
    explicit GeometryKernel(double secondsPerChange = GeometryLimits::kSecondsPerChange);
    ~GeometryKernel() override;

    bool Accept(kqmodel::ModelState& after) override;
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

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double secondsPerChange_;
};

// The name of the view file Update3DViewData writes, relative to the client's directory.
std::string ViewFileName(std::string_view entity);

} // namespace kqgeom
