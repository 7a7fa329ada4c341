// The kernel model's file: where a relative file name may point, and the text form of a
// model.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "KQModelEntity.h"

namespace kqmodel::file {

// The file a relative name stands for under `directory`. Refused (nothing, with a log
// line): an empty directory or name, an absolute name or one with a drive or root, a name
// with a ".." part, a ':' or a NUL, and any name whose real location, once symbolic links
// are followed, is not inside the real `directory`. For reading the file must exist and be
// a regular file; for writing its folder must exist inside `directory` and the name itself
// must not be a symbolic link or a folder.
std::optional<std::filesystem::path> Resolve(const std::string& directory, std::string_view name,
                                             bool forWriting);

// The text of a model file: every entity of `state` (or, when `document` is not 0, that
// document and what it owns, with it as the active document).
std::string Format(const ModelState& state, int64_t document);
// The model a file's text holds; nothing (with a log line) for a text that is not a whole,
// consistent model file within the model's limits.
std::optional<ModelState> ParseModel(std::string_view text);

// Writes the text through a temporary file beside the target, renamed over it at the end,
// so a failed write never leaves half a model file. Reads at most Limits::kMaxFileBytes.
bool WriteText(const std::filesystem::path& path, const std::string& text);
std::optional<std::string> ReadText(const std::filesystem::path& path);

} // namespace kqmodel::file
