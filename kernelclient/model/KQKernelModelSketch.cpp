// The kernel model's sketches: begin, edit, end and abort, 2D and 3D geometry, curve
// evaluation and trimming, key points and constraints.
#include <algorithm>
#include <cmath>
#include <set>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

namespace {

using Plane6 = std::array<double, 6>;

void PutFrame(Entity& sketch, const Frame& frame) {
    sketch.values.clear();
    for (const Vec3* axis : {&frame.origin, &frame.u, &frame.v, &frame.n}) {
        sketch.values.insert(sketch.values.end(), axis->begin(), axis->end());
    }
}

int64_t BeginSketch(ModelState& work, const Frame& frame, uint32_t flags,
                    std::vector<int64_t> refs) {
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
    if (number != 0) {
        work.openSketch = number;
        work.openSketchIsNew = true;
        work.sketchAtBegin.clear();
    }
    return number;
}

// Normalises an angle into [0, 2 pi).
double Wrapped(double angle) {
    double wrapped = std::fmod(angle, 2 * kPi);
    if (wrapped < 0) {
        wrapped += 2 * kPi;
    }
    return wrapped;
}

// The signed sweep from `start` to `end` in the given sense; nothing for an empty one.
std::optional<double> SweepBetween(double start, double end, bool clockwise) {
    const double sweep = clockwise ? Wrapped(start - end) : Wrapped(end - start);
    if (!(sweep > kTolerance) || !std::isfinite(sweep)) {
        Fail("an arc from angle %g to %g is empty.", start, end);
        return std::nullopt;
    }
    return clockwise ? -sweep : sweep;
}

// Makes one geometry entity in the open sketch: `build` fills the entity's values from the
// sketch's plane and answers false (having logged why) for input it refuses.
template <typename Build>
int64_t MakeGeometry(ModelState& work, int64_t sketch, bool is3d, Kind kind, Build&& build) {
    const Entity* open = OpenSketch(work, sketch, is3d);
    if (open == nullptr) {
        return 0;
    }
    Entity entity;
    entity.kind = kind;
    entity.owner = sketch;
    if (!build(SketchFrame(*open), entity)) {
        return 0;
    }
    if (!Finite(entity.values)) {
        Fail("a %s with a value that is not finite is refused.", KindName(kind));
        return 0;
    }
    return AddEntity(work, std::move(entity));
}

std::optional<Frame> PlaneOf(const Plane6& plane, const Vec3& center) {
    auto frame = FrameFrom(center, {plane[0], plane[1], plane[2]}, {plane[3], plane[4], plane[5]});
    if (!frame) {
        Fail("the plane's normal has no length or its u direction is parallel to it.");
    }
    return frame;
}

// The control points of a B-spline, checked against the block they came in.
bool SplineValues(int32_t count, std::span<const double> points, int32_t degree, bool closed,
                  const Frame* plane, Entity& entity) {
    if (count < 2 || static_cast<size_t>(count) > Limits::kMaxPointsPerRequest) {
        return Fail("a B-spline of %d points is refused (2 to %d).", count,
                    N(Limits::kMaxPointsPerRequest));
    }
    if (points.size() != 3 * static_cast<size_t>(count)) {
        return Fail("a B-spline announces %d points but brings %d values.", count,
                    N(points.size()));
    }
    if (degree == 0) {
        degree = std::min(3, count - 1);
    }
    if (degree < 1 || degree > 5 || degree > count - 1) {
        return Fail("B-spline degree %d does not suit %d points.", degree, count);
    }
    for (int32_t i = 0; i < count; ++i) {
        Vec3 p{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
        if (plane != nullptr) {
            p = plane->ToSpace(p[0], p[1]);
        }
        entity.values.insert(entity.values.end(), p.begin(), p.end());
    }
    entity.subkind = degree;
    entity.flags = closed ? kClosed : 0u;
    return true;
}

// The geometry of `curve` in the sketch `sketch` (which must own it).
const Entity* CurveOf(const ModelState& state, int64_t sketch, int64_t curve) {
    const Entity* entity = NumberedEntity(state, curve, "curve");
    if (entity == nullptr) {
        return nullptr;
    }
    if (entity->owner != sketch || !IsCurve(entity->kind)) {
        Fail("entity %lld is no curve of sketch %lld.", static_cast<long long>(curve),
             static_cast<long long>(sketch));
        return nullptr;
    }
    return entity;
}

bool Trim(ModelState& work, int64_t sketch, int64_t curve, const Vec3& point, bool is3d) {
    const Entity* open = OpenSketch(work, sketch, is3d);
    if (open == nullptr || CurveOf(work, sketch, curve) == nullptr) {
        return false;
    }
    Entity& entity = work.entities.at(curve);
    if ((entity.flags & kFixed) != 0) {
        return Fail("curve %lld is fixed and is not trimmed.", static_cast<long long>(curve));
    }
    if (!Finite(point)) {
        return Fail("the trim point is not finite.");
    }
    const Vec3 at = is3d ? point : SketchFrame(*open).ToSpace(point[0], point[1]);
    auto& v = entity.values;
    // The fraction of the curve before the cut; the shorter piece is removed.
    double fraction = -1;
    if (entity.kind == Kind::Line) {
        const Vec3 start{v[0], v[1], v[2]};
        const Vec3 d = Sub(Vec3{v[3], v[4], v[5]}, start);
        fraction = Dot(Sub(at, start), d) / Dot(d, d);
        if (fraction > 1e-9 && fraction < 1 - 1e-9) {
            const Vec3 cut = Add(start, Scale(d, fraction));
            std::copy(cut.begin(), cut.end(), v.begin() + (fraction < 0.5 ? 0 : 3));
            return true;
        }
    } else if (entity.kind == Kind::Arc) {
        Frame frame;
        frame.origin = {v[0], v[1], v[2]};
        frame.u = {v[3], v[4], v[5]};
        frame.v = {v[6], v[7], v[8]};
        const auto xy = frame.ToPlane(at);
        const double theta = std::atan2(xy[1], xy[0]);
        const double start = v[10];
        const double sweep = v[11];
        fraction = sweep > 0 ? Wrapped(theta - start) / sweep : Wrapped(start - theta) / -sweep;
        if (fraction > 1e-9 && fraction < 1 - 1e-9) {
            if (fraction < 0.5) {
                v[10] = start + fraction * sweep;
                v[11] = sweep * (1 - fraction);
            } else {
                v[11] = sweep * fraction;
            }
            return true;
        }
    } else {
        return Fail("a %s is not trimmed at one point (only lines and arcs are).",
                    KindName(entity.kind));
    }
    return Fail("the trim point does not fall inside curve %lld.", static_cast<long long>(curve));
}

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
    if (number == 0 || number != work.openSketch) {
        Fail("no open sketch to change (sketch %lld).", static_cast<long long>(number));
        return nullptr;
    }
    return NumberedEntity(work, number, "sketch", {Kind::Sketch});
}

bool ReverseFlag(ModelState& work, Texts entities, std::string_view sketch, uint32_t flag) {
    const Entity* open = SketchForChange(work, sketch);
    if (open == nullptr) {
        return false;
    }
    if (entities.empty() || !ListFits(entities, "the entity list")) {
        return entities.empty() ? Fail("no sketch entity is named.") : false;
    }
    const int64_t owner = open->number;
    for (std::string_view text : entities) {
        Entity* entity = NamedForChange(work, text, "sketch entity");
        if (entity == nullptr) {
            return false;
        }
        if (entity->owner != owner || entity->kind == Kind::Constraint) {
            return Fail("entity %lld is no geometry of sketch %lld.",
                        static_cast<long long>(entity->number), static_cast<long long>(owner));
        }
        entity->flags ^= flag;
    }
    return true;
}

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
    case KQKernelModel::kDistance:
        return 0;
    default:
        return 2;
    }
}

