// The kernel model's sketch geometry: the 2D entities of a sketch (points, lines,
// circles, arcs, ellipses, rectangles, B-splines) and those of a 3D sketch, with curve
// evaluation and trimming.
#include <algorithm>
#include <cmath>

#include "KQKernelModel.h"
#include "KQKernelModelInternal.h"

namespace kqmodel {

using namespace detail;

namespace {

using Plane6 = std::array<double, 6>;

// Normalises an angle into [0, 2 pi).
double Wrapped(double angle) {
    // fmod keeps the sign of its first argument, so a negative angle needs one more turn: -pi/2
    // becomes 3 pi/2, and 5 pi becomes pi. An infinite or NaN angle comes out as NaN, which
    // SweepBetween catches.
    double wrapped = std::fmod(angle, 2 * kPi);
    if (wrapped < 0) {
        wrapped += 2 * kPi;
    }
    return wrapped;
}

// The signed sweep from `start` to `end` in the given sense; nothing for an empty one.
std::optional<double> SweepBetween(double start, double end, bool clockwise) {
    // From 0 to pi/2 the sweep is pi/2 counterclockwise and -3 pi/2 clockwise; the sign carries
    // the sense from here on.
    const double sweep = clockwise ? Wrapped(start - end) : Wrapped(end - start);
    // Written as a negated `>` so that NaN is refused as well. Angles a full turn apart wrap to 0
    // and count as empty; a full-turn arc can be made through the methods that take a sweep.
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
    // Built apart from the model and added last, so a refusal on the way leaves no half-made
    // entity behind.
    Entity entity;
    entity.kind = kind;
    entity.owner = sketch;
    // The 2D builders use the frame to map plane coordinates into space; the 3D builders ignore
    // it.
    if (!build(SketchFrame(*open), entity)) {
        return 0;
    }
    // The last gate for NaN and infinity, on which builders without checks of their own, such as
    // those for points, rely.
    if (!Finite(entity.values)) {
        Fail("a %s with a value that is not finite is refused.", KindName(kind));
        return 0;
    }
    return AddEntity(work, std::move(entity));
}

// The first three numbers of `plane` are the normal and the last three the u direction; the centre
// becomes the origin. An empty result has already been logged.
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
    // The lower bound is tested first, so a negative count never reaches the cast to size_t.
    if (count < 2 || static_cast<size_t>(count) > Limits::kMaxPointsPerRequest) {
        return Fail("a B-spline of %d points is refused (2 to %d).", count,
                    N(Limits::kMaxPointsPerRequest));
    }
    if (points.size() != 3 * static_cast<size_t>(count)) {
        return Fail("a B-spline announces %d points but brings %d values.", count,
                    N(points.size()));
    }
    // 0 asks for the default: cubic where there are enough points, otherwise the highest degree
    // they allow, so 3 points give 2 and 2 points give 1.
    if (degree == 0) {
        degree = std::min(3, count - 1);
    }
    // A curve of degree d needs at least d + 1 control points: 4 points allow at most degree 3.
    if (degree < 1 || degree > 5 || degree > count - 1) {
        return Fail("B-spline degree %d does not suit %d points.", degree, count);
    }
    for (int32_t i = 0; i < count; ++i) {
        Vec3 p{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
        // With a plane the points are plane coordinates and their third number is ignored,
        // although it must still be present in the block. Without one they are already in space.
        if (plane != nullptr) {
            p = plane->ToSpace(p[0], p[1]);
        }
        entity.values.insert(entity.values.end(), p.begin(), p.end());
    }
    // The degree is kept in `subkind`, so `values` holds nothing but control points, three numbers
    // for each.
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
    // Ownership is tested along with the kind, so a curve of another sketch cannot be reached by
    // its number.
    if (entity->owner != sketch || !IsCurve(entity->kind)) {
        Fail("entity %lld is no curve of sketch %lld.", static_cast<long long>(curve),
             static_cast<long long>(sketch));
        return nullptr;
    }
    return entity;
}

// Shortens a line or an arc in place: the entity keeps its number, so constraints that refer to it
// still find it.
bool Trim(ModelState& work, int64_t sketch, int64_t curve, const Vec3& point, bool is3d) {
    const Entity* open = OpenSketch(work, sketch, is3d);
    if (open == nullptr || CurveOf(work, sketch, curve) == nullptr) {
        return false;
    }
    // CurveOf gives read access only; after its check, the same entity is fetched again for
    // writing.
    Entity& entity = work.entities.at(curve);
    if ((entity.flags & kFixed) != 0) {
        return Fail("curve %lld is fixed and is not trimmed.", static_cast<long long>(curve));
    }
    if (!Finite(point)) {
        return Fail("the trim point is not finite.");
    }
    // In a 2D sketch the first two numbers of the point are plane coordinates. The cut itself is
    // worked out in space, where the curve is stored.
    const Vec3 at = is3d ? point : SketchFrame(*open).ToSpace(point[0], point[1]);
    auto& v = entity.values;
    // The fraction of the curve before the cut; the shorter piece is removed.
    double fraction = -1;
    if (entity.kind == Kind::Line) {
        const Vec3 start{v[0], v[1], v[2]};
        const Vec3 d = Sub(Vec3{v[3], v[4], v[5]}, start);
        // Projects the point onto the line, so it need not lie on it. For a line from (0,0,0) to
        // (10,0,0) and the point (3,2,0) the fraction is 0.3.
        fraction = Dot(Sub(at, start), d) / Dot(d, d);
        // The ends are left out so that no piece of zero length remains. A NaN fraction fails both
        // comparisons and ends in the message below.
        if (fraction > 1e-9 && fraction < 1 - 1e-9) {
            const Vec3 cut = Add(start, Scale(d, fraction));
            // Overwrites the start (offset 0) or the end (offset 3). At 0.3 the start moves to the
            // cut and the longer 0.7 stays; at exactly 0.5 the first half is kept.
            std::copy(cut.begin(), cut.end(), v.begin() + (fraction < 0.5 ? 0 : 3));
            return true;
        }
    } else if (entity.kind == Kind::Arc) {
        // An arc's values are its centre in slots 0 to 2, u in 3 to 5, v in 6 to 8, the radius in
        // 9, the start angle in 10 and the signed sweep in 11.
        Frame frame;
        frame.origin = {v[0], v[1], v[2]};
        frame.u = {v[3], v[4], v[5]};
        frame.v = {v[6], v[7], v[8]};
        const auto xy = frame.ToPlane(at);
        // Only the direction from the centre counts; how far away the trim point lies does not
        // matter.
        const double theta = std::atan2(xy[1], xy[0]);
        const double start = v[10];
        const double sweep = v[11];
        // Measures from the start in the arc's own sense, so the fraction is never negative. With
        // start 0 and sweep pi, a point at pi/4 gives 0.25, and one at 3 pi/2 gives 1.5, which is
        // outside.
        fraction = sweep > 0 ? Wrapped(theta - start) / sweep : Wrapped(start - theta) / -sweep;
        if (fraction > 1e-9 && fraction < 1 - 1e-9) {
            if (fraction < 0.5) {
                // Cutting off the beginning moves the start and shortens the sweep: start 0, sweep
                // pi and fraction 0.25 become start pi/4 and sweep 3 pi/4. A negative sweep works
                // the same way, as its sign is carried through.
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
    // Reached by lines and arcs whose cut lies at an end or beyond it; the curve has not been
    // changed.
    return Fail("the trim point does not fall inside curve %lld.", static_cast<long long>(curve));
}

} // namespace

// ---- 2D geometry ----

int64_t KQKernelModel::CreatePoint2d(int64_t sketch, const Vec3& point) {
    // As in the other 2D methods, the third number of the point is ignored and the result is
    // stored in space, not in plane coordinates.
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
            // The negated comparison also refuses NaN, which a plain `<=` would let through.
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

// The angles are in radians and measured from the sketch's u axis. `clockwise` picks which of the
// two arcs between them is meant.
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

// Radius and start angle both come from the start point. Centre (1,1) and start (1,3) give radius
// 2 and angle pi/2; a counterclockwise sweep of pi/2 then ends at (-1,1).
int64_t KQKernelModel::CreateArc2dEx(int64_t sketch, const Vec3& center, const Vec3& start,
                                     double sweep, bool clockwise) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Arc, [&](const Frame& f, Entity& e) {
            const double dx = start[0] - center[0];
            const double dy = start[1] - center[1];
            // The sweep is given as a positive amount and gets its sign from `clockwise` below. A
            // full turn of 2 pi is allowed.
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
            // The points are mapped into space first, so the 2D and 3D methods can share
            // ArcThrough, which gives nothing for points on one line.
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
            // Turns the sketch's u axis by `rotation` within the plane to get the major axis. The
            // cross product with the normal then gives the minor axis at a right angle to it, in
            // the same plane.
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
            // Unit gives nothing when the axis end falls on the centre, so `u` must be tested
            // before it is used below.
            const auto u = Unit(major);
            if (!u || !PositiveLength(minor, "minor radius")) {
                return Fail("an ellipse needs a major axis end apart from its centre.");
            }
            e.values = EllipseValues(c, *u, Cross(f.n, *u), Length(major), minor);
            return true;
        });
    });
}

// The sides run along the sketch's u and v axes; a turned rectangle needs the method with three
// points.
int64_t KQKernelModel::CreateRectangle2dBy2Points(int64_t sketch, const Vec3& corner,
                                                  const Vec3& opposite) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, false, Kind::Rectangle, [&](const Frame& f, Entity& e) {
            // Both extents are tested, since two points can be far apart and still share one
            // coordinate, which leaves no area.
            if (!(std::fabs(opposite[0] - corner[0]) > kTolerance &&
                  std::fabs(opposite[1] - corner[1]) > kTolerance)) {
                return Fail("a rectangle without area is refused.");
            }
            // The corners go round the outline, so neighbours in the list share a side: (0,0) and
            // (4,3) give (0,0), (4,0), (4,3), (0,3), stored as twelve numbers.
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

// The points are mapped into space and handed to RectangleBy3Points, as in the 3D method, so the
// sides need not follow the sketch's axes.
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
            // Passing the frame tells SplineValues to read the points as plane coordinates.
            return SplineValues(count, points, degree, closed, &f, e);
        });
    });
}

