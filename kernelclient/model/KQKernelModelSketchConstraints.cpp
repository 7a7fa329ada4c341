// The kernel model's sketch constraints: 2D constraints and dimensions made, edited and
// resolved (each kind enforced on the sketch's geometry and checked), and 3D constraints.
#include <algorithm>
#include <cmath>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

namespace {

// These kinds carry a number in `values[0]`. MakeConstraint reads the value text for them alone,
// and EditConstraint2d refuses the others.
bool IsDimension(int32_t kind) {
    return kind == KQKernelModel::kDistance || kind == KQKernelModel::kRadius ||
           kind == KQKernelModel::kAngle;
}

// How many entities a constraint kind takes: 1, 2, or 0 for "one or two".
int EntitiesOf(int32_t kind) {
    switch (kind) {
    case KQKernelModel::kHorizontal:
    case KQKernelModel::kVertical:
    case KQKernelModel::kFix:
    case KQKernelModel::kRadius:
        return 1;
    // One entity means the length of a line, two mean the distance between points; Holds measures
    // both.
    case KQKernelModel::kDistance:
        return 0;
    // kAngle lands here along with kParallel, kPerpendicular, kEqual and kConcentric. A new kind
    // that takes one entity needs its own case above.
    default:
        return 2;
    }
}

// An angle may be zero or negative, since Holds folds it into range; the other dimensions go
// through PositiveLength. Fail logs and yields false, which makes it the right side of the `||`.
bool DimensionValid(int32_t kind, double value) {
    if (kind == KQKernelModel::kAngle) {
        return std::isfinite(value) || Fail("an angle that is not finite is refused.");
    }
    return PositiveLength(value, "dimension");
}

// Checks and stores one constraint for both the 2D and the 3D methods and answers its number, or 0
// on failure. It does not move geometry; in a 2D sketch that happens in
// ResolveSketchConstraint2ds.
int64_t MakeConstraint(ModelState& work, bool is3d, std::vector<std::string_view> entities,
                       int32_t kind, std::string_view valueText, std::string_view name) {
    const Entity* open = SketchForChange(work, {});
    // The empty text above picks the open sketch. Its kSketch3d flag must agree with the calling
    // method, so a 2D constraint cannot enter a 3D sketch or the reverse.
    if (open == nullptr || ((open->flags & kSketch3d) != 0) != is3d) {
        Fail("constraints go into an open %s sketch.", is3d ? "3D" : "2D");
        return 0;
    }
    // Relies on kCoincident being the lowest kind and kAngle the highest; a kind added outside
    // that range is refused here.
    if (kind < KQKernelModel::kCoincident || kind > KQKernelModel::kAngle) {
        Fail("constraint kind %d is unknown.", kind);
        return 0;
    }
    if (!TextFits(name, "the constraint name")) {
        return 0;
    }
    const int wanted = EntitiesOf(kind);
    const size_t count = entities.size();
    // In 2D a two-entity kind takes exactly 2 and a distance 1 or 2. In 3D a two-entity kind takes
    // pairs, so 4 entities pass and 3 do not.
    if (count == 0 || count > Limits::kMaxListEntries || (wanted == 2 && count != 2 && !is3d) ||
        (wanted == 0 && count > 2 && !is3d) || (is3d && wanted == 2 && count % 2 != 0)) {
        Fail("a constraint of kind %d does not take %d entities.", kind, N(count));
        return 0;
    }
    Entity constraint;
    constraint.kind = Kind::Constraint;
    constraint.owner = open->number;
    constraint.subkind = kind;
    constraint.name = std::string(name);
    for (std::string_view text : entities) {
        const Entity* entity = Named(work, text, "constrained entity");
        if (entity == nullptr) {
            return 0;
        }
        if (entity->owner != open->number || entity->kind == Kind::Constraint) {
            Fail("entity %lld is no geometry of the open sketch.",
                 static_cast<long long>(entity->number));
            return 0;
        }
        // The order is kept and matters: for kEqual, Enforce takes the first entity as the model
        // and changes the second.
        constraint.refs.push_back(entity->number);
    }
    // For the other kinds the value text is not looked at, and `values` stays empty.
    if (IsDimension(kind)) {
        const auto value = ParseValue(valueText);
        if (!value || !DimensionValid(kind, *value)) {
            Fail("dimension text \"%.*s\" is no valid value.",
                 static_cast<int>(std::min<size_t>(valueText.size(), 32)), valueText.data());
            return 0;
        }
        // Angles are in radians, as Holds compares them with kPi.
        constraint.values = {*value};
    }
    return AddEntity(work, std::move(constraint));
}

// ---- Resolving 2D constraints ----

struct Segment {
    // A line in the sketch plane's own two coordinates, where horizontal and vertical are simply
    // axis 0 and axis 1.
    std::array<double, 2> start;
    std::array<double, 2> end;
};

// Expects a Line, whose values are the start in slots 0 to 2 and the end in slots 3 to 5, both in
// space.
Segment SegmentOf(const Entity& line, const Frame& frame) {
    const auto& v = line.values;
    return {frame.ToPlane({v[0], v[1], v[2]}), frame.ToPlane({v[3], v[4], v[5]})};
}

// The way back from SegmentOf. It overwrites the six values in place, so the line must already
// hold them.
void PutSegment(Entity& line, const Frame& frame, const Segment& segment) {
    const Vec3 start = frame.ToSpace(segment.start[0], segment.start[1]);
    const Vec3 end = frame.ToSpace(segment.end[0], segment.end[1]);
    std::copy(start.begin(), start.end(), line.values.begin());
    std::copy(end.begin(), end.end(), line.values.begin() + 3);
}

double SegmentLength(const Segment& s) {
    return std::hypot(s.end[0] - s.start[0], s.end[1] - s.start[1]);
}

// The tolerance grows with the numbers. Around 1000 it is about 0.002, so 1000 and 1000.001 are
// near but 1000 and 1000.003 are not.
bool Near(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * (1 + std::fabs(a) + std::fabs(b));
}

// Circles and arcs keep their radius in the same slot, `values[9]`, so one piece of code serves
// both. An ellipse does not count as round.
bool IsRound(const Entity& e) {
    return e.kind == Kind::Circle || e.kind == Kind::Arc;
}

// Moves the geometry of one constraint towards it, where the model knows how and the
// geometry is not fixed.
void Enforce(ModelState& work, const Entity& constraint, const Frame& frame) {
    // The pointers stay good because nothing is added to or removed from `work.entities` in this
    // function.
    std::vector<Entity*> e;
    for (int64_t ref : constraint.refs) {
        e.push_back(&work.entities.at(ref));
    }
    auto movable = [](const Entity* entity) { return (entity->flags & kFixed) == 0; };
    const double value = constraint.values.empty() ? 0.0 : constraint.values[0];
    switch (constraint.subkind) {
    case KQKernelModel::kHorizontal:
    case KQKernelModel::kVertical:
        if (e[0]->kind == Kind::Line && movable(e[0])) {
            // The line turns about its start and keeps its length. From (0,0) to (3,-4), length 5,
            // it ends at (5,0) when made horizontal and at (0,-5) when made vertical.
            Segment s = SegmentOf(*e[0], frame);
            const double length = SegmentLength(s);
            const int axis = constraint.subkind == KQKernelModel::kHorizontal ? 0 : 1;
            // Keeps the line pointing to the side it already leans to; with no lean along the axis
            // it goes the positive way. It must be read, like the length, before the end is
            // overwritten below.
            const double sign = s.end[axis] >= s.start[axis] ? 1.0 : -1.0;
            s.end = s.start;
            s.end[axis] += sign * length;
            PutSegment(*e[0], frame, s);
        }
        break;
    case KQKernelModel::kRadius:
        if (IsRound(*e[0]) && movable(e[0])) {
            // Only the radius changes; the centre and an arc's angles stay.
            e[0]->values[9] = value;
        }
        break;
    case KQKernelModel::kDistance:
        // Only the length of a single line is enforced. A distance between two entities is not
        // moved here, so their positions must already agree when Holds measures them.
        if (e.size() == 1 && e[0]->kind == Kind::Line && movable(e[0])) {
            Segment s = SegmentOf(*e[0], frame);
            const double length = SegmentLength(s);
            // Without this, a line of no length would divide by zero and write values that are not
            // finite.
            if (length > kTolerance) {
                for (int i = 0; i < 2; ++i) {
                    // Scales the line from its start: (1,1) to (4,5) has length 5, so a value of
                    // 10 moves the end to (7,9).
                    s.end[i] = s.start[i] + (s.end[i] - s.start[i]) * value / length;
                }
                PutSegment(*e[0], frame, s);
            }
        }
        break;
    case KQKernelModel::kEqual:
        // The second entity follows the first, which is never changed here. If the second is fixed
        // it stays, and Holds decides whether the two match anyway.
        if (IsRound(*e[0]) && IsRound(*e[1]) && movable(e[1])) {
            e[1]->values[9] = e[0]->values[9];
        } else if (e[0]->kind == Kind::Line && e[1]->kind == Kind::Line && movable(e[1])) {
            Segment s = SegmentOf(*e[1], frame);
            const double length = SegmentLength(s);
            const double target = SegmentLength(SegmentOf(*e[0], frame));
            if (length > kTolerance) {
                for (int i = 0; i < 2; ++i) {
                    s.end[i] = s.start[i] + (s.end[i] - s.start[i]) * target / length;
                }
                PutSegment(*e[1], frame, s);
            }
        }
        break;
    // Parallel, perpendicular, angle and concentric constraints are not enforced, so the geometry
    // must meet them as drawn or Holds reports them.
    default:
        break;
    }
}

// Whether one constraint holds; kinds the model cannot measure for the given entities
// count as holding.
bool Holds(const ModelState& work, const Entity& constraint, const Frame& frame) {
    std::vector<const Entity*> e;
    for (int64_t ref : constraint.refs) {
        e.push_back(&work.entities.at(ref));
    }
    const double value = constraint.values.empty() ? 0.0 : constraint.values[0];
    // The vector from start to end, not brought to unit length; the angle case divides by the
    // lengths itself.
    auto direction = [&](const Entity* line) {
        const Segment s = SegmentOf(*line, frame);
        return std::array<double, 2>{s.end[0] - s.start[0], s.end[1] - s.start[1]};
    };
    auto bothLines = [&] {
        return e.size() == 2 && e[0]->kind == Kind::Line && e[1]->kind == Kind::Line;
    };
    switch (constraint.subkind) {
    case KQKernelModel::kHorizontal:
    case KQKernelModel::kVertical:
        if (e[0]->kind == Kind::Line) {
            const auto d = direction(e[0]);
            // Looks at the axis across the wanted direction: a horizontal line must have no rise.
            // Adding 1 to both sides sets the tolerance near 3e-6, so a rise of 0.000002 holds and
            // one of 0.00001 does not.
            return Near(d[constraint.subkind == KQKernelModel::kHorizontal ? 1 : 0] + 1.0, 1.0);
        }
        return true;
    case KQKernelModel::kRadius:
        return !IsRound(*e[0]) || Near(e[0]->values[9], value);
    case KQKernelModel::kDistance:
        if (e.size() == 1 && e[0]->kind == Kind::Line) {
            return Near(SegmentLength(SegmentOf(*e[0], frame)), value);
        }
        // Points are compared by their stored positions in space. Other pairs, such as a point and
        // a line, fall through and count as holding.
        if (e.size() == 2 && e[0]->kind == Kind::Point && e[1]->kind == Kind::Point) {
            const Vec3 a{e[0]->values[0], e[0]->values[1], e[0]->values[2]};
            const Vec3 b{e[1]->values[0], e[1]->values[1], e[1]->values[2]};
            return Near(Length(Sub(a, b)), value);
        }
        return true;
    case KQKernelModel::kEqual:
        if (IsRound(*e[0]) && IsRound(*e[1])) {
            return Near(e[0]->values[9], e[1]->values[9]);
        }
        if (bothLines()) {
            return Near(SegmentLength(SegmentOf(*e[0], frame)),
                        SegmentLength(SegmentOf(*e[1], frame)));
        }
        return true;
    case KQKernelModel::kParallel:
    case KQKernelModel::kPerpendicular:
    case KQKernelModel::kAngle:
        if (bothLines()) {
            const auto a = direction(e[0]);
            const auto b = direction(e[1]);
            // Lines have no sense: the angle between them lies in [0, pi/2].
            const double cosine = std::fabs(a[0] * b[0] + a[1] * b[1]) /
                                  (std::hypot(a[0], a[1]) * std::hypot(b[0], b[1]));
            // Rounding can push the cosine of parallel lines just above 1, where acos gives no
            // number; fmin caps it.
            const double angle = std::acos(std::fmin(1.0, cosine));
            double wanted = constraint.subkind == KQKernelModel::kParallel ? 0.0
                            : constraint.subkind == KQKernelModel::kPerpendicular
                                ? kPi / 2
                                : std::fmod(std::fabs(value), kPi);
            // Folds the wanted angle into the same range as the measured one: 2.5 becomes pi -
            // 2.5, about 0.64, and -2.5 gives the same because its sign was dropped above.
            if (wanted > kPi / 2) {
                wanted = kPi - wanted;
            }
            // An absolute limit is enough for angles of at most pi/2. It also leaves room for acos
            // near 1, where a rounding error of 1e-16 in the cosine already shifts the angle by
            // about 1e-8.
            return std::fabs(angle - wanted) <= 1e-6;
        }
        return true;
    case KQKernelModel::kConcentric:
        if (e.size() == 2 && (IsRound(*e[0]) || e[0]->kind == Kind::Ellipse) &&
            (IsRound(*e[1]) || e[1]->kind == Kind::Ellipse)) {
            // Circles, arcs and ellipses keep their centre in the first three values, so they can
            // be compared with one another.
            const Vec3 a{e[0]->values[0], e[0]->values[1], e[0]->values[2]};
            const Vec3 b{e[1]->values[0], e[1]->values[1], e[1]->values[2]};
            return Near(Length(Sub(a, b)) + 1.0, 1.0);
        }
        return true;
    // Kinds such as kCoincident and kFix come here: they are stored, but resolving neither moves
    // nor measures their geometry.
    default:
        return true;
    }
}

} // namespace