bool DimensionValid(int32_t kind, double value) {
    if (kind == KQKernelModel::kAngle) {
        return std::isfinite(value) || Fail("an angle that is not finite is refused.");
    }
    return PositiveLength(value, "dimension");
}

int64_t MakeConstraint(ModelState& work, bool is3d, std::vector<std::string_view> entities,
                       int32_t kind, std::string_view valueText, std::string_view name) {
    const Entity* open = SketchForChange(work, {});
    if (open == nullptr || ((open->flags & kSketch3d) != 0) != is3d) {
        Fail("constraints go into an open %s sketch.", is3d ? "3D" : "2D");
        return 0;
    }
    if (kind < KQKernelModel::kCoincident || kind > KQKernelModel::kAngle) {
        Fail("constraint kind %d is unknown.", kind);
        return 0;
    }
    if (!TextFits(name, "the constraint name")) {
        return 0;
    }
    const int wanted = EntitiesOf(kind);
    const size_t count = entities.size();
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
        constraint.refs.push_back(entity->number);
    }
    if (IsDimension(kind)) {
        const auto value = ParseValue(valueText);
        if (!value || !DimensionValid(kind, *value)) {
            Fail("dimension text \"%.*s\" is no valid value.",
                 static_cast<int>(std::min<size_t>(valueText.size(), 32)), valueText.data());
            return 0;
        }
        constraint.values = {*value};
    }
    return AddEntity(work, std::move(constraint));
}

