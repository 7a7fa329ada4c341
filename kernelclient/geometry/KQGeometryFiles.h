// The geometry kernel's files: STEP and BREP written and read, and the binary glTF view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <Standard_Handle.hxx>

#include "KQModelEntity.h"

namespace kqgeom {
class GeometryKernel;
namespace detail {
class Deadline;
}
} // namespace kqgeom

namespace kqgeom::files {

enum class Format { None, Step, Brep };
// By the name's extension, in any case: .step and .stp, .brep.
Format FormatOf(const std::filesystem::path& path);

// Writes the visible bodies (of `document`, or all when 0) with their names, and the
// components of the saved documents with their placements, through a temporary file. A
// STEP file is written where it can be stopped when the deadline passes.
bool Save(GeometryKernel& kernel, const kqmodel::ModelState& state, int64_t document,
          const std::filesystem::path& path, const Handle(detail::Deadline) & deadline);
// Adds a document (named after the file) holding the file's solids as imported bodies;
// its number, or 0 with a log line. The file is read where it can be stopped when the
// deadline passes (a refusal that leaves the state as it was).
int64_t Import(kqmodel::ModelState& state, const std::filesystem::path& path,
               const Handle(detail::Deadline) & deadline);

// Writes ViewFileName(entity) under `directory`: the triangles and edges of the bodies
// shown, replacing the last one at once; the meshing breaks off when the deadline passes.
bool WriteView(GeometryKernel& kernel, const kqmodel::ModelState& state, std::string_view entity,
               const std::string& directory, const Handle(detail::Deadline) & deadline);

// The linear deflection of a view's triangles for a shape of this bounding-box diagonal,
// and the angular one in radians.
double LinearDeflection(double diagonal);
constexpr double kAngularDeflection = 0.35;

} // namespace kqgeom::files