// ---- Constraints ----

int64_t KQKernelModel::CreateConstraint2d(std::string_view first, std::string_view second,
                                          int32_t kind, std::string_view valueText,
                                          std::string_view name) {
    std::vector<std::string_view> entities{first};
    // An empty second text means a constraint on one entity. MakeConstraint then judges whether
    // the kind accepts that.
    if (!second.empty()) {
        entities.push_back(second);
    }
    return Commit([&](ModelState& work) {
        return MakeConstraint(work, false, entities, kind, valueText, name);
    });
}

int64_t KQKernelModel::CreateConstraint2d_2(Texts entities, int32_t kind,
                                            std::string_view valueText, std::string_view name) {
    // Checked before the copy, so that an oversized list is refused without being duplicated.
    if (!ListFits(entities, "the constrained entities")) {
        return 0;
    }
    std::vector<std::string_view> list(entities.begin(), entities.end());
    return Commit(
        [&](ModelState& work) { return MakeConstraint(work, false, list, kind, valueText, name); });
}

// Changes the value of a dimension, and its name if one is given. The geometry stays as it was
// until the constraints are resolved. EditConstraint3d ends here too, so nothing in it may depend
// on the sketch being 2D.
bool KQKernelModel::EditConstraint2d(std::string_view constraint, double value,
                                     std::string_view name) {
    return Commit([&](ModelState& work) {
        Entity* entity = NamedForChange(work, constraint, "constraint", {Kind::Constraint});
        if (entity == nullptr) {
            return false;
        }
        // With no sketch open `openSketch` is 0, which no constraint has as owner, so the edit is
        // refused then as well.
        if (entity->owner != work.openSketch) {
            return Fail("constraint %lld is not in the open sketch.",
                        static_cast<long long>(entity->number));
        }
        // Value and name are both checked before either is written, so a refused edit leaves the
        // constraint whole.
        if (!IsDimension(entity->subkind) || !DimensionValid(entity->subkind, value) ||
            !TextFits(name, "the constraint name")) {
            return Fail("constraint %lld takes no value %g.",
                        static_cast<long long>(entity->number), value);
        }
        entity->values = {value};
        if (!name.empty()) {
            entity->name = std::string(name);
        }
        return true;
    });
}