// ---- Resolving 2D constraints ----

struct Segment {
    std::array<double, 2> start;
    std::array<double, 2> end;
};

Segment SegmentOf(const Entity& line, const Frame& frame) {
    const auto& v = line.values;
    return {frame.ToPlane({v[0], v[1], v[2]}), frame.ToPlane({v[3], v[4], v[5]})};
}

void PutSegment(Entity& line, const Frame& frame, const Segment& segment) {
    const Vec3 start = frame.ToSpace(segment.start[0], segment.start[1]);
    const Vec3 end = frame.ToSpace(segment.end[0], segment.end[1]);
    std::copy(start.begin(), start.end(), line.values.begin());
    std::copy(end.begin(), end.end(), line.values.begin() + 3);
}

double SegmentLength(const Segment& s) {
    return std::hypot(s.end[0] - s.start[0], s.end[1] - s.start[1]);
}

bool Near(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * (1 + std::fabs(a) + std::fabs(b));
}

bool IsRound(const Entity& e) {
    return e.kind == Kind::Circle || e.kind == Kind::Arc;
}

// Moves the geometry of one constraint towards it, where the model knows how and the
// geometry is not fixed.
void Enforce(ModelState& work, const Entity& constraint, const Frame& frame) {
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
            Segment s = SegmentOf(*e[0], frame);
            const double length = SegmentLength(s);
            const int axis = constraint.subkind == KQKernelModel::kHorizontal ? 0 : 1;
            const double sign = s.end[axis] >= s.start[axis] ? 1.0 : -1.0;
            s.end = s.start;
            s.end[axis] += sign * length;
            PutSegment(*e[0], frame, s);
        }
        break;
    case KQKernelModel::kRadius:
        if (IsRound(*e[0]) && movable(e[0])) {
            e[0]->values[9] = value;
        }
        break;
    case KQKernelModel::kDistance:
        if (e.size() == 1 && e[0]->kind == Kind::Line && movable(e[0])) {
            Segment s = SegmentOf(*e[0], frame);
            const double length = SegmentLength(s);
            if (length > kTolerance) {
                for (int i = 0; i < 2; ++i) {
                    s.end[i] = s.start[i] + (s.end[i] - s.start[i]) * value / length;
                }
                PutSegment(*e[0], frame, s);
            }
        }
        break;
    case KQKernelModel::kEqual:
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
            return Near(d[constraint.subkind == KQKernelModel::kHorizontal ? 1 : 0] + 1.0, 1.0);
        }
        return true;
    case KQKernelModel::kRadius:
        return !IsRound(*e[0]) || Near(e[0]->values[9], value);
    case KQKernelModel::kDistance:
        if (e.size() == 1 && e[0]->kind == Kind::Line) {
            return Near(SegmentLength(SegmentOf(*e[0], frame)), value);
        }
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
            const double angle = std::acos(std::fmin(1.0, cosine));
            double wanted = constraint.subkind == KQKernelModel::kParallel ? 0.0
                            : constraint.subkind == KQKernelModel::kPerpendicular
                                ? kPi / 2
                                : std::fmod(std::fabs(value), kPi);
            if (wanted > kPi / 2) {
                wanted = kPi - wanted;
            }
            return std::fabs(angle - wanted) <= 1e-6;
        }
        return true;
    case KQKernelModel::kConcentric:
        if (e.size() == 2 && (IsRound(*e[0]) || e[0]->kind == Kind::Ellipse) &&
            (IsRound(*e[1]) || e[1]->kind == Kind::Ellipse)) {
            const Vec3 a{e[0]->values[0], e[0]->values[1], e[0]->values[2]};
            const Vec3 b{e[1]->values[0], e[1]->values[1], e[1]->values[2]};
            return Near(Length(Sub(a, b)) + 1.0, 1.0);
        }
        return true;
    default:
        return true;
    }
}

} // namespace

