// The seam through which a kernel client gives the model real geometry. The model keeps
// its entities, numbering, history and checks; a shape kernel set on it derives solids
// from the entities, may refuse a change whose geometry cannot be made, and answers the
// file formats, views and mass properties it knows. The reference client sets none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQModelEntity.h"

namespace kqmodel {

class ShapeKernel {
public:
    virtual ~ShapeKernel() = default;

    // Checks the state an accepted change would make and completes it (a body's edge
    // count becomes that of its real shape). False, after a "\tModel: " line that says
    // why, refuses the change: the model stays as it was.
    virtual bool Accept(ModelState& after) = 0;

    // The planar faces of a body's real shape in `state`, which face indices (Hollow,
    // Taper) name; nothing when the kernel has no shape for it, and the model counts the
    // faces of the body as it was made.
    virtual std::optional<size_t> PlanarFaceCount(const ModelState& state, int64_t body) = 0;

    // True when the kernel reads and writes files with this name's extension.
    virtual bool KnowsFile(const std::filesystem::path& path) const = 0;
    // Writes the bodies of `state` (all, or those of `document` when it is not 0) to `path`.
    virtual bool Save(const ModelState& state, int64_t document,
                      const std::filesystem::path& path) = 0;
    // The model a file holds, as a state of one document named `documentName` (empty: the
    // file's stem) holding its bodies; nothing (with a log line) when it cannot be read.
    virtual std::optional<ModelState> Open(const std::filesystem::path& path,
                                           std::string_view documentName) = 0;
    // Adds the bodies of a file as a new document to `state` (which must stay within
    // the model's limits); its number, or 0 (with a log line).
    virtual int64_t Import(ModelState& state, const std::filesystem::path& path) = 0;

    // Writes the view of `entity` (empty: the whole model) into `directory`; false with a
    // log line when there is nothing to show or it cannot be written.
    virtual bool View(const ModelState& state, std::string_view entity,
                      const std::string& directory) = 0;

    // Mass properties of the visible bodies, 12 values per body (see the operations
    // page); nothing (with a log line) when they cannot be computed.
    virtual std::optional<std::vector<double>> MassProperties(const ModelState& state) = 0;
};

} // namespace kqmodel
