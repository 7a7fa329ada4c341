// The kernel model's file: where a relative file name may point, and the text form of a
// model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KQModelEntity.h"
#include "KQModelShapes.h"

namespace kqmodel::file {

// The file a relative name stands for under `directory`. Refused (nothing, with a log
// line): an empty directory or name, an absolute name or one with a drive or root, a name
// with a ".." part, a ':' or a NUL, and any name whose real location, once symbolic links
// are followed, is not inside the real `directory`. For reading the file must exist and be
// a regular file; for writing its folder must exist inside `directory` and the name itself
// must not be a symbolic link or a folder.
std::optional<std::filesystem::path> Resolve(const std::string& directory, std::string_view name,
                                             bool forWriting);

// A model with its undo and redo history, as a model file holds it. Each list is in the
// order the model keeps it: its last state is the next one undo (or redo) brings back.
struct SavedModel {
    ModelState state;
    std::vector<ModelState> undo;
    std::vector<ModelState> redo;
    // The solids of the shape kernel the file carries (none from the reference model).
    std::vector<SavedSolid> solids;

    bool operator==(const SavedModel&) const = default;
};
// States of a history, in the same order, as the model holds them.
using StateList = std::vector<const ModelState*>;

// The text of a model file: every entity of `state` with the undo and redo history (or,
// when `document` is not 0, that document and what it owns, with it as the active
// document, and no history).
std::string Format(const ModelState& state, int64_t document, const StateList& undo = {},
                   const StateList& redo = {});
// Adds the section of the shape kernel's solids to the text of a model file.
void AppendSolids(std::string& text, const std::vector<SavedSolid>& solids);
// The model a file's text holds, with its history and solids; nothing (with a log line) for a text
// that is not a whole, consistent model file within the model's limits. Files of every
// earlier version are read (they hold no history).
std::optional<SavedModel> ParseModel(std::string_view text);

// Writes the text through a temporary file beside the target, renamed over it at the end,
// so a failed write never leaves half a model file. Reads at most Limits::kMaxFileBytes.
bool WriteText(const std::filesystem::path& path, const std::string& text);
std::optional<std::string> ReadText(const std::filesystem::path& path);

} // namespace kqmodel::file
