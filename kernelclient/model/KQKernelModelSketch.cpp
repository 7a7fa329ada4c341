// The kernel model's sketches themselves: a 2D sketch begun on a reference plane or a
// planar face, a 3D sketch, editing, ending and aborting a sketch, its key points, and
// the construction and fixed flags of its entities.
#include <algorithm>
#include <set>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

namespace {

// Stores the frame as twelve numbers in a fixed order: origin in slots 0 to 2, u in 3 to 5, v in 6
// to 8 and n in 9 to 11. Clearing first means that a second call replaces the frame instead of
// appending to it.
void PutFrame(Entity& sketch, const Frame& frame) {
    sketch.values.clear();
    for (const Vec3* axis : {&frame.origin, &frame.u, &frame.v, &frame.n}) {
        sketch.values.insert(sketch.values.end(), axis->begin(), axis->end());
    }
}

// The common path of the three public begin methods. It answers the new sketch's number, or 0 on
// failure, which the callers turn into `ok = false`. `refs` names what the sketch was built on.
int64_t BeginSketch(ModelState& work, const Frame& frame, uint32_t flags,
                    std::vector<int64_t> refs) {
    // One sketch is open at a time. Testing this before the entity is built means a refused begin
    // adds no sketch to `work`.
    if (work.openSketch != 0) {
        Fail("sketch %lld is still open; end or abort it first.",
             static_cast<long long>(work.openSketch));
        return 0;
    }
    Entity sketch;
    sketch.kind = Kind::Sketch;
    sketch.owner = work.activeDocument;
    sketch.flags = flags;
    sketch.refs = std::move(refs);
    PutFrame(sketch, frame);
    const int64_t number = AddEntity(work, std::move(sketch));
    // 0 in `openSketch` stands for "none open", so a failed AddEntity must not reach these fields.
    if (number != 0) {
        work.openSketch = number;
        // AbortSketch reads this flag: a new sketch is removed whole, so it needs no snapshot and
        // `sketchAtBegin` stays empty.
        work.openSketchIsNew = true;
        work.sketchAtBegin.clear();
    }
    return number;
}

// Flips one flag bit on the named entities of the open sketch. It stops at the first bad entry
// with false; entries before it are already flipped in `work` by then, so the false result must
// reach Commit.
bool ReverseFlag(ModelState& work, Texts entities, std::string_view sketch, uint32_t flag) {
    const Entity* open = SketchForChange(work, sketch);
    if (open == nullptr) {
        return false;
    }
    if (entities.empty() || !ListFits(entities, "the entity list")) {
        return entities.empty() ? Fail("no sketch entity is named.") : false;
    }
    // Taken by value, so the loop does not lean on the `open` pointer while NamedForChange hands
    // out entities for writing.
    const int64_t owner = open->number;
    for (std::string_view text : entities) {
        Entity* entity = NamedForChange(work, text, "sketch entity");
        if (entity == nullptr) {
            return false;
        }
        // The sketch owns its constraints too, so the owner test alone would let a constraint
        // through.
        if (entity->owner != owner || entity->kind == Kind::Constraint) {
            return Fail("entity %lld is no geometry of sketch %lld.",
                        static_cast<long long>(entity->number), static_cast<long long>(owner));
        }
        // XOR toggles: an entity listed twice in one call is flipped twice and ends as it began.
        entity->flags ^= flag;
    }
    return true;
}

} // namespace

namespace detail {

// The sketch a reverse or constraint operation works in: the one a text names, or the open
// one for an empty text; it must be the open sketch.
const Entity* SketchForChange(const ModelState& work, std::string_view sketch) {
    int64_t number = work.openSketch;
    if (!sketch.empty()) {
        const Entity* named = Named(work, sketch, "sketch", {Kind::Sketch});
        if (named == nullptr) {
            return nullptr;
        }
        number = named->number;
    }
    // Two cases end here: nothing is open and the text was empty (number 0), or the text names a
    // sketch other than the open one.
    if (number == 0 || number != work.openSketch) {
        Fail("no open sketch to change (sketch %lld).", static_cast<long long>(number));
        return nullptr;
    }
    return NumberedEntity(work, number, "sketch", {Kind::Sketch});
}

} // namespace detail

