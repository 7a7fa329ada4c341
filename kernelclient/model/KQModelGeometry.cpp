/*
 * Computes the vectors, frames, curve points, closed loops and planar faces that model entities
 * stand for. An entity keeps its geometry as a flat list of doubles, and the builders near the top
 * write the same layout that EvaluateCurve, AppendKeyPoints and PlanarFaces read by fixed offsets,
 * so both sides must change together. EvaluateCurve is the centre for curves: ClosedLoops joins
 * curves by the end points it gives, and AppendKeyPoints asks it for arc ends. Frames come from
 * FrameFrom, which arcs, cylinders and the other faces share. Nothing is kept between calls, and
 * input that gives no geometry yields an empty optional or is left out of the result.
 */
#include "KQModelGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace kqmodel {

Vec3 Add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 Sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 Scale(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Length(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}

// The negated comparison also refuses a NaN length, which a plain length <= kTolerance would let
// through. Infinite components end in a non-finite length and are refused too, so callers need not
// test the vector first.
std::optional<Vec3> Unit(const Vec3& a) {
    const double length = Length(a);
    if (!(length > kTolerance) || !std::isfinite(length)) {
        return std::nullopt;
    }
    return Scale(a, 1.0 / length);
}

bool Finite(const Vec3& a) {
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

bool Finite(std::span<const double> values) {
    for (double value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

void AppendVec(std::vector<double>& values, const Vec3& a) {
    values.insert(values.end(), a.begin(), a.end());
}

// The inverse of ToPlane for points in the frame's plane, which relies on u and v being
// perpendicular unit vectors.
Vec3 Frame::ToSpace(double x, double y) const {
    return Add(origin, Add(Scale(u, x), Scale(v, y)));
}

// The part of the point along n is dropped, so a point off the plane gives the coordinates of its
// foot on it.
std::array<double, 2> Frame::ToPlane(const Vec3& p) const {
    const Vec3 d = Sub(p, origin);
    return {Dot(d, u), Dot(d, v)};
}

// The direction need not be perpendicular to the normal: its part along n is taken away first.
// With normal (0,0,2) and direction (3,0,4), n is (0,0,1), the rest is (3,0,0), u is (1,0,0) and v
// is (0,1,0). A zero direction, or one parallel to the normal, leaves nothing to normalise and
// gives no frame. The normal has no Finite test because Unit already refuses it.
std::optional<Frame> FrameFrom(const Vec3& origin, const Vec3& normal, const Vec3& direction) {
    const auto n = Unit(normal);
    if (!n || !Finite(origin) || !Finite(direction)) {
        return std::nullopt;
    }
    const auto u = Unit(Sub(direction, Scale(*n, Dot(direction, *n))));
    if (!u) {
        return std::nullopt;
    }
    Frame frame;
    frame.origin = origin;
    frame.n = *n;
    frame.u = *u;
    // n and u are perpendicular unit vectors here, so v needs no normalising, and u, v, n are
    // right-handed.
    frame.v = Cross(*n, *u);
    return frame;
}

std::optional<Frame> FrameWithNormal(const Vec3& origin, const Vec3& normal) {
    const auto n = Unit(normal);
    if (!n) {
        return std::nullopt;
    }
    // The world axis least parallel to the normal gives the u axis.
    Vec3 helper{1, 0, 0};
    // Up to 0.9 the x axis keeps a part of at least about 0.43 across the normal. Above 0.9 the
    // normal's y part is below 0.44, so the y axis serves instead. Either way FrameFrom gets a
    // direction well away from parallel.
    if (std::fabs((*n)[0]) > 0.9) {
        helper = {0, 1, 0};
    }
    return FrameFrom(origin, *n, helper);
}

namespace {

Vec3 VecAt(const std::vector<double>& values, size_t at) {
    return {values[at], values[at + 1], values[at + 2]};
}

Vec3 Lerp(const Vec3& a, const Vec3& b, double t) {
    return Add(a, Scale(Sub(b, a), t));
}

// The number of values each curve kind carries (B-splines: at least).
size_t ValueCount(Kind kind) {
    switch (kind) {
    case Kind::Point:
        return 3;
    case Kind::Line:
        return 6;
    case Kind::Circle:
        return 10;
    case Kind::Arc:
        return 12;
    case Kind::Ellipse:
        return 11;
    case Kind::Rectangle:
        return 12;
    case Kind::Helix:
        return 12;
    // B-splines have no fixed count and land here too. A size check against 0 passes for
    // everything, so both callers deal with B-splines before asking.
    default:
        return 0;
    }
}

// A point of a clamped uniform B-spline of the given degree over `points` (de Boor).
Vec3 BSplinePoint(const std::vector<Vec3>& points, int degree, double t) {
    const int n = static_cast<int>(points.size());
    const int p = degree;
    // Knots: p + 1 zeros, the inner knots evenly spaced, p + 1 ones.
    const int spans = n - p;
    // With 5 points of degree 2 there are 3 spans and the knots are 0, 0, 0, 1/3, 2/3, 1, 1, 1.
    // The repeated end knots make the curve start at the first point and end at the last. The
    // caller guarantees more points than the degree, so spans is at least 1.
    auto knot = [&](int i) -> double {
        if (i <= p) {
            return 0.0;
        }
        if (i >= n) {
            return 1.0;
        }
        return static_cast<double>(i - p) / spans;
    };
    int k = p + static_cast<int>(std::floor(t * spans));
    // At t = 1 the floor gives k = n, one past the last span. Stepping back to n - 1 keeps the
    // copy below inside the list and makes t = 1 yield the last point.
    if (k > n - 1) {
        k = n - 1;
    }
    // Only these p + 1 points influence span k; each round below blends neighbours until d[p] is
    // the curve point.
    std::vector<Vec3> d(points.begin() + (k - p), points.begin() + k + 1);
    for (int r = 1; r <= p; ++r) {
        // j runs downwards because d[j - 1] must still hold the value of the previous round when
        // d[j] is overwritten.
        for (int j = p; j >= r; --j) {
            const int i = j + k - p;
            const double denominator = knot(i + p - r + 1) - knot(i);
            const double alpha = denominator > 0 ? (t - knot(i)) / denominator : 0.0;
            d[j] = Lerp(d[j - 1], d[j], alpha);
        }
    }
    return d[p];
}

std::vector<Vec3> ControlPoints(const Entity& spline) {
    std::vector<Vec3> points;
    for (size_t at = 0; at + 3 <= spline.values.size(); at += 3) {
        points.push_back(VecAt(spline.values, at));
    }
    // The clamped curve ends at its last point, so repeating the first one there closes it. The
    // stored values do not contain the repeat.
    if ((spline.flags & kClosed) != 0 && !points.empty()) {
        points.push_back(points.front());
    }
    return points;
}

} // namespace

// Layout: centre at 0, u at 3, v at 6, radius at 9. Arcs extend this same list, so the offsets
// hold for both.
std::vector<double> CircleValues(const Vec3& center, const Frame& frame, double radius) {
    std::vector<double> values;
    AppendVec(values, center);
    AppendVec(values, frame.u);
    AppendVec(values, frame.v);
    values.push_back(radius);
    return values;
}

// Start goes to 10 and sweep to 11, in radians measured from u towards v.
std::vector<double> ArcValues(const Vec3& center, const Frame& frame, double radius, double start,
                              double sweep) {
    std::vector<double> values = CircleValues(center, frame, radius);
    values.push_back(start);
    values.push_back(sweep);
    return values;
}

// Same start as a circle, but with two half axes: a along u at 9 and b along v at 10.
std::vector<double> EllipseValues(const Vec3& center, const Vec3& u, const Vec3& v, double a,
                                  double b) {
    std::vector<double> values;
    AppendVec(values, center);
    AppendVec(values, u);
    AppendVec(values, v);
    values.push_back(a);
    values.push_back(b);
    return values;
}

std::optional<std::vector<double>> ArcThrough(const Vec3& first, const Vec3& second,
                                              const Vec3& third) {
    if (!Finite(first) || !Finite(second) || !Finite(third)) {
        return std::nullopt;
    }
    const Vec3 a = Sub(second, first);
    const Vec3 b = Sub(third, first);
    const Vec3 axb = Cross(a, b);
    const double denominator = 2.0 * Dot(axb, axb);
    // The square root is the length of a x b, twice the triangle's area. It is near zero for
    // collinear or coinciding points, which have no usable circle. The limit grows with the side
    // lengths.
    if (!(std::sqrt(denominator / 2.0) > kTolerance * (Length(a) + Length(b) + 1.0))) {
        return std::nullopt;
    }
    // The circumcentre of the triangle first, second, third.
    const Vec3 offset = Scale(Add(Scale(Cross(b, axb), Dot(a, a)), Scale(Cross(axb, a), Dot(b, b))),
                              1.0 / denominator);
    const Vec3 center = Add(first, offset);
    const double radius = Length(Sub(first, center));
    const auto frame = FrameFrom(center, axb, Sub(first, center));
    if (!frame) {
        return std::nullopt;
    }
    // Angles are measured from the start point, counter-clockwise about a x b; seen from
    // that normal the three points follow one another counter-clockwise, so the arc from
    // the start to the end that way passes the middle point.
    auto angle = [&](const Vec3& p) {
        const auto xy = frame->ToPlane(p);
        double theta = std::atan2(xy[1], xy[0]);
        // atan2 gives angles from -pi to pi; moving the negative ones up by a full turn lets
        // sweeps beyond half a turn come out right.
        if (theta < 0) {
            theta += 2 * kPi;
        }
        return theta;
    };
    const double sweep = angle(third);
    return ArcValues(center, *frame, radius, 0.0, sweep);
}

// The first two points fix one side, and the third gives only the height: its offset along that
// side is dropped. From (0,0,0), (4,0,0), (5,3,0) the corners are (0,0,0), (4,0,0), (4,3,0),
// (0,3,0). They are stored in order round the outline, which EvaluateCurve relies on.
std::optional<std::vector<double>> RectangleBy3Points(const Vec3& first, const Vec3& second,
                                                      const Vec3& third) {
    if (!Finite(first) || !Finite(second) || !Finite(third)) {
        return std::nullopt;
    }
    const auto side = Unit(Sub(second, first));
    if (!side) {
        return std::nullopt;
    }
    const Vec3 toThird = Sub(third, second);
    const Vec3 height = Sub(toThird, Scale(*side, Dot(toThird, *side)));
    if (!(Length(height) > kTolerance)) {
        return std::nullopt;
    }
    std::vector<double> values;
    AppendVec(values, first);
    AppendVec(values, second);
    AppendVec(values, Add(second, height));
    AppendVec(values, Add(first, height));
    return values;
}

bool IsCurve(Kind kind) {
    switch (kind) {
    case Kind::Line:
    case Kind::Circle:
    case Kind::Arc:
    case Kind::Ellipse:
    case Kind::Rectangle:
    case Kind::BSpline:
    case Kind::Helix:
        return true;
    default:
        return false;
    }
}

// Tells whether one entity bounds an area by itself; construction geometry does not count.
bool IsClosedProfile(const Entity& entity) {
    switch (entity.kind) {
    case Kind::Circle:
    case Kind::Ellipse:
    case Kind::Rectangle:
        return (entity.flags & kConstruction) == 0;
    case Kind::BSpline:
        // Masking both flags and comparing with kClosed demands that closed is set and
        // construction is not.
        return (entity.flags & (kConstruction | kClosed)) == kClosed;
    default:
        return false;
    }
}

// The open counterpart of IsClosedProfile: curves that can bound an area only together with
// others.
bool IsLoopCurve(const Entity& entity) {
    if ((entity.flags & kConstruction) != 0) {
        return false;
    }
    return entity.kind == Kind::Line || entity.kind == Kind::Arc ||
           (entity.kind == Kind::BSpline && (entity.flags & kClosed) == 0);
}

std::vector<std::vector<int64_t>> ClosedLoops(const std::vector<const Entity*>& curves) {
    // The ends of each curve as nodes; ends closer than the tolerance are one node. Nodes
    // are found through a grid of cells of the tolerance's size, so that the work grows
    // with the number of curves, not with its square.
    std::vector<Vec3> nodes;
    std::map<std::array<int64_t, 3>, std::vector<size_t>> grid;
    auto cell = [](const Vec3& p) {
        std::array<int64_t, 3> c{};
        for (int i = 0; i < 3; ++i) {
            // Floor, not truncation, keeps cells equally wide on both sides of zero: -0.5 falls in
            // cell -1 and 0.5 in cell 0.
            const double at = std::floor(p[i] / kJoinTolerance);
            // The bounds keep the conversion to an integer defined; NaN fails them as well. Points
            // outside share cell 0 on that axis, which costs time but not correctness, since the
            // distance is still tested.
            c[i] = at > -9e15 && at < 9e15 ? static_cast<int64_t>(at) : 0;
        }
        return c;
    };
    auto node = [&](const Vec3& p) {
        const auto home = cell(p);
        // Points closer than one cell width may lie in adjacent cells, so all 27 around the point
        // are searched, not just its own.
        for (int64_t dx = -1; dx <= 1; ++dx) {
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const auto found = grid.find({home[0] + dx, home[1] + dy, home[2] + dz});
                    if (found == grid.end()) {
                        continue;
                    }
                    for (size_t i : found->second) {
                        if (Length(Sub(nodes[i], p)) < kJoinTolerance) {
                            return i;
                        }
                    }
                }
            }
        }
        nodes.push_back(p);
        grid[home].push_back(nodes.size() - 1);
        return nodes.size() - 1;
    };
    struct Link {
        int64_t curve;
        size_t a, b;
    };
    std::vector<Link> links;
    for (const Entity* curve : curves) {
        const auto start = EvaluateCurve(*curve, 0);
        const auto end = EvaluateCurve(*curve, 1);
        if (!start || !end) {
            continue;
        }
        const size_t a = node(*start);
        const size_t b = node(*end);
        // A curve that returns to its own start joins nothing and is left out.
        if (a != b) {
            links.push_back({curve->number, a, b});
        }
    }
    // The curves at each node; a loop runs through nodes of exactly two curves.
    std::vector<std::vector<size_t>> at(nodes.size());
    for (size_t i = 0; i < links.size(); ++i) {
        at[links[i].a].push_back(i);
        at[links[i].b].push_back(i);
    }
    std::vector<bool> used(links.size(), false);
    std::vector<std::vector<int64_t>> loops;
    for (size_t first = 0; first < links.size(); ++first) {
        // A loop cannot pass through an open end or a branch, so walks do not start at such a
        // curve.
        if (used[first] || at[links[first].a].size() != 2 || at[links[first].b].size() != 2) {
            continue;
        }
        std::vector<int64_t> loop{links[first].curve};
        used[first] = true;
        size_t current = first;
        size_t here = links[first].b;
        bool closed = false;
        while (at[here].size() == 2) {
            // Each node on the walk has two curves, so the one that is not current leads on. Two
            // curves between the same two nodes also close: the second leads back to the first.
            const size_t next = at[here][0] == current ? at[here][1] : at[here][0];
            if (next == first) {
                closed = true;
                break;
            }
            // Reached when the walk runs into a chain that an earlier walk found open.
            if (used[next]) {
                break;
            }
            used[next] = true;
            loop.push_back(links[next].curve);
            here = links[next].a == here ? links[next].b : links[next].a;
            current = next;
        }
        if (closed) {
            // Curve numbers come out ascending, not in walking order, and the loops are sorted
            // too, so the result does not depend on where a walk began.
            std::sort(loop.begin(), loop.end());
            loops.push_back(std::move(loop));
        }
    }
    std::sort(loops.begin(), loops.end());
    return loops;
}

int32_t ProfileEdges(const Entity& entity) {
    return entity.kind == Kind::Rectangle ? 4 : 1;
}

std::optional<Vec3> EvaluateCurve(const Entity& curve, double t) {
    // The parameter test is written so that NaN is refused as well.
    if (!IsCurve(curve.kind) || !(t >= 0.0 && t <= 1.0)) {
        return std::nullopt;
    }
    const auto& v = curve.values;
    if (curve.kind == Kind::BSpline) {
        const std::vector<Vec3> points = ControlPoints(curve);
        const int degree = curve.subkind;
        if (degree < 1 || points.size() < static_cast<size_t>(degree) + 1) {
            return std::nullopt;
        }
        return BSplinePoint(points, degree, t);
    }
    if (v.size() < ValueCount(curve.kind)) {
        return std::nullopt;
    }
    switch (curve.kind) {
    case Kind::Line:
        return Lerp(VecAt(v, 0), VecAt(v, 3), t);
    case Kind::Circle:
    case Kind::Arc:
    case Kind::Ellipse: {
        double theta = 2 * kPi * t;
        double a = v[9];
        double b = v[9];
        if (curve.kind == Kind::Arc) {
            theta = v[10] + t * v[11];
        } else if (curve.kind == Kind::Ellipse) {
            b = v[10];
        }
        return Add(VecAt(v, 0), Add(Scale(VecAt(v, 3), a * std::cos(theta)),
                                    Scale(VecAt(v, 6), b * std::sin(theta))));
    }
    case Kind::Rectangle: {
        const double along = t * 4.0;
        // At t = 0.375, along is 1.5, giving the middle of side 1. At t = 1 it is 4, so side is
        // held at 3 and the blend reaches 1, back at the first corner.
        int side = static_cast<int>(std::floor(along));
        if (side > 3) {
            side = 3;
        }
        const Vec3 from = VecAt(v, 3 * side);
        const Vec3 to = VecAt(v, 3 * ((side + 1) % 4));
        return Lerp(from, to, along - side);
    }
    case Kind::Helix: {
        const double turns = v[11];
        double theta = 2 * kPi * turns * t;
        if ((curve.flags & kClockwise) != 0) {
            theta = -theta;
        }
        const Vec3 axis = VecAt(v, 3);
        const Vec3 u = VecAt(v, 6);
        const Vec3 w = Cross(axis, u);
        const double radius = v[9];
        // v[10] is the rise per turn: with 2 per turn and 3 turns, t = 0.5 gives a rise of 3 and
        // an angle of 3 pi. The clockwise flag turns the angle only, not the rise.
        const double rise = v[10] * turns * t;
        return Add(VecAt(v, 0), Add(Scale(axis, rise), Add(Scale(u, radius * std::cos(theta)),
                                                           Scale(w, radius * std::sin(theta)))));
    }
    default:
        return std::nullopt;
    }
}

void AppendKeyPoints(const Entity& entity, std::vector<Vec3>& points) {
    const auto& v = entity.values;
    // These are the control points as stored, without the repeat that closes a spline, so no point
    // appears twice for that reason.
    if (entity.kind == Kind::BSpline) {
        for (size_t at = 0; at + 3 <= v.size(); at += 3) {
            points.push_back(VecAt(v, at));
        }
        return;
    }
    if (v.size() < ValueCount(entity.kind)) {
        return;
    }
    switch (entity.kind) {
    case Kind::Point:
        points.push_back(VecAt(v, 0));
        break;
    case Kind::Line:
        points.push_back(VecAt(v, 0));
        points.push_back(VecAt(v, 3));
        break;
    case Kind::Circle:
        points.push_back(VecAt(v, 0));
        break;
    case Kind::Arc:
        points.push_back(VecAt(v, 0));
        // The optional holds a value here: the size was checked above, the kind is a curve and the
        // parameter is in range.
        points.push_back(*EvaluateCurve(entity, 0.0));
        points.push_back(*EvaluateCurve(entity, 1.0));
        break;
    case Kind::Ellipse:
        points.push_back(VecAt(v, 0));
        points.push_back(Add(VecAt(v, 0), Scale(VecAt(v, 3), v[9])));
        points.push_back(Add(VecAt(v, 0), Scale(VecAt(v, 6), v[10])));
        break;
    case Kind::Rectangle:
        for (size_t corner = 0; corner < 4; ++corner) {
            points.push_back(VecAt(v, 3 * corner));
        }
        break;
    default:
        break;
    }
}

std::vector<Frame> PlanarFaces(const Entity& body) {
    std::vector<Frame> faces;
    const auto& v = body.values;
    auto add = [&](const Vec3& origin, const Vec3& normal, const Vec3& direction) {
        // A face whose normal or direction is degenerate is left out, and the later faces move up
        // in the list.
        if (const auto frame = FrameFrom(origin, normal, direction)) {
            faces.push_back(*frame);
        }
    };
    switch (static_cast<BodyShape>(body.subkind)) {
    case BodyShape::Box:
        if (v.size() >= 12) {
            // Faces in pairs: the one through the corner, then the opposite one, for each
            // edge direction in turn; normals point out of the box.
            const Vec3 corner = VecAt(v, 0);
            const Vec3 e[3] = {VecAt(v, 3), VecAt(v, 6), VecAt(v, 9)};
            // The sign makes the cross products below point outwards even when the three edges
            // form a left-handed set. For edges y, x, z the first product is -y, and the factor -1
            // turns it into y, along the first edge.
            const double handed = Dot(Cross(e[0], e[1]), e[2]) > 0 ? 1.0 : -1.0;
            for (int i = 0; i < 3; ++i) {
                const Vec3& a = e[(i + 1) % 3];
                const Vec3& b = e[(i + 2) % 3];
                const Vec3 out = Scale(Cross(a, b), handed);
                add(corner, Scale(out, -1.0), a);
                add(Add(corner, e[i]), out, a);
            }
        }
        break;
    case BodyShape::Cylinder:
        if (v.size() >= 8) {
            const Vec3 base = VecAt(v, 0);
            const Vec3 axis = VecAt(v, 3);
            if (const auto frame = FrameWithNormal(base, axis)) {
                // Both ends take u from the same frame; since their normals are opposed, their v
                // axes are opposed too.
                add(base, Scale(axis, -1.0), frame->u);
                add(Add(base, Scale(axis, v[7])), axis, frame->u);
            }
        }
        break;
    case BodyShape::Extrusion:
        if (v.size() >= 15) {
            const Vec3 origin = VecAt(v, 0);
            const Vec3 u = VecAt(v, 3);
            const Vec3 normal = VecAt(v, 9);
            const Vec3 vector = VecAt(v, 12);
            // The profile may be extruded against its normal. With normal (0,0,1) and vector
            // (0,0,-5), side is -1: the face at the origin gets (0,0,1) and the far one (0,0,-1),
            // both outward. A slanted vector still leaves the two faces parallel to the profile.
            const double side = Dot(vector, normal) >= 0 ? 1.0 : -1.0;
            add(origin, Scale(normal, -side), u);
            add(Add(origin, vector), Scale(normal, side), u);
        }
        break;
    default:
        break;
    }
    return faces;
}

} // namespace kqmodel