// Reads the model without changing it, so the sketch need not be open. The answer gives the same
// position twice: in space and in the sketch's plane.
Evaluation2d KQKernelModel::EvaluateCurve2d(int64_t sketch, int64_t curve, double t) const {
    Evaluation2d answer;
    const Entity* owner = NumberedEntity(state_, sketch, "sketch", {Kind::Sketch});
    if (owner == nullptr) {
        return answer;
    }
    // A 3D sketch has no plane of its own to express the result in, so its curves go through
    // EvaluateCurve3d.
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
            // Taken as given, without a plane; MakeGeometry refuses coordinates that are not
            // finite.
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
            // The plane belongs to this one circle: entities of a 3D sketch may each lie in a
            // different one, and the sketch's own frame is not used.
            const auto frame = PlaneOf(plane, center);
            if (!frame || !PositiveLength(radius, "radius")) {
                return false;
            }
            e.values = CircleValues(center, *frame, radius);
            return true;
        });
    });
}

// The angles are measured from the u direction in `plane`, so the same angles give another arc
// when that direction turns.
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
            // The start is projected into the plane, and any offset along the normal is dropped:
            // with the centre at the origin, normal (0,0,1) and start (3,4,7), the radius is 5.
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

// The plane argument has no name because it is not used: three points that are not on one line
// already fix the plane of the arc.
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
            // The direction to the major end serves as the u direction, so the last three numbers
            // of `plane` are not read. A major end on the normal through the centre gives no
            // frame.
            const auto frame =
                FrameFrom(center, {plane[0], plane[1], plane[2]}, Sub(majorEnd, center));
            if (!frame || !PositiveLength(minor, "minor radius")) {
                return Fail("an ellipse needs a normal and a major axis end off its normal.");
            }
            const auto xy = frame->ToPlane(majorEnd);
            // The major radius is the length within the plane, so a major end lying off the plane
            // counts by its projection.
            e.values = EllipseValues(center, frame->u, frame->v, std::hypot(xy[0], xy[1]), minor);
            return true;
        });
    });
}