SketchBegin KQKernelModel::BeginSketch2dOnRefPlane(std::string_view plane) {
    return Commit([&](ModelState& work) {
        SketchBegin answer;
        const auto frame = NamedPlane(work, plane);
        if (!frame) {
            return answer;
        }
        std::vector<int64_t> refs;
        // A plane given as a number is also recorded as a reference of the sketch; for any other
        // text that NamedPlane accepts, the references stay empty.
        if (const auto number = ParseNumber(plane)) {
            refs.push_back(*number);
        }
        answer.sketch = BeginSketch(work, *frame, 0, std::move(refs));
        answer.ok = answer.sketch != 0;
        return answer;
    });
}

// `face` is a zero-based index into the list PlanarFaces makes for the body. The sketch keeps a
// copy of that face's frame and a reference to the body, but not the index.
SketchBegin KQKernelModel::BeginSketch2dOnPlanarFace(std::string_view body, std::string_view face) {
    return Commit([&](ModelState& work) {
        SketchBegin answer;
        const Entity* solid = Named(work, body, "body", {Kind::Body});
        if (solid == nullptr) {
            return answer;
        }
        const auto faces = PlanarFaces(*solid);
        const auto index = ParseNumber(face);
        // With 6 planar faces, "5" names the last one and "6" is refused.
        if (!index || *index >= static_cast<int64_t>(faces.size())) {
            // A string_view need not end in a null character, so the length is passed along; it is
            // cut to 16 characters to keep the message short.
            Fail("body %lld has %d planar faces; face \"%.*s\" is none of them.",
                 static_cast<long long>(solid->number), N(faces.size()),
                 static_cast<int>(std::min<size_t>(face.size(), 16)), face.data());
            return answer;
        }
        answer.sketch = BeginSketch(work, faces[static_cast<size_t>(*index)], 0, {solid->number});
        answer.ok = answer.sketch != 0;
        return answer;
    });
}

// A 3D sketch gets a default Frame, since its geometry is given in space. The kSketch3d flag is
// what later tells the 2D and 3D operations apart.
SketchBegin KQKernelModel::BeginSketch3d() {
    return Commit([&](ModelState& work) {
        SketchBegin answer;
        answer.sketch = BeginSketch(work, Frame{}, kSketch3d, {});
        answer.ok = answer.sketch != 0;
        return answer;
    });
}

// Works in two steps: the commit opens the sketch and takes the snapshot for AbortSketch, then the
// answer is read from `state_`. The second step must come after the commit has succeeded, because
// it looks the sketch up by the number the commit returned.
SketchEdit KQKernelModel::BeginEditSketch(std::string_view sketch) {
    SketchEdit answer;
    const SketchBegin begun = Commit([&](ModelState& work) {
        SketchBegin result;
        const Entity* named = Named(work, sketch, "sketch", {Kind::Sketch});
        if (named == nullptr) {
            return result;
        }
        if (work.openSketch != 0) {
            Fail("sketch %lld is still open; end or abort it first.",
                 static_cast<long long>(work.openSketch));
            return result;
        }
        work.openSketch = named->number;
        work.openSketchIsNew = false;
        // Copies, not pointers: the sketch itself comes first, then what it owns, as they are
        // before any edit. AbortSketch writes them back.
        work.sketchAtBegin = {*named};
        for (const Entity* owned : Owned(work, named->number)) {
            work.sketchAtBegin.push_back(*owned);
        }
        result.sketch = named->number;
        result.ok = true;
        return result;
    });
    if (!begun.ok) {
        return answer;
    }
    const Entity& opened = state_.entities.at(begun.sketch);
    const Frame frame = SketchFrame(opened);
    std::vector<Vec3> points;
    for (const Entity* owned : Owned(state_, opened.number)) {
        AppendKeyPoints(*owned, points);
    }
    answer.ok = true;
    // Counts points, while GetSketchKeyPoints counts single coordinates: 4 points here mean 12
    // values there.
    answer.keyPoints = static_cast<int32_t>(points.size());
    answer.origin = frame.origin;
    answer.normal = frame.n;
    return answer;
}