// Makes one pass of Enforce over the sketch's constraints and then one pass of Holds. It does not
// iterate towards a solution, so the order in which Owned lists the constraints can decide the
// outcome.
bool KQKernelModel::ResolveSketchConstraint2ds(std::string_view sketch) {
    return Commit([&](ModelState& work) {
        const Entity* open = SketchForChange(work, sketch);
        if (open == nullptr || (open->flags & kSketch3d) != 0) {
            return open == nullptr ? false : Fail("constraints of 3D sketches are not resolved.");
        }
        const Frame frame = SketchFrame(*open);
        std::vector<Entity> constraints;
        for (const Entity* owned : Owned(work, open->number)) {
            if (owned->kind == Kind::Constraint) {
                // Copied, so the two loops below work from a stable list while Enforce writes to
                // entities in `work`.
                constraints.push_back(*owned);
            }
        }
        for (const Entity& constraint : constraints) {
            Enforce(work, constraint, frame);
        }
        // Checking must wait until all are enforced, because a later one can undo an earlier one.
        // If an equality first gives line B the length 5 of line A, and a distance then makes A 8
        // long, the equality is the one that fails here.
        for (const Entity& constraint : constraints) {
            if (!Holds(work, constraint, frame)) {
                return Fail("constraint %lld does not hold and cannot be resolved.",
                            static_cast<long long>(constraint.number));
            }
        }
        return true;
    });
}

