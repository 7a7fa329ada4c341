// The geometry the kernel model computes: vectors, planes, the position of a point on
// each kind of curve and the key points of sketch geometry.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "KQModelEntity.h"

namespace kqmodel {

// Lengths below this count as zero.
constexpr double kTolerance = 1e-9;
constexpr double kPi = 3.14159265358979323846;

Vec3 Add(const Vec3& a, const Vec3& b);
Vec3 Sub(const Vec3& a, const Vec3& b);
Vec3 Scale(const Vec3& a, double s);
double Dot(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
double Length(const Vec3& a);
// The unit vector along a, or nothing for a vector of (nearly) no length.
std::optional<Vec3> Unit(const Vec3& a);
void AppendVec(std::vector<double>& values, const Vec3& a);
bool Finite(const Vec3& a);
bool Finite(std::span<const double> values);

// A plane with unit axes u and v and normal n = u x v.
struct Frame {
    Vec3 origin{0, 0, 0};
    Vec3 u{1, 0, 0};
    Vec3 v{0, 1, 0};
    Vec3 n{0, 0, 1};

    Vec3 ToSpace(double x, double y) const;
    // The plane coordinates of a point of space (its projection onto the plane).
    std::array<double, 2> ToPlane(const Vec3& p) const;
};

// A frame with normal `normal` whose u axis follows `direction` projected into the plane;
// nothing when the normal has no length or the direction is parallel to it.
std::optional<Frame> FrameFrom(const Vec3& origin, const Vec3& normal, const Vec3& direction);
// A frame with normal `normal` and some u axis perpendicular to it.
std::optional<Frame> FrameWithNormal(const Vec3& origin, const Vec3& normal);

// The values of a circle, arc or ellipse lying in `frame`, centred at `center`.
std::vector<double> CircleValues(const Vec3& center, const Frame& frame, double radius);
std::vector<double> ArcValues(const Vec3& center, const Frame& frame, double radius, double start,
                              double sweep);
std::vector<double> EllipseValues(const Vec3& center, const Vec3& u, const Vec3& v, double a,
                                  double b);
// The arc from `first` through `second` to `third`; nothing when they lie on one line.
std::optional<std::vector<double>> ArcThrough(const Vec3& first, const Vec3& second,
                                              const Vec3& third);
// The rectangle with side first-second and the opposite side through third; nothing when
// it has no area.
std::optional<std::vector<double>> RectangleBy3Points(const Vec3& first, const Vec3& second,
                                                      const Vec3& third);

// True for the kinds EvaluateCurve works on.
bool IsCurve(Kind kind);
// True for the curves that bound an area on their own (profiles of extrusions).
bool IsClosedProfile(const Entity& entity);
// True for the curves that bound an area only together with others, end to end: lines,
// arcs and open B-splines that are not construction geometry.
bool IsLoopCurve(const Entity& entity);
// The closed loops that loop curves make: each loop's curves in number order, loops in
// the order of their first curve. Two ends meet when they are less than kJoinTolerance
// apart; a loop is a chain in which every end meets exactly one other curve's end. Curves
// of no such chain (open chains, branches) are left out.
constexpr double kJoinTolerance = 1e-6;
std::vector<std::vector<int64_t>> ClosedLoops(const std::vector<const Entity*>& curves);
// The number of edges a profile gives an extruded or revolved body per side.
int32_t ProfileEdges(const Entity& entity);

// The position at t on a curve, t from 0 (its start) to 1 (its end); lines, arcs and
// B-splines run from their first to their last point, closed curves once round from
// their start. Nothing for t outside [0, 1] or an entity that is no curve.
std::optional<Vec3> EvaluateCurve(const Entity& curve, double t);

// The key points of one sketch entity: points, line ends, centres, arc ends, ellipse axis
// ends, rectangle corners, B-spline control points.
void AppendKeyPoints(const Entity& entity, std::vector<Vec3>& points);

// The planar faces of a body, in a fixed order; empty for bodies without planar faces
// the model knows of.
std::vector<Frame> PlanarFaces(const Entity& body);

} // namespace kqmodel