// Gives the key points as a flat run of x, y, z. `wanted` limits the numbers, not the points: 7
// yields two whole points and the x of the third. The sketch need not be open.
Elements KQKernelModel::GetSketchKeyPoints(std::string_view sketch, int32_t wanted) const {
    Elements answer;
    const Entity* named = Named(state_, sketch, "sketch", {Kind::Sketch});
    if (named == nullptr) {
        return answer;
    }
    std::vector<Vec3> points;
    for (const Entity* owned : Owned(state_, named->number)) {
        AppendKeyPoints(*owned, points);
    }
    // A negative `wanted` cast directly to size_t would become a huge limit; here it becomes 0,
    // which gives an empty but successful answer.
    const size_t room = wanted > 0 ? static_cast<size_t>(wanted) : 0;
    for (const Vec3& point : points) {
        for (double value : point) {
            if (answer.values.size() < room) {
                answer.values.push_back(value);
            }
        }
    }
    answer.ok = true;
    return answer;
}

bool KQKernelModel::EndSketch(int64_t sketch, std::string_view name) {
    return Commit([&](ModelState& work) {
        // The test for 0 is needed on its own: with nothing open, a `sketch` of 0 would otherwise
        // match.
        if (work.openSketch == 0 || sketch != work.openSketch) {
            return Fail("sketch %lld is not open; nothing to end.", static_cast<long long>(sketch));
        }
        if (!TextFits(name, "the sketch name")) {
            return false;
        }
        // An empty name keeps the one the sketch has.
        if (!name.empty()) {
            work.entities.at(sketch).name = std::string(name);
        }
        work.openSketch = 0;
        work.openSketchIsNew = false;
        work.sketchAtBegin.clear();
        return true;
    });
}

bool KQKernelModel::AbortSketch(int64_t sketch) {
    return Commit([&](ModelState& work) {
        if (work.openSketch == 0 || sketch != work.openSketch) {
            return Fail("sketch %lld is not open; nothing to abort.",
                        static_cast<long long>(sketch));
        }
        // A sketch begun as new did not exist before, so undoing it means removing it with what
        // depends on it.
        if (work.openSketchIsNew) {
            RemoveWithDependents(work, {sketch});
        } else {
            // What was made since the begin goes (with whatever refers to it); what was
            // there comes back as it was.
            std::set<int64_t> before;
            // Holds the sketch's own number as well as those of the entities it owned at the
            // begin.
            for (const Entity& entity : work.sketchAtBegin) {
                before.insert(entity.number);
            }
            std::vector<int64_t> made;
            for (const Entity* owned : Owned(work, sketch)) {
                if (before.count(owned->number) == 0) {
                    made.push_back(owned->number);
                }
            }
            RemoveWithDependents(work, made);
            // This must follow the removal, which can also take older entities that refer to new
            // ones. Indexing with [] puts back entries that are gone by now, where at() would
            // throw.
            for (const Entity& entity : work.sketchAtBegin) {
                work.entities[entity.number] = entity;
            }
        }
        work.openSketch = 0;
        work.openSketchIsNew = false;
        work.sketchAtBegin.clear();
        return true;
    });
}

// A toggle, not a setter: a second call with the same list restores the flags.
bool KQKernelModel::SketchReverseConstructions(Texts entities, std::string_view sketch) {
    return Commit(
        [&](ModelState& work) { return ReverseFlag(work, entities, sketch, kConstruction); });
}

// The flag has effect elsewhere: Enforce leaves a fixed entity where it is, and Trim refuses a
// fixed curve.
bool KQKernelModel::SketchReverseFixed(Texts entities, std::string_view sketch) {
    return Commit([&](ModelState& work) { return ReverseFlag(work, entities, sketch, kFixed); });
}

} // namespace kqmodel
