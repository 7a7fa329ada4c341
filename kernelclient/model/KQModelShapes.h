// The seam through which a kernel client gives the model real geometry. The model keeps
// its entities, numbering, history and checks; a shape kernel set on it derives solids
// from the entities, may refuse a change whose geometry cannot be made, and answers the
// file formats, views and mass properties it knows. The reference client sets none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KQModelEntity.h"

namespace kqmodel {

// A solid a shape kernel made, as a model file carries it: its body, how many of the
// body's steps it holds (the features and merged bodies that are switched on, in number
// order; all of them for the body's own solid) and the kernel's text of it.
struct SavedSolid {
    int64_t body = 0;
    int32_t steps = 0;
    std::string text;

    bool operator==(const SavedSolid&) const = default;
};

class ShapeKernel {
public:
    virtual ~ShapeKernel() = default;

    // Checks the state an accepted change would make and completes it (a body's edge
    // count becomes that of its real shape). False, after a "\tModel: " line that says
    // why, refuses the change: the model stays as it was.
    virtual bool Accept(ModelState& after) = 0;
    // What keeps the kernel's work for the state Accept last accepted (its solids) while
    // the model keeps that state, in the model or in its history: the model holds it
    // beside the state and lets it go with the state. Null when the kernel keeps nothing.
    virtual std::shared_ptr<const void> KeepAccepted() { return nullptr; }

    // The solids of `state`'s bodies for a model file to carry, their texts taking at most
    // `maxBytes` together; empty when the kernel keeps none.
    virtual std::vector<SavedSolid> SaveSolids(const ModelState& /*state*/, size_t /*maxBytes*/) {
        return {};
    }
    // Solids a model file carried for `state`, handed over before Accept checks that
    // state, so that opening the file does not make them again. The kernel takes those
    // that read as valid solids of steps of `state`'s bodies and logs the others.
    virtual void LoadSolids(const ModelState& /*state*/,
                            const std::vector<SavedSolid>& /*solids*/) {}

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