SketchBegin KQKernelModel::BeginSketch2dOnRefPlane(std::string_view plane) {
    return Commit([&](ModelState& work) {
        SketchBegin answer;
        const auto frame = NamedPlane(work, plane);
        if (!frame) {
            return answer;
        }
        std::vector<int64_t> refs;
        if (const auto number = ParseNumber(plane)) {
            refs.push_back(*number);
        }
        answer.sketch = BeginSketch(work, *frame, 0, std::move(refs));
        answer.ok = answer.sketch != 0;
        return answer;
    });
}

SketchBegin KQKernelModel::BeginSketch2dOnPlanarFace(std::string_view body, std::string_view face) {
    return Commit([&](ModelState& work) {
        SketchBegin answer;
        const Entity* solid = Named(work, body, "body", {Kind::Body});
        if (solid == nullptr) {
            return answer;
        }
        const auto faces = PlanarFaces(*solid);
        const auto index = ParseNumber(face);
        if (!index || *index >= static_cast<int64_t>(faces.size())) {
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

SketchBegin KQKernelModel::BeginSketch3d() {
    return Commit([&](ModelState& work) {
        SketchBegin answer;
        answer.sketch = BeginSketch(work, Frame{}, kSketch3d, {});
        answer.ok = answer.sketch != 0;
        return answer;
    });
}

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
    answer.keyPoints = static_cast<int32_t>(points.size());
    answer.origin = frame.origin;
    answer.normal = frame.n;
    return answer;
}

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
        if (work.openSketch == 0 || sketch != work.openSketch) {
            return Fail("sketch %lld is not open; nothing to end.", static_cast<long long>(sketch));
        }
        if (!TextFits(name, "the sketch name")) {
            return false;
        }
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
        if (work.openSketchIsNew) {
            RemoveWithDependents(work, {sketch});
        } else {
            // What was made since the begin goes (with whatever refers to it); what was
            // there comes back as it was.
            std::set<int64_t> before;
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

bool KQKernelModel::SketchReverseConstructions(Texts entities, std::string_view sketch) {
    return Commit(
        [&](ModelState& work) { return ReverseFlag(work, entities, sketch, kConstruction); });
}

bool KQKernelModel::SketchReverseFixed(Texts entities, std::string_view sketch) {
    return Commit([&](ModelState& work) { return ReverseFlag(work, entities, sketch, kFixed); });
}

// ---- 2D geometry ----

int64_t KQKernelModel::CreatePoint2d(int64_t sketch, const Vec3& point) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Point, [&](const Frame& f, Entity& e) {
            const Vec3 p = f.ToSpace(point[0], point[1]);
            e.values.assign(p.begin(), p.end());
            return true;
        });
    });
}

int64_t KQKernelModel::CreateLine2d(int64_t sketch, const Vec3& start, const Vec3& end) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Line, [&](const Frame& f, Entity& e) {
            const Vec3 a = f.ToSpace(start[0], start[1]);
            const Vec3 b = f.ToSpace(end[0], end[1]);
            if (!(Length(Sub(b, a)) > kTolerance)) {
                return Fail("a line from a point to itself is refused.");
            }
            e.values = {a[0], a[1], a[2], b[0], b[1], b[2]};
            return true;
        });
    });
}

