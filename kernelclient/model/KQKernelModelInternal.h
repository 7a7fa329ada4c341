// Helpers the parts of the kernel model share; not for the model's users.
#pragma once

#include <optional>
#include <string_view>

#include "KQKernelModel.h"
#include "KQModelGeometry.h"

namespace kqmodel::detail {

// Logs "\tModel: " and the formatted reason; always answers false, so that a check reads
// `return Fail(...)`.
bool Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A size for a "%d" of a log line (every size the model logs is far below INT_MAX; larger
// ones show as INT_MAX).
inline int N(uintmax_t size) {
    return size < 2147483647u ? static_cast<int>(size) : 2147483647;
}

// A whole decimal number without sign, blank or anything after it; nothing otherwise.
std::optional<int64_t> ParseNumber(std::string_view text);
// A whole finite decimal value (C locale, never the process locale).
std::optional<double> ParseValue(std::string_view text);

// The entity a text names, when it exists and is of one of the given kinds (any kind when
// `kinds` is empty); logs the reason and answers null otherwise. `what` names the role of
// the text in the log line.
const Entity* Named(const ModelState& state, std::string_view text, const char* what,
                    std::initializer_list<Kind> kinds = {});
Entity* NamedForChange(ModelState& state, std::string_view text, const char* what,
                       std::initializer_list<Kind> kinds = {});
const Entity* NumberedEntity(const ModelState& state, int64_t number, const char* what,
                             std::initializer_list<Kind> kinds = {});

// A finite length above the tolerance.
bool PositiveLength(double value, const char* what);
// Names, units and other texts: refused when longer than Limits::kMaxTextBytes.
bool TextFits(std::string_view text, const char* what);
// A text list within Limits::kMaxListEntries.
bool ListFits(Texts texts, const char* what);

// Adds an entity with the next number, owned by `owner`; 0 when the model is full.
int64_t AddEntity(ModelState& state, Entity entity);

// Adds a body of `shape` or a feature of `type` owned by `owner`, after checking its name
// and values; 0 when refused or the model is full.
int64_t AddBody(ModelState& work, BodyShape shape, std::vector<double> values,
                std::vector<int64_t> refs, int32_t edges, std::string_view name);
int64_t AddFeature(ModelState& work, FeatureType type, int64_t owner, std::vector<double> values,
                   std::vector<int64_t> refs, std::string_view name);

// The plane of a sketch; a 3D sketch gives the world XY plane.
Frame SketchFrame(const Entity& sketch);
// The open sketch, when `sketch` is it and it is a 2D (is3d false) or 3D sketch.
const Entity* OpenSketch(const ModelState& state, int64_t sketch, bool is3d);

// The sketch a reverse or constraint operation works in: the one a text names, or the open
// one for an empty text; it must be the open sketch.
const Entity* SketchForChange(const ModelState& work, std::string_view sketch);

// The entities owned by `owner` (directly), in number order.
std::vector<const Entity*> Owned(const ModelState& state, int64_t owner);
// Removes the entities and everything that is owned by them or refers to them, through
// any number of steps.
void RemoveWithDependents(ModelState& state, const std::vector<int64_t>& numbers);

// A plane named "XY", "YZ", "ZX" or by a reference plane's number, or a planar face of a
// body given as its number and the face index.
std::optional<Frame> NamedPlane(const ModelState& state, std::string_view text);
// A direction given by a line, a reference axis or a helix axis; `origin` gets a point on it.
std::optional<Vec3> NamedDirection(const ModelState& state, std::string_view text,
                                   Vec3* origin = nullptr);

// The memory a model state takes, roughly: what Limits::kMaxModelBytes bounds.
size_t ModelBytes(const ModelState& state);

bool Succeeded(bool answer);
bool Succeeded(int64_t answer);
bool Succeeded(const SketchBegin& answer);
bool Succeeded(const NewDocument& answer);
bool Succeeded(const FeatureApplied& answer);

} // namespace kqmodel::detail

namespace kqmodel {

template <typename Change> auto KQKernelModel::Commit(Change&& change) {
    ModelState work = state_;
    auto answer = change(work);
    if (detail::Succeeded(answer)) {
        if (shapes_ && !shapes_->Accept(work)) {
            return decltype(answer){};
        }
        std::shared_ptr<const void> shapes = shapes_ ? shapes_->KeepAccepted() : nullptr;
        const size_t bytes = detail::ModelBytes(work);
        if (bytes > Limits::kMaxModelBytes) {
            detail::Fail("the change would make the model take %d bytes, more than %d.",
                         detail::N(bytes), detail::N(Limits::kMaxModelBytes));
            return decltype(answer){};
        }
        PushHistory(std::move(state_), std::move(stateShapes_));
        state_ = std::move(work);
        stateShapes_ = std::move(shapes);
        stateBytes_ = bytes;
    }
    return answer;
}

} // namespace kqmodel