int64_t KQKernelModel::CreateConstraint3d(Texts firstEntities, Texts secondEntities, int32_t kind,
                                          std::string_view valueText, std::string_view name) {
    if (!ListFits(firstEntities, "the first entities") ||
        !ListFits(secondEntities, "the second entities")) {
        return 0;
    }
    // The second list may be empty, for kinds that take single entities; otherwise the lists must
    // match in length to form pairs.
    if (!secondEntities.empty() && secondEntities.size() != firstEntities.size()) {
        Fail("a 3D constraint pairs %d entities with %d.", N(firstEntities.size()),
             N(secondEntities.size()));
        return 0;
    }
    // The first entities come before the second ones in one flat list, so with n pairs entity i
    // belongs to entity i + n. MakeConstraint checks the joined length against the list limit
    // again.
    std::vector<std::string_view> list(firstEntities.begin(), firstEntities.end());
    list.insert(list.end(), secondEntities.begin(), secondEntities.end());
    return Commit(
        [&](ModelState& work) { return MakeConstraint(work, true, list, kind, valueText, name); });
}

// Turns the text into a number and leaves the rest to EditConstraint2d, which tests the owner and
// the kind of the constraint but not whether its sketch is 2D.
bool KQKernelModel::EditConstraint3d(std::string_view constraint, std::string_view valueText,
                                     std::string_view name) {
    const auto value = ParseValue(valueText);
    if (!value) {
        return Fail("dimension text \"%.*s\" is no valid value.",
                    static_cast<int>(std::min<size_t>(valueText.size(), 32)), valueText.data());
    }
    return EditConstraint2d(constraint, *value, name);
}

} // namespace kqmodel