int64_t KQKernelModel::CreateCircle2d(int64_t sketch, const Vec3& center, double radius) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Circle, [&](const Frame& f, Entity& e) {
            if (!PositiveLength(radius, "radius")) {
                return false;
            }
            e.values = CircleValues(f.ToSpace(center[0], center[1]), f, radius);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateArc2d(int64_t sketch, const Vec3& center, double radius, double start,
                                   double end, bool clockwise) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Arc, [&](const Frame& f, Entity& e) {
            const auto sweep = SweepBetween(start, end, clockwise);
            if (!PositiveLength(radius, "radius") || !sweep) {
                return false;
            }
            e.values = ArcValues(f.ToSpace(center[0], center[1]), f, radius, start, *sweep);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateArc2dEx(int64_t sketch, const Vec3& center, const Vec3& start,
                                     double sweep, bool clockwise) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Arc, [&](const Frame& f, Entity& e) {
            const double dx = start[0] - center[0];
            const double dy = start[1] - center[1];
            if (!PositiveLength(std::hypot(dx, dy), "radius") ||
                !(sweep > kTolerance && sweep <= 2 * kPi)) {
                return Fail("an arc needs a start apart from its centre and a sweep in (0, 2 pi].");
            }
            e.values = ArcValues(f.ToSpace(center[0], center[1]), f, std::hypot(dx, dy),
                                 std::atan2(dy, dx), clockwise ? -sweep : sweep);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateArc2dBy3Points(int64_t sketch, const Vec3& start, const Vec3& middle,
                                            const Vec3& end) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Arc, [&](const Frame& f, Entity& e) {
            const auto values =
                ArcThrough(f.ToSpace(start[0], start[1]), f.ToSpace(middle[0], middle[1]),
                           f.ToSpace(end[0], end[1]));
            if (!values) {
                return Fail("the three points of an arc lie on one line.");
            }
            e.values = *values;
            return true;
        });
    });
}

int64_t KQKernelModel::CreateEllipse2d(int64_t sketch, const Vec3& center, double major,
                                       double minor, double rotation) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Ellipse, [&](const Frame& f, Entity& e) {
            if (!PositiveLength(major, "major radius") || !PositiveLength(minor, "minor radius") ||
                !std::isfinite(rotation)) {
                return false;
            }
            const Vec3 u = Add(Scale(f.u, std::cos(rotation)), Scale(f.v, std::sin(rotation)));
            const Vec3 v = Cross(f.n, u);
            e.values = EllipseValues(f.ToSpace(center[0], center[1]), u, v, major, minor);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateEllipse2dEx(int64_t sketch, const Vec3& center, const Vec3& majorEnd,
                                         double minor) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Ellipse, [&](const Frame& f, Entity& e) {
            const Vec3 c = f.ToSpace(center[0], center[1]);
            const Vec3 major = Sub(f.ToSpace(majorEnd[0], majorEnd[1]), c);
            const auto u = Unit(major);
            if (!u || !PositiveLength(minor, "minor radius")) {
                return Fail("an ellipse needs a major axis end apart from its centre.");
            }
            e.values = EllipseValues(c, *u, Cross(f.n, *u), Length(major), minor);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateRectangle2dBy2Points(int64_t sketch, const Vec3& corner,
                                                  const Vec3& opposite) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Rectangle, [&](const Frame& f, Entity& e) {
            if (!(std::fabs(opposite[0] - corner[0]) > kTolerance &&
                  std::fabs(opposite[1] - corner[1]) > kTolerance)) {
                return Fail("a rectangle without area is refused.");
            }
            for (const auto& [x, y] :
                 {std::pair{corner[0], corner[1]}, std::pair{opposite[0], corner[1]},
                  std::pair{opposite[0], opposite[1]}, std::pair{corner[0], opposite[1]}}) {
                const Vec3 p = f.ToSpace(x, y);
                e.values.insert(e.values.end(), p.begin(), p.end());
            }
            return true;
        });
    });
}

int64_t KQKernelModel::CreateRectangle2dBy3Points(int64_t sketch, const Vec3& first,
                                                  const Vec3& second, const Vec3& third) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Rectangle, [&](const Frame& f, Entity& e) {
            const auto values =
                RectangleBy3Points(f.ToSpace(first[0], first[1]), f.ToSpace(second[0], second[1]),
                                   f.ToSpace(third[0], third[1]));
            if (!values) {
                return Fail("a rectangle without area is refused.");
            }
            e.values = *values;
            return true;
        });
    });
}