int64_t KQKernelModel::CreateRectangle3dBy3Points(int64_t sketch, const Vec3& first,
                                                  const Vec3& second, const Vec3& third) {
    return Commit([&](ModelState& work) {
        return MakeGeometry(work, sketch, true, Kind::Rectangle, [&](const Frame&, Entity& e) {
            // Works on the points as they are, with the same helper and the same refusal as in 2D.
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
            // The null plane tells SplineValues that the points are already in space.
            return SplineValues(count, points, degree, closed, nullptr, e);
        });
    });
}

// Takes no sketch, so ownership is not tested: a curve of a 2D sketch can be evaluated here too,
// with its position given in space.
Evaluation3d KQKernelModel::EvaluateCurve3d(int64_t curve, double t) const {
    Evaluation3d answer;
    const Entity* entity = NumberedEntity(state_, curve, "curve");
    if (entity == nullptr) {
        return answer;
    }
    const auto position = EvaluateCurve(*entity, t);
    // Covers both an entity that is no curve and a `t` that is refused, as neither is tested
    // before.
    if (!position) {
        Fail("entity %lld is no curve that can be evaluated at t = %g.",
             static_cast<long long>(curve), t);
        return answer;
    }
    answer.ok = true;
    answer.position = *position;
    return answer;
}

// Here the point is in space and is used with all three coordinates; the open sketch must be a 3D
// one.
bool KQKernelModel::TrimCurve3d(int64_t sketch, int64_t curve, const Vec3& point) {
    return Commit([&](ModelState& work) { return Trim(work, sketch, curve, point, true); });
}

} // namespace kqmodel
