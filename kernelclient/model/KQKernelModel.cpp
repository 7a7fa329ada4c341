// The kernel model's core: entity lookup, history, documents, components and files.
#include "KQKernelModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "KQKernelModelInternal.h"
#include "KQModelFile.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQLog.h"

namespace kqmodel {

// The names stand in the order of the Kind values, because the kind itself is the index. A new
// kind needs its name at the same place in the table. A value outside kFirstKind to kLastKind,
// such as one cast from a bad number, reads as "entity" instead of running past the table.
const char* KindName(Kind kind) {
    static const char* const names[] = {
        "entity",    "document",        "component",      "body",           "feature",
        "sketch",    "point",           "line",           "circle",         "arc",
        "ellipse",   "rectangle",       "B-spline",       "helix",          "constraint",
        "connector", "reference plane", "reference axis", "reference point"};
    const auto at = static_cast<int32_t>(kind);
    return at >= kFirstKind && at <= kLastKind ? names[at] : names[0];
}

namespace {

// One slot serves the whole process, so all models share it. Being a function's static, it is made
// at its first use and is ready however early a refusal comes.
std::string& RefusalReasonSlot() {
    static std::string reason;
    return reason;
}

} // namespace

// The reference is to the slot itself: the next refusal changes the text under it, so a caller
// that wants to keep the reason copies it.
const std::string& LastRefusalReason() {
    return RefusalReasonSlot();
}

// A request that succeeds leaves an older reason standing. To tell whether a request left a
// reason, clear the slot before making it.
void ForgetRefusalReason() {
    RefusalReasonSlot().clear();
}

namespace detail {

// Takes a printf format, so the arguments must match it in type; that is why 64-bit numbers are
// cast to long long by the callers. A text past 511 characters is cut. The answer is always false,
// so a bool method can refuse with `return Fail(...)`. Of several refusals in a row the last one
// stays as the reason.
bool Fail(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    KQLogLine("\tModel: %s", text);
    RefusalReasonSlot() = text;
    return false;
}

// The whole text must be decimal digits: "12" gives 12, while "12a", " 12" and "-12" give nothing,
// as does a number too large for 64 bits. It logs nothing, so it also serves as a plain test of
// whether a text is a number.
std::optional<int64_t> ParseNumber(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return std::nullopt;
    }
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

// Like ParseNumber, but signs are allowed. std::from_chars takes no leading plus, so one is
// skipped here: "+1.5" gives 1.5.
std::optional<double> ParseValue(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    if (!text.empty() && text[0] == '+') {
        ++begin;
    }
    const auto [at, error] = std::from_chars(begin, end, value);
    // std::from_chars reads "inf" and "nan" as numbers, so only the test for finite values keeps
    // them out of the model. Text left over after the number, as in "3mm", refuses the whole.
    if (text.empty() || error != std::errc() || at != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

namespace {

// An empty list allows every kind; that is how a caller asks for an entity whatever it is.
bool KindAllowed(Kind kind, std::initializer_list<Kind> kinds) {
    return kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A printable excerpt of an untrusted text for a log line.
std::string Shown(std::string_view text) {
    std::string shown;
    for (char c : text.substr(0, 40)) {
        shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return shown;
}

} // namespace

// The pointer leads into the state's own map: it ends with the entity's removal or the state's. On
// null the reason is already recorded, so callers just return their own failure value.
const Entity* NumberedEntity(const ModelState& state, int64_t number, const char* what,
                             std::initializer_list<Kind> kinds) {
    const auto found = state.entities.find(number);
    if (found == state.entities.end()) {
        Fail("%s %lld does not exist.", what, static_cast<long long>(number));
        return nullptr;
    }
    if (!KindAllowed(found->second.kind, kinds)) {
        Fail("%s %lld is a %s.", what, static_cast<long long>(number),
             KindName(found->second.kind));
        return nullptr;
    }
    return &found->second;
}

// The lookup by text in two steps, each with its own reason: a text that is no number is refused
// here, a number without a fitting entity in NumberedEntity.
const Entity* Named(const ModelState& state, std::string_view text, const char* what,
                    std::initializer_list<Kind> kinds) {
    const auto number = ParseNumber(text);
    if (!number) {
        Fail("%s \"%s\" is not an entity number.", what, Shown(text).c_str());
        return nullptr;
    }
    return NumberedEntity(state, *number, what, kinds);
}

// The cast is sound because the state comes in as changeable; Named only adds the const. This
// keeps one lookup for reading and for changing.
Entity* NamedForChange(ModelState& state, std::string_view text, const char* what,
                       std::initializer_list<Kind> kinds) {
    return const_cast<Entity*>(Named(state, text, what, kinds));
}

// The comparison is written as a negation so that NaN, for which every comparison is false, is
// refused too. A length equal to kTolerance is also refused.
bool PositiveLength(double value, const char* what) {
    if (!(value > kTolerance) || !std::isfinite(value)) {
        return Fail("%s %g is not a positive length.", what, value);
    }
    return true;
}

// The limit counts bytes, not letters, and a text of exactly the limit passes.
bool TextFits(std::string_view text, const char* what) {
    if (text.size() > Limits::kMaxTextBytes) {
        return Fail("%s of %d bytes is longer than %d.", what, N(text.size()),
                    N(Limits::kMaxTextBytes));
    }
    return true;
}

bool ListFits(Texts texts, const char* what) {
    if (texts.size() > Limits::kMaxListEntries) {
        return Fail("%s of %d entries is longer than %d.", what, N(texts.size()),
                    N(Limits::kMaxListEntries));
    }
    return true;
}

// Gives the entity its number and returns it, or 0 when a limit refuses it. Whatever number the
// caller had set is overwritten. A refusal comes before the counter moves, so it uses up no
// number.
int64_t AddEntity(ModelState& state, Entity entity) {
    if (state.entities.size() >= Limits::kMaxEntities) {
        Fail("the model holds %d entities, its limit; no %s is made.", N(state.entities.size()),
             KindName(entity.kind));
        return 0;
    }
    if (entity.values.size() > Limits::kMaxValuesPerEntity ||
        entity.refs.size() > Limits::kMaxListEntries ||
        entity.labels.size() > Limits::kMaxListEntries) {
        Fail("a %s with %d values is beyond the limits.", KindName(entity.kind),
             N(entity.values.size()));
        return 0;
    }
    entity.number = state.nextNumber++;
    // Kept apart because the entity is moved into the map on the next line and must not be read
    // afterwards.
    const int64_t number = entity.number;
    state.entities.emplace(number, std::move(entity));
    return number;
}

// A sketch's first twelve values are its origin and then the directions u, v and n, three numbers
// each. With fewer values the frame stays as Frame sets itself up.
Frame SketchFrame(const Entity& sketch) {
    Frame frame;
    const auto& v = sketch.values;
    if (v.size() >= 12) {
        frame.origin = {v[0], v[1], v[2]};
        frame.u = {v[3], v[4], v[5]};
        frame.v = {v[6], v[7], v[8]};
        frame.n = {v[9], v[10], v[11]};
    }
    return frame;
}

// With no sketch open the state holds 0, so 0 is tested first; otherwise a request for sketch 0
// would count as a match. After that the sketch must also be of the wanted sort, 2D or 3D.
const Entity* OpenSketch(const ModelState& state, int64_t sketch, bool is3d) {
    if (state.openSketch == 0 || sketch != state.openSketch) {
        Fail("sketch %lld is not the open sketch (open: %lld); geometry goes only into a "
             "begun sketch.",
             static_cast<long long>(sketch), static_cast<long long>(state.openSketch));
        return nullptr;
    }
    const Entity* entity = NumberedEntity(state, sketch, "sketch", {Kind::Sketch});
    if (entity != nullptr && ((entity->flags & kSketch3d) != 0) != is3d) {
        Fail("sketch %lld is not a %s sketch.", static_cast<long long>(sketch), is3d ? "3D" : "2D");
        return nullptr;
    }
    return entity;
}

// Direct children only: what those own in turn is not listed. Each call walks the whole model, so
// avoid calling it once per entity.
std::vector<const Entity*> Owned(const ModelState& state, int64_t owner) {
    std::vector<const Entity*> owned;
    for (const auto& [number, entity] : state.entities) {
        if (entity.owner == owner) {
            owned.push_back(&entity);
        }
    }
    return owned;
}

void RemoveWithDependents(ModelState& state, const std::vector<int64_t>& numbers) {
    // Who depends on whom, once, so the removal is linear in the model's size.
    std::multimap<int64_t, int64_t> dependents;
    for (const auto& [number, entity] : state.entities) {
        if (entity.owner != 0) {
            dependents.emplace(entity.owner, number);
        }
        for (int64_t ref : entity.refs) {
            dependents.emplace(ref, number);
        }
    }
    std::set<int64_t> removed;
    std::vector<int64_t> pending(numbers.begin(), numbers.end());
    while (!pending.empty()) {
        const int64_t number = pending.back();
        pending.pop_back();
        // An entity can come up more than once: named twice, reached both as owned and by
        // reference, or in a ring of references. Following it only the first time is what makes
        // the loop end.
        if (!removed.insert(number).second) {
            continue;
        }
        const auto [first, last] = dependents.equal_range(number);
        for (auto it = first; it != last; ++it) {
            pending.push_back(it->second);
        }
    }
    // Erasing waits until the walk is done. A number that is not in the model is simply passed
    // over.
    for (int64_t number : removed) {
        state.entities.erase(number);
    }
}

// The three fixed names must match letter for letter; any other text has to be the number of a
// reference plane. Each fixed plane gives the axis it is square to and then the axis its name
// starts with: for ZX these are (0, 1, 0) and (0, 0, 1).
std::optional<Frame> NamedPlane(const ModelState& state, std::string_view text) {
    if (text == "XY") {
        return FrameFrom({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    }
    if (text == "YZ") {
        return FrameFrom({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    }
    if (text == "ZX") {
        return FrameFrom({0, 0, 0}, {0, 1, 0}, {0, 0, 1});
    }
    const Entity* plane = Named(state, text, "plane", {Kind::RefPlane});
    if (plane == nullptr || plane->values.size() < 6) {
        return std::nullopt;
    }
    const auto& v = plane->values;
    // Only a point and a normal are read from a reference plane, so the directions within the
    // plane are left to FrameWithNormal.
    return FrameWithNormal({v[0], v[1], v[2]}, {v[3], v[4], v[5]});
}

// Gives a direction of length 1 and, if `origin` is not null, the point it starts from. `origin`
// is written only on success. A line from (1, 0, 0) to (1, 0, 5) gives (0, 0, 1) with the origin
// (1, 0, 0).
std::optional<Vec3> NamedDirection(const ModelState& state, std::string_view text, Vec3* origin) {
    const Entity* entity =
        Named(state, text, "direction", {Kind::Line, Kind::RefAxis, Kind::Helix});
    if (entity == nullptr) {
        return std::nullopt;
    }
    const auto& v = entity->values;
    Vec3 from{v[0], v[1], v[2]};
    // A line keeps its two end points, so its direction is their difference; an axis or a helix
    // already keeps a direction in the same three places.
    Vec3 direction =
        entity->kind == Kind::Line ? Sub(Vec3{v[3], v[4], v[5]}, from) : Vec3{v[3], v[4], v[5]};
    const auto unit = Unit(direction);
    if (!unit) {
        Fail("direction %s has no length.", Shown(text).c_str());
        return std::nullopt;
    }
    if (origin != nullptr) {
        *origin = from;
    }
    return unit;
}

// An estimate made from the sizes of the contents, not from what the containers have reserved. It
// is what the limits on the history and on an opened file are measured with, so a new field of
// Entity that holds memory of its own has to be counted here.
size_t ModelBytes(const ModelState& state) {
    auto entityBytes = [](const Entity& entity) {
        size_t bytes = sizeof(Entity) + entity.name.size() + sizeof(double) * entity.values.size() +
                       sizeof(int64_t) * entity.refs.size();
        for (const std::string& label : entity.labels) {
            bytes += sizeof(std::string) + label.size();
        }
        return bytes;
    };
    size_t bytes = sizeof(ModelState);
    for (const auto& [number, entity] : state.entities) {
        bytes += entityBytes(entity) + 4 * sizeof(void*); // the map's node
    }
    for (const Entity& entity : state.sketchAtBegin) {
        bytes += entityBytes(entity);
    }
    return bytes;
}

// These overloads let code that handles any kind of answer ask in one way whether it stands for
// success. A new type of answer needs its own overload.
bool Succeeded(bool answer) {
    return answer;
}
bool Succeeded(int64_t answer) {
    return answer != 0;
}
bool Succeeded(const SketchBegin& answer) {
    return answer.ok;
}
bool Succeeded(const NewDocument& answer) {
    return answer.number != 0;
}
bool Succeeded(const FeatureApplied& answer) {
    return answer.value != 0;
}

} // namespace detail

using namespace detail;

namespace {

constexpr const char* kUnits[] = {"mm", "cm", "m", "in", "ft"};
// Three numbers (the component, the document it lies in, the document it shows) and the 16 of its
// placement: 3 + 16 = 19.
constexpr int32_t kComponentElements = 19;

// Matrices are stored row by row, so the shift along x, y and z stands at 3, 7 and 11 and the last
// row at 12 to 15.
Matrix Identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

bool PlacementValid(const Matrix& m) {
    // This must come before the test of the last row: a NaN there compares false with the
    // tolerance and would pass it.
    if (!Finite(std::span<const double>(m.data(), m.size()))) {
        return Fail("a placement holds a value that is not finite.");
    }
    if (std::fabs(m[12]) > kTolerance || std::fabs(m[13]) > kTolerance ||
        std::fabs(m[14]) > kTolerance || std::fabs(m[15] - 1.0) > kTolerance) {
        return Fail("a placement's last row is not 0 0 0 1.");
    }
    return true;
}

// In the product `b` acts first and `a` after it, so the order of the arguments matters.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix product{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[row * 4 + k] * b[k * 4 + column];
            }
            product[row * 4 + column] = sum;
        }
    }
    return product;
}

// A component gives its full matrix; a connector gives only its position, without any turn.
// Anything else, also a component without exactly 16 values, counts as unmoved.
Matrix PlacementOf(const Entity& entity) {
    Matrix m = Identity();
    if (entity.kind == Kind::Component && entity.values.size() == 16) {
        std::copy(entity.values.begin(), entity.values.end(), m.begin());
    } else if (entity.kind == Kind::Connector && entity.values.size() >= 3) {
        m[3] = entity.values[0];
        m[7] = entity.values[1];
        m[11] = entity.values[2];
    }
    return m;
}

// All or nothing: one bad name empties the list, so callers take an empty list as a refusal whose
// reason is already recorded. The pointers lead into `state` and last only as long as the entities
// stay in it.
std::vector<Entity*> ComponentsNamed(ModelState& state, Texts texts) {
    std::vector<Entity*> components;
    if (texts.empty()) {
        Fail("no component is named.");
        return components;
    }
    if (!ListFits(texts, "the component list")) {
        return components;
    }
    for (std::string_view text : texts) {
        Entity* component = NamedForChange(state, text, "component", {Kind::Component});
        if (component == nullptr) {
            return {};
        }
        components.push_back(component);
    }
    return components;
}

// The document an entity belongs to, through its owners.
int64_t DocumentOf(const ModelState& state, int64_t number) {
    // A way up through the owners cannot be longer than the number of entities, so the bound ends
    // the loop even if owners form a ring. For component 7 in component 5 in document 1 the third
    // lookup finds the document and gives 1.
    for (size_t steps = 0; steps <= state.entities.size(); ++steps) {
        const auto found = state.entities.find(number);
        if (found == state.entities.end()) {
            return 0;
        }
        if (found->second.kind == Kind::Document) {
            return number;
        }
        number = found->second.owner;
    }
    return 0;
}

} // namespace

KQKernelModel::KQKernelModel(std::string directory) : directory_(std::move(directory)) {
    // A new model has one part document in millimetres, so modeling can start at once.
    Entity document;
    document.kind = Kind::Document;
    document.name = "Document1";
    document.labels = {"mm"};
    state_.activeDocument = AddEntity(state_, std::move(document));
    // stateBytes_ goes with state_ and has to be set again whenever state_ is replaced, since the
    // history takes a step's size from it.
    stateBytes_ = ModelBytes(state_);
}

// Unlike NumberedEntity, this records no reason when there is no such entity.
const Entity* KQKernelModel::Find(int64_t number) const {
    const auto found = state_.entities.find(number);
    return found != state_.entities.end() ? &found->second : nullptr;
}

// The step's size is taken from stateBytes_, so this has to run while that still holds the size of
// `before`, not of the state that follows it. A new change also ends what could be redone.
void KQKernelModel::PushHistory(ModelState before, std::shared_ptr<const void> shapes) {
    undo_.push_back({std::move(before), stateBytes_, std::move(shapes)});
    redo_.clear();
    size_t bytes = 0;
    for (const Snapshot& step : undo_) {
        bytes += step.bytes;
    }
    // The oldest steps go first, until both limits hold. With steps of 40, 30 and 50 bytes and a
    // limit of 100, the total of 120 drops to 80 once the first is gone. A single step beyond the
    // limit leaves nothing to undo.
    while (!undo_.empty() &&
           (undo_.size() > Limits::kMaxHistorySteps || bytes > Limits::kMaxHistoryBytes)) {
        bytes -= undo_.front().bytes;
        undo_.pop_front();
    }
}

// Undo and redo are one move in opposite directions: the present state goes to the end of one
// list, and the last state of the other takes its place, each with its size and shapes.
UndoRedoAnswer KQKernelModel::UndoRedo(int32_t action, std::string_view) {
    UndoRedoAnswer answer;
    auto& from = action == 0 ? undo_ : redo_;
    auto& to = action == 0 ? redo_ : undo_;
    if (action != 0 && action != 1) {
        Fail("undo/redo action %d is neither 0 (undo) nor 1 (redo).", action);
    } else if (from.empty()) {
        Fail("nothing to %s.", action == 0 ? "undo" : "redo");
    } else {
        // Read before the state is replaced. If the model had counted up to 12 and the state
        // coming back says 10, the next entity still gets 12.
        const int64_t nextNumber = state_.nextNumber;
        to.push_back({std::move(state_), stateBytes_, std::move(stateShapes_)});
        state_ = std::move(from.back().state);
        stateShapes_ = std::move(from.back().shapes);
        // Numbers are never handed out twice, also not after an undo: the state that comes
        // back goes on counting from where the model had got to.
        state_.nextNumber = std::max(state_.nextNumber, nextNumber);
        stateBytes_ = from.back().bytes;
        from.pop_back();
        answer.ok = true;
    }
    // The counts are filled in on a refusal too, so the caller can show them either way.
    answer.undoSteps = static_cast<int32_t>(undo_.size());
    answer.redoSteps = static_cast<int32_t>(redo_.size());
    return answer;
}

// Returns the number of entities read, or 0 on a refusal. The new model is built and checked in
// local variables first, and members are replaced only after the last check, so a file that fails
// leaves the model and its history as they were.
int32_t KQKernelModel::OpenFile(std::string_view path, std::string_view documentName,
                                std::string_view) {
    if (!TextFits(documentName, "the document name")) {
        return 0;
    }
    const auto resolved = file::Resolve(directory_, path, false);
    if (!resolved) {
        return 0;
    }
    std::optional<file::SavedModel> opened;
    std::shared_ptr<const void> openedShapes;
    if (shapes_ && shapes_->KnowsFile(*resolved)) {
        // A file of the shape kernel's (STEP, BREP) becomes one document of bodies.
        if (auto state = shapes_->Open(*resolved, documentName)) {
            opened.emplace();
            opened->state = std::move(*state);
            openedShapes = shapes_->KeepAccepted();
        }
    } else if (const auto text = file::ReadText(*resolved)) {
        opened = file::ParseModel(*text);
        if (opened && shapes_) {
            shapes_->LoadSolids(opened->state, opened->solids);
            opened->solids.clear();
        }
        if (opened && shapes_ && !shapes_->Accept(opened->state)) {
            return 0;
        }
        openedShapes = opened && shapes_ ? shapes_->KeepAccepted() : nullptr;
    }
    if (!opened) {
        return 0;
    }
    ModelState& state = opened->state;
    if (!documentName.empty()) {
        state.entities[state.activeDocument].name = std::string(documentName);
    }
    // Measured after the renaming, since the name counts too; the same figure then becomes
    // stateBytes_.
    const size_t bytes = ModelBytes(state);
    if (bytes > Limits::kMaxModelBytes) {
        Fail("the model file's model would take %d bytes, more than %d.", N(bytes),
             N(Limits::kMaxModelBytes));
        return 0;
    }
    // The file replaces the whole model, with the history it holds (none for a file of
    // the shape kernel's or of the first version).
    state_ = std::move(state);
    stateShapes_ = std::move(openedShapes);
    stateBytes_ = bytes;
    auto history = [](std::vector<ModelState>& states) {
        std::deque<Snapshot> steps;
        for (ModelState& step : states) {
            // The size must be taken before the step is moved into the list; inside the braces the
            // move would come first and a state already emptied would be measured. Steps from a
            // file carry no shapes.
            const size_t stepBytes = ModelBytes(step);
            steps.push_back({std::move(step), stepBytes, nullptr});
        }
        return steps;
    };
    undo_ = history(opened->undo);
    redo_ = history(opened->redo);
    // The simulation belonged to the model that was just replaced.
    simulation_.clear();
    simulated_ = false;
    return static_cast<int32_t>(state_.entities.size());
}

bool KQKernelModel::SaveFile(std::string_view path) {
    return SaveFileWithModel(path, 0);
}

// Document 0 stands for the whole model. A path the shape kernel knows is written by it from the
// present state alone; otherwise the text also gets the undo and redo steps.
bool KQKernelModel::SaveFileWithModel(std::string_view path, int32_t document) {
    if (state_.openSketch != 0) {
        return Fail("sketch %lld is open; end or abort it before saving.",
                    static_cast<long long>(state_.openSketch));
    }
    if (document < 0 || (document != 0 && NumberedEntity(state_, document, "document",
                                                         {Kind::Document}) == nullptr)) {
        // For a missing document NumberedEntity has already recorded the reason, so a plain false
        // keeps it from being overwritten.
        return document < 0 ? Fail("document %d is no document number.", document) : false;
    }
    const auto resolved = file::Resolve(directory_, path, true);
    if (resolved && shapes_ && shapes_->KnowsFile(*resolved)) {
        return shapes_->Save(state_, document, *resolved);
    }
    if (!resolved) {
        return false;
    }
    // These lists hold pointers to the states in the history, not copies, so undo_ and redo_ must
    // not change before Format is done.
    file::StateList undo;
    file::StateList redo;
    for (const Snapshot& step : undo_) {
        undo.push_back(&step.state);
    }
    for (const Snapshot& step : redo_) {
        redo.push_back(&step.state);
    }
    std::string text = file::Format(state_, document, undo, redo);
    // Besides limiting the solids to the whole model, this keeps the subtraction below from
    // wrapping round, as sizes have no negative values.
    if (document == 0 && shapes_ && text.size() < Limits::kMaxFileBytes) {
        // The shape kernel's solids, in the room the file has left (their text is written
        // in hexadecimal, two characters a byte).
        const size_t room = (Limits::kMaxFileBytes - text.size()) / 2;
        // 4096 bytes of the room are held back, and less room than that counts as none. If the
        // file has 20000 characters left, that is room for 10000 bytes, and the solids may take
        // 5904.
        file::AppendSolids(text, shapes_->SaveSolids(state_, room > 4096 ? room - 4096 : 0));
    }
    // A file that could not be opened again would lose the model it claims to keep.
    if (text.size() > Limits::kMaxFileBytes) {
        return Fail("the model file would take %d bytes, more than the %d a model file may.",
                    N(text.size()), N(Limits::kMaxFileBytes));
    }
    return file::WriteText(*resolved, text);
}

NewDocument KQKernelModel::MakeNewDocument(int32_t type, std::string_view name) {
    return Commit([&](ModelState& work) {
        NewDocument answer;
        if (type != 0 && type != 1) {
            Fail("document type %d is neither 0 (part) nor 1 (assembly).", type);
            return answer;
        }
        if (!TextFits(name, "the document name")) {
            return answer;
        }
        Entity document;
        document.kind = Kind::Document;
        document.subkind = type;
        document.labels = {"mm"};
        // The default name uses the number that AddEntity is about to hand out, so document 7 is
        // called "Document7".
        document.name =
            name.empty() ? "Document" + std::to_string(work.nextNumber) : std::string(name);
        const std::string shown = document.name;
        answer.number = AddEntity(work, std::move(document));
        if (answer.number != 0) {
            work.activeDocument = answer.number;
            // The name goes back as UTF-16, read from the narrow text as the system reads
            // narrow texts (UTF-8 on Linux, the ANSI code page on Windows).
            answer.name = kqbase::WidenNarrowText(shown);
        }
        return answer;
    });
}

int64_t KQKernelModel::InsertComponent(std::string_view name, std::string_view document,
                                       const Matrix& placement, std::string_view parent) {
    // The return type is spelled out because `return 0` is an int and AddEntity gives an int64_t;
    // a lambda cannot work out its type from returns that differ.
    return Commit([&](ModelState& work) -> int64_t {
        if (!TextFits(name, "the component name") || !PlacementValid(placement)) {
            return 0;
        }
        Entity component;
        component.kind = Kind::Component;
        component.name = std::string(name);
        component.values.assign(placement.begin(), placement.end());
        component.owner = work.activeDocument;
        // A text that is no number is taken as a file only when there is a shape kernel. Without
        // one it goes on to Named, which refuses it. An empty text makes a component without a
        // document.
        if (shapes_ && !document.empty() && !ParseNumber(document)) {
            // A file name of the shape kernel's (a STEP file) is read as a new document.
            const auto resolved = file::Resolve(directory_, document, false);
            if (!resolved || !shapes_->KnowsFile(*resolved)) {
                Fail("the component's document is neither a document number nor a model "
                     "file the client reads.");
                return 0;
            }
            // The active document is put back after the import, so that reading a file for a
            // component does not change which document the user works in.
            const int64_t active = work.activeDocument;
            const int64_t imported = shapes_->Import(work, *resolved);
            if (imported == 0) {
                return 0;
            }
            work.activeDocument = active;
            component.refs.push_back(imported);
        } else if (!document.empty()) {
            const Entity* source = Named(work, document, "document", {Kind::Document});
            if (source == nullptr) {
                return 0;
            }
            if (source->number == work.activeDocument) {
                Fail("a document cannot hold itself as a component.");
                return 0;
            }
            component.refs.push_back(source->number);
        }
        if (!parent.empty()) {
            const Entity* owner = Named(work, parent, "parent component", {Kind::Component});
            if (owner == nullptr) {
                return 0;
            }
            // A nested component is owned by its parent instead of the document, so it goes when
            // the parent is deleted, and DocumentOf finds its document by climbing.
            component.owner = owner->number;
        }
        return AddEntity(work, std::move(component));
    });
}

// The placement is copied once from the named component or connector; moving that one later does
// not move the new component.
int64_t KQKernelModel::InsertComponent2(std::string_view name, std::string_view document,
                                        std::string_view placementFrom, std::string_view parent) {
    Matrix placement = Identity();
    if (!placementFrom.empty()) {
        const Entity* from =
            Named(state_, placementFrom, "placement", {Kind::Component, Kind::Connector});
        if (from == nullptr) {
            return 0;
        }
        placement = PlacementOf(*from);
    }
    return InsertComponent(name, document, placement, parent);
}

bool KQKernelModel::TransformComponent(Texts components, const Matrix& matrix, bool replace) {
    return Commit([&](ModelState& work) {
        if (!PlacementValid(matrix)) {
            return false;
        }
        const auto named = ComponentsNamed(work, components);
        for (Entity* component : named) {
            // The new matrix stands on the left, so it acts after the present placement, along the
            // outer axes. A component at x = 5 moved by a shift of 10 ends at 1 * 5 + 10 * 1 = 15.
            const Matrix placement = replace ? matrix : Multiply(matrix, PlacementOf(*component));
            component->values.assign(placement.begin(), placement.end());
        }
        return !named.empty();
    });
}

bool KQKernelModel::TransformComponent2(Texts components, std::string_view placementFrom,
                                        bool replace) {
    const Entity* from =
        Named(state_, placementFrom, "placement", {Kind::Component, Kind::Connector});
    // PlacementOf returns a copy, so the matrix stays the same even when the entity it came from
    // is among the components being moved.
    return from != nullptr && TransformComponent(components, PlacementOf(*from), replace);
}

bool KQKernelModel::DeleteComponent(Texts components, std::string_view) {
    return Commit([&](ModelState& work) {
        const auto named = ComponentsNamed(work, components);
        std::vector<int64_t> numbers;
        for (const Entity* component : named) {
            // Numbers, not pointers, go into the removal, because the entities behind the pointers
            // are erased by it.
            numbers.push_back(component->number);
        }
        RemoveWithDependents(work, numbers);
        // The open sketch can go as a dependent without being named, which shows only after the
        // removal. The check therefore works on the state already changed and needs a false answer
        // to keep that state from being taken over.
        if (work.openSketch != 0 && work.entities.count(work.openSketch) == 0) {
            return Fail("deleting these components would remove the open sketch.");
        }
        return !named.empty();
    });
}

bool KQKernelModel::SetDocumentLengthUnit(std::string_view unit) {
    return Commit([&](ModelState& work) {
        for (const char* known : kUnits) {
            if (unit == known) {
                // Only the document's label changes; no length in the model is converted.
                work.entities[work.activeDocument].labels = {std::string(unit)};
                return true;
            }
        }
        // A string_view need not end in a zero byte, so its length is passed along, at most 16
        // bytes of it.
        return Fail("length unit \"%.*s\" is not one of mm, cm, m, in, ft.",
                    static_cast<int>(std::min<size_t>(unit.size(), 16)), unit.data());
    });
}

// Every name is checked before anything is removed, so one bad name refuses the whole request.
bool KQKernelModel::DeleteEntities(Texts entities, std::string_view) {
    return Commit([&](ModelState& work) {
        if (entities.empty()) {
            return Fail("no entity is named.");
        }
        if (!ListFits(entities, "the entity list")) {
            return false;
        }
        std::vector<int64_t> numbers;
        for (std::string_view text : entities) {
            const Entity* entity = Named(work, text, "entity");
            if (entity == nullptr) {
                return false;
            }
            if (entity->kind == Kind::Document) {
                return Fail("documents are not deleted with the entities.");
            }
            if (entity->number == work.openSketch) {
                return Fail("the open sketch is ended or aborted, not deleted.");
            }
            numbers.push_back(entity->number);
        }
        RemoveWithDependents(work, numbers);
        // The loop refuses the open sketch only when it is named itself; here it may have gone
        // along with something it depends on.
        if (work.openSketch != 0 && work.entities.count(work.openSketch) == 0) {
            return Fail("deleting these entities would remove the open sketch.");
        }
        return true;
    });
}

bool KQKernelModel::Update3DViewData(std::string_view entity) const {
    // The model keeps no view of its own: the request asks whether there is something to
    // show, the whole model (an empty text) or one entity.
    const bool shown = entity.empty() || Named(state_, entity, "entity to show") != nullptr;
    return shown && (!shapes_ || shapes_->View(state_, entity, directory_));
}

// Counts single numbers, not components or bytes: two components give 38, the amount to ask
// ComponentsData for.
int32_t KQKernelModel::ComponentsDataSize() const {
    int32_t components = 0;
    for (const auto& [number, entity] : state_.entities) {
        components += entity.kind == Kind::Component ? 1 : 0;
    }
    return components * kComponentElements;
}

// Fills at most `wanted` numbers, and a negative count gives none. The last record may be cut
// short: with 25 wanted and two components, the answer is the 19 numbers of the first and 6 of the
// second.
Elements KQKernelModel::ComponentsData(int32_t wanted) const {
    Elements answer;
    answer.ok = true;
    const size_t room = wanted > 0 ? static_cast<size_t>(wanted) : 0;
    for (const auto& [number, entity] : state_.entities) {
        if (answer.values.size() >= room) {
            break;
        }
        if (entity.kind != Kind::Component) {
            continue;
        }
        double record[kComponentElements];
        record[0] = static_cast<double>(number);
        record[1] = static_cast<double>(DocumentOf(state_, number));
        // 0 marks a component that was inserted without a document.
        record[2] = entity.refs.empty() ? 0.0 : static_cast<double>(entity.refs[0]);
        const Matrix placement = PlacementOf(entity);
        std::copy(placement.begin(), placement.end(), record + 3);
        for (double value : record) {
            if (answer.values.size() < room) {
                answer.values.push_back(value);
            }
        }
    }
    return answer;
}

} // namespace kqmodel