int64_t KQKernelModel::CreateBSpline2d(int64_t sketch, int32_t count,
                                       std::span<const double> points, int32_t degree,
                                       bool closed) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::BSpline, [&](const Frame& f, Entity& e) {
            return SplineValues(count, points, degree, closed, &f, e);
        });
    });
}

Evaluation2d KQKernelModel::EvaluateCurve2d(int64_t sketch, int64_t curve, double t) const {
    Evaluation2d answer;
    const Entity* owner = NumberedEntity(state_, sketch, "sketch", {Kind::Sketch});
    if (owner == nullptr) {
        return answer;
    }
    if ((owner->flags & kSketch3d) != 0) {
        Fail("sketch %lld is a 3D sketch; its curves are evaluated in space.",
             static_cast<long long>(sketch));
        return answer;
    }
    const Entity* entity = CurveOf(state_, sketch, curve);
    if (entity == nullptr) {
        return answer;
    }
    const auto position = EvaluateCurve(*entity, t);
    if (!position) {
        Fail("curve %lld is not evaluated at t = %g (t runs from 0 to 1).",
             static_cast<long long>(curve), t);
        return answer;
    }
    answer.ok = true;
    answer.inSpace = *position;
    answer.inPlane = SketchFrame(*owner).ToPlane(*position);
    return answer;
}

bool KQKernelModel::TrimCurve2d(int64_t sketch, int64_t curve, const Vec3& point) {
    return Commit([&](ModelState& work) { return Trim(work, sketch, curve, point, false); });
}

// ---- 3D geometry ----

int64_t KQKernelModel::CreatePoint3d(int64_t sketch, const Vec3& point) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Point, [&](const Frame&, Entity& e) {
            e.values.assign(point.begin(), point.end());
            return true;
        });
    });
}

int64_t KQKernelModel::CreateLine3d(int64_t sketch, const Vec3& start, const Vec3& end) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Line, [&](const Frame&, Entity& e) {
            if (!(Length(Sub(end, start)) > kTolerance)) {
                return Fail("a line from a point to itself is refused.");
            }
            e.values = {start[0], start[1], start[2], end[0], end[1], end[2]};
            return true;
        });
    });
}

int64_t KQKernelModel::CreateCircle3d(int64_t sketch, const Plane6& plane, const Vec3& center,
                                      double radius) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Circle, [&](const Frame&, Entity& e) {
            const auto frame = PlaneOf(plane, center);
            if (!frame || !PositiveLength(radius, "radius")) {
                return false;
            }
            e.values = CircleValues(center, *frame, radius);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateArc3d(int64_t sketch, const Plane6& plane, const Vec3& center,
                                   double radius, double start, double end, bool clockwise) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Arc, [&](const Frame&, Entity& e) {
            const auto frame = PlaneOf(plane, center);
            const auto sweep = SweepBetween(start, end, clockwise);
            if (!frame || !sweep || !PositiveLength(radius, "radius")) {
                return false;
            }
            e.values = ArcValues(center, *frame, radius, start, *sweep);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateArc3dEx(int64_t sketch, const Plane6& plane, const Vec3& center,
                                     const Vec3& start, double sweep, bool clockwise) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Arc, [&](const Frame&, Entity& e) {
            const auto frame = PlaneOf(plane, center);
            if (!frame) {
                return false;
            }
            const auto xy = frame->ToPlane(start);
            const double radius = std::hypot(xy[0], xy[1]);
            if (!PositiveLength(radius, "radius") || !(sweep > kTolerance && sweep <= 2 * kPi)) {
                return Fail("an arc needs a start apart from its centre and a sweep in (0, 2 pi].");
            }
            e.values = ArcValues(center, *frame, radius, std::atan2(xy[1], xy[0]),
                                 clockwise ? -sweep : sweep);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateArc3dBy3Points(int64_t sketch, const Plane6&, const Vec3& start,
                                            const Vec3& middle, const Vec3& end) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Arc, [&](const Frame&, Entity& e) {
            const auto values = ArcThrough(start, middle, end);
            if (!values) {
                return Fail("the three points of an arc lie on one line.");
            }
            e.values = *values;
            return true;
        });
    });
}

int64_t KQKernelModel::CreateEllipse3dEx(int64_t sketch, const Plane6& plane, const Vec3& center,
                                         const Vec3& majorEnd, double minor) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Ellipse, [&](const Frame&, Entity& e) {
            const auto frame =
                FrameFrom(center, {plane[0], plane[1], plane[2]}, Sub(majorEnd, center));
            if (!frame || !PositiveLength(minor, "minor radius")) {
                return Fail("an ellipse needs a normal and a major axis end off its normal.");
            }
            const auto xy = frame->ToPlane(majorEnd);
            e.values = EllipseValues(center, frame->u, frame->v, std::hypot(xy[0], xy[1]), minor);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateRectangle3dBy3Points(int64_t sketch, const Vec3& first,
                                                  const Vec3& second, const Vec3& third) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Rectangle, [&](const Frame&, Entity& e) {
            const auto values = RectangleBy3Points(first, second, third);
            if (!values) {
                return Fail("a rectangle without area is refused.");
            }
            e.values = *values;
            return true;
        });
    });
}

int64_t KQKernelModel::CreateBSpline3d(int64_t sketch, int32_t count,
                                       std::span<const double> points, int32_t degree,
                                       bool closed) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::BSpline, [&](const Frame&, Entity& e) {
            return SplineValues(count, points, degree, closed, nullptr, e);
        });
    });
}

Evaluation3d KQKernelModel::EvaluateCurve3d(int64_t curve, double t) const {
    Evaluation3d answer;
    const Entity* entity = NumberedEntity(state_, curve, "curve");
    if (entity == nullptr) {
        return answer;
    }
    const auto position = EvaluateCurve(*entity, t);
    if (!position) {
        Fail("entity %lld is no curve that can be evaluated at t = %g.",
             static_cast<long long>(curve), t);
        return answer;
    }
    answer.ok = true;
    answer.position = *position;
    return answer;
}

bool KQKernelModel::TrimCurve3d(int64_t sketch, int64_t curve, const Vec3& point) {
    return Commit([&](ModelState& work) { return Trim(work, sketch, curve, point, true); });
}

// ---- Constraints ----

int64_t KQKernelModel::CreateConstraint2d(std::string_view first, std::string_view second,
                                          int32_t kind, std::string_view valueText,
                                          std::string_view name) {
    std::vector<std::string_view> entities{first};
    if (!second.empty()) {
        entities.push_back(second);
    }
    return Commit([&](ModelState& work) {
        return MakeConstraint(work, false, entities, kind, valueText, name);
    });
}

int64_t KQKernelModel::CreateConstraint2d_2(Texts entities, int32_t kind,
                                            std::string_view valueText, std::string_view name) {
    if (!ListFits(entities, "the constrained entities")) {
        return 0;
    }
    std::vector<std::string_view> list(entities.begin(), entities.end());
    return Commit(
        [&](ModelState& work) { return MakeConstraint(work, false, list, kind, valueText, name); });
}

bool KQKernelModel::EditConstraint2d(std::string_view constraint, double value,
                                     std::string_view name) {
    return Commit([&](ModelState& work) {
        Entity* entity = NamedForChange(work, constraint, "constraint", {Kind::Constraint});
        if (entity == nullptr) {
            return false;
        }
        if (entity->owner != work.openSketch) {
            return Fail("constraint %lld is not in the open sketch.",
                        static_cast<long long>(entity->number));
        }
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
                constraints.push_back(*owned);
            }
        }
        for (const Entity& constraint : constraints) {
            Enforce(work, constraint, frame);
        }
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
    if (!secondEntities.empty() && secondEntities.size() != firstEntities.size()) {
        Fail("a 3D constraint pairs %d entities with %d.", N(firstEntities.size()),
             N(secondEntities.size()));
        return 0;
    }
    std::vector<std::string_view> list(firstEntities.begin(), firstEntities.end());
    list.insert(list.end(), secondEntities.begin(), secondEntities.end());
    return Commit(
        [&](ModelState& work) { return MakeConstraint(work, true, list, kind, valueText, name); });
}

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
