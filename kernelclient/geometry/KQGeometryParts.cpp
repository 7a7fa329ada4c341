// The pieces the geometry kernel's bodies and features are made of (see
// KQGeometryParts.h).
#include "KQGeometryParts.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepLib.hxx>
#include <BRepLib_FindSurface.hxx>
#include <BRep_Tool.hxx>
#include <BinTools.hxx>
#include <Geom2d_Line.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"
#include "platform/KQChildProcess.h"

namespace kqgeom::detail {

using kqmodel::Entity;

// Reads three values starting at `at` with no bounds check, so a caller must know beforehand that
// they are there, as HelixEdge does by calling NeedValues first.
gp_Pnt P(const std::vector<double>& v, size_t at) {
    return gp_Pnt(v[at], v[at + 1], v[at + 2]);
}
gp_Vec V(const std::vector<double>& v, size_t at) {
    return gp_Vec(v[at], v[at + 1], v[at + 2]);
}
// gp_Dir scales its vector to unit length and cannot do so for a null one. Testing the length
// first turns that case into a refusal that names the input through `what`; a vector of length
// 1e-8 already counts as null here.
gp_Dir D(const gp_Vec& v, const char* what) {
    if (v.Magnitude() < Precision::Confusion()) {
        Refuse("%s has no length.", what);
    }
    return gp_Dir(v);
}

void NeedValues(const Entity& entity, size_t count) {
    if (entity.values.size() < count) {
        Refuse("%s %lld carries %d values, fewer than %d.", kqmodel::KindName(entity.kind),
               static_cast<long long>(entity.number), static_cast<int>(entity.values.size()),
               static_cast<int>(count));
    }
    // Only the first `count` values are checked for size; an entity may carry more, and those pass
    // unexamined.
    NeedModelable(entity, 0, count);
}

void NeedModelable(const Entity& entity, size_t first, size_t count) {
    // The second bound ends the loop at the last value, so a range that runs past the end is cut
    // short without a refusal. Too few values are caught by NeedValues alone.
    for (size_t i = first; i < first + count && i < entity.values.size(); ++i) {
        // Written as a negated <= so that NaN, which fails every comparison, is refused along with
        // infinities and values that are too large.
        if (!(std::fabs(entity.values[i]) <= kMaxModelValue)) {
            Refuse("%s %lld has a value of %g, beyond the %g the kernel models to its tolerance.",
                   kqmodel::KindName(entity.kind), static_cast<long long>(entity.number),
                   entity.values[i], kMaxModelValue);
        }
    }
}

// The plane of a circle, arc or ellipse: centre, normal u x v, x axis u.
gp_Ax2 CurvePlane(const Entity& curve) {
    // Nine values are read: centre at 0, u at 3, v at 6. Parallel u and v have a null cross
    // product, which D refuses. v need not be square to u: it only settles the plane and its side,
    // so swapping the two would flip the normal and the sense of the curve.
    const gp_Vec u = V(curve.values, 3);
    const gp_Vec v = V(curve.values, 6);
    return gp_Ax2(P(curve.values, 0), D(u.Crossed(v), "the curve's plane"), D(u, "the u axis"));
}

TopoDS_Edge Edge(BRepBuilderAPI_MakeEdge&& maker, const Entity& curve) {
    // The maker reports failure through IsDone, and asking it for an edge it did not make would
    // throw, so this test has to come first.
    if (!maker.IsDone()) {
        Refuse("%s %lld gives no edge (zero length or degenerate).", kqmodel::KindName(curve.kind),
               static_cast<long long>(curve.number));
    }
    return maker.Edge();
}

TopoDS_Edge BSplineEdge(const Entity& curve) {
    NeedModelable(curve, 0, curve.values.size());
    std::vector<gp_Pnt> poles;
    // Takes whole triples only: seven values give two poles, and the last value is left out.
    for (size_t i = 0; i + 2 < curve.values.size(); i += 3) {
        poles.push_back(P(curve.values, i));
    }
    // A clamped curve starts at its first pole and ends at its last, so repeating the first pole
    // closes it.
    if ((curve.flags & kqmodel::kClosed) != 0 && !poles.empty()) {
        poles.push_back(poles.front()); // as the model evaluates it
    }
    const int degree = curve.subkind;
    const int count = static_cast<int>(poles.size());
    // Counted after the closing pole is added: three points flagged closed make four poles, enough
    // for degree 3. The lower bound on count also keeps at least two knots, so the division by
    // knots - 1 below is never by zero.
    if (degree < 1 || degree > 5 || count < degree + 1) {
        Refuse("B-spline %lld of %d points and degree %d is refused.",
               static_cast<long long>(curve.number), count, degree);
    }
    TColgp_Array1OfPnt array(1, count);
    for (int i = 0; i < count; ++i) {
        array.SetValue(i + 1, poles[static_cast<size_t>(i)]);
    }
    // Clamped, with a uniform knot vector from 0 to 1.
    const int knots = count - degree + 1;
    // The multiplicities must add up to poles + degree + 1. Five poles of degree 3 give the three
    // knots 0, 0.5 and 1 with multiplicities 4, 1 and 4, which is 9.
    TColStd_Array1OfReal knotValues(1, knots);
    TColStd_Array1OfInteger multiplicities(1, knots);
    for (int i = 1; i <= knots; ++i) {
        knotValues.SetValue(i, static_cast<double>(i - 1) / (knots - 1));
        multiplicities.SetValue(i, i == 1 || i == knots ? degree + 1 : 1);
    }
    Handle(Geom_BSplineCurve) spline;
    Caught([&] { spline = new Geom_BSplineCurve(array, knotValues, multiplicities, degree); });
    return Edge(Caught([&] { return BRepBuilderAPI_MakeEdge(spline); }), curve);
}

TopoDS_Edge HelixEdge(const Entity& helix) {
    NeedValues(helix, 12);
    const auto& v = helix.values;
    const double radius = v[9];
    const double pitch = v[10];
    const double turns = v[11];
    // The pitch is not tested: a negative one leads the helix backwards along its axis.
    if (!(radius > Precision::Confusion()) || !(turns > 0)) {
        Refuse("helix %lld has no radius or no turns.", static_cast<long long>(helix.number));
    }
    const gp_Ax3 frame(P(v, 0), D(V(v, 3), "the helix axis"), D(V(v, 6), "the helix u axis"));
    Handle(Geom_CylindricalSurface) surface = new Geom_CylindricalSurface(frame, radius);
    // On the cylinder, u is the angle and v the height: the helix is a line there.
    const double turn = (helix.flags & kqmodel::kClockwise) != 0 ? -2 * M_PI : 2 * M_PI;
    // One turn moves the angle by 2 pi and the height by the pitch. gp_Dir2d normalises this, so
    // the line's parameter measures distance in the (u, v) plane, not turns.
    const gp_Dir2d direction(turn, pitch);
    Handle(Geom2d_Line) line = new Geom2d_Line(gp_Pnt2d(0, 0), direction);
    // The parameter range that covers all turns. For pitch 10 and 3 turns it is 3 * hypot(6.283,
    // 10), about 35.43, where the height reaches 30. The sense of turning does not change it.
    const double length = turns * std::hypot(2 * M_PI, pitch);
    TopoDS_Edge edge =
        Edge(Caught([&] { return BRepBuilderAPI_MakeEdge(line, surface, 0, length); }), helix);
    // The edge so far has only its line on the cylinder; this adds the curve in space that code
    // reading the edge's 3D curve needs.
    Caught([&] { BRepLib::BuildCurves3d(edge); });
    return edge;
}

double Radians(double degrees) {
    return degrees * M_PI / 180.0;
}

// The transformation of pattern instance values: a shift (3 values) or a turn about an
// axis (axis point, direction, angle in radians, ...).
gp_Trsf InstancePlacement(const Entity& instance) {
    gp_Trsf trsf;
    const auto& v = instance.values;
    // The longer form is tested first, as it would also pass the test for a shift. Four to six
    // values count as a shift by the first three, and fewer than three leave the identity.
    if (v.size() >= 7) {
        trsf.SetRotation(gp_Ax1(P(v, 0), D(V(v, 3), "the pattern axis")), v[6]);
    } else if (v.size() >= 3) {
        trsf.SetTranslation(V(v, 0));
    }
    return trsf;
}

TopoDS_Shape Moved(const TopoDS_Shape& shape, const gp_Trsf& trsf) {
    // The `true` copies the geometry, so the moved shape does not share curves and surfaces with
    // the original.
    BRepBuilderAPI_Transform transform =
        Caught([&] { return BRepBuilderAPI_Transform(shape, trsf, true); });
    if (!transform.IsDone()) {
        Refuse("a shape could not be moved.");
    }
    return transform.Shape();
}

// A union (0) or subtraction (1) of every tool at once.
TopoDS_Shape Booleans(const TopoDS_Shape& target, const TopTools_ListOfShape& tools, int operation,
                      const Handle(Deadline) & deadline, const char* what) {
    TopTools_ListOfShape arguments;
    arguments.Append(target);
    const auto run = [&](BRepAlgoAPI_BooleanOperation& boolean) {
        boolean.SetArguments(arguments);
        boolean.SetTools(tools);
        const Message_ProgressRange range = deadline->Start();
        Caught([&] { boolean.Build(range); });
        deadline->Check(); // one broken off at the bound is given up, not refused as bad
        return Done(boolean, what);
    };
    // Any operation other than 0 subtracts here, whereas Boolean below takes any value other than
    // 0 and 1 as an intersection.
    if (operation == 0) {
        BRepAlgoAPI_Fuse fuse;
        return run(fuse);
    }
    BRepAlgoAPI_Cut cut;
    return run(cut);
}

TopoDS_Shape Boolean(const TopoDS_Shape& target, const TopoDS_Shape& tool, int operation,
                     const Handle(Deadline) & deadline) {
    TopoDS_Shape result;
    // Taken before the algorithms are constructed, because these constructors build at once and
    // need the range to notice the time bound.
    const auto range = deadline->Start();
    // One broken off at the bound is given up, not refused as bad.
    if (operation == 0) {
        BRepAlgoAPI_Fuse fuse = Caught([&] { return BRepAlgoAPI_Fuse(target, tool, range); });
        deadline->Check();
        result = Done(fuse, "union");
    } else if (operation == 1) {
        BRepAlgoAPI_Cut cut = Caught([&] { return BRepAlgoAPI_Cut(target, tool, range); });
        deadline->Check();
        result = Done(cut, "subtraction");
    } else {
        BRepAlgoAPI_Common common = Caught([&] { return BRepAlgoAPI_Common(target, tool, range); });
        deadline->Check();
        result = Done(common, "intersection");
    }
    return result;
}

// A wire that lies in no plane within the tolerance gives an empty result, not a refusal, so the
// caller decides what that means.
std::optional<gp_Pln> PlaneOf(const TopoDS_Wire& wire) {
    BRepLib_FindSurface find =
        Caught([&] { return BRepLib_FindSurface(wire, Precision::Confusion(), Standard_True); });
    const Handle(Geom_Plane) plane =
        find.Found() ? Handle(Geom_Plane)::DownCast(find.Surface()) : Handle(Geom_Plane)();
    if (plane.IsNull()) {
        return std::nullopt;
    }
    return plane->Pln();
}

bool SamePlane(const gp_Pln& a, const gp_Pln& b) {
    // IsParallel also accepts opposite directions, so two planes that coincide but face opposite
    // ways are the same. Once they are parallel, the distance of one point settles the rest.
    return a.Axis().Direction().IsParallel(b.Axis().Direction(), Precision::Angular()) &&
           a.Distance(b.Location()) < Precision::Confusion();
}

// Runs `make` in a child process and returns its bytes. The answer's first letter tells the
// outcome: S before a result, R before a refusal's text. Nothing else `make` changes in memory
// reaches the caller.
std::string StoppableAnswer(const char* what, const Handle(Deadline) & deadline,
                            const std::function<std::string()>& make) {
    if (deadline->Remaining() <= 0) {
        deadline->GiveUp();
    }
    std::string output;
    const auto outcome = kqplatform::RunInChildProcess(
        [&] {
            try {
                // Must stand inside the try block: where Open CASCADE is built to convert signals,
                // a fault in `make` then arrives as a Standard_Failure.
                OCC_CATCH_SIGNALS
                return "S" + make();
            } catch (const Refusal& refusal) {
                return "R" + std::string(refusal.what());
            } catch (const Standard_Failure& failure) {
                return "R" + FailureText(what, failure);
            } catch (...) {
                return "R" + std::string("the ") + what + " failed with an unknown exception.";
            }
        },
        deadline->Remaining(), output);
    if (outcome == kqplatform::ChildOutcome::TimedOut) {
        deadline->GiveUp();
    }
    // Even an empty result carries its letter, so empty output means that no answer was written.
    // This also guards the look at output[0] below.
    if (outcome != kqplatform::ChildOutcome::Finished || output.empty()) {
        Refuse("the %s could not be made: its worker ended without an answer.", what);
    }
    if (output[0] == 'R') {
        // Exceptions cannot cross between processes, so the refusal is raised anew from its text.
        throw Refusal(output.substr(1));
    }
    return output.substr(1);
}

std::string ShapeBinary(const TopoDS_Shape& shape) {
    std::ostringstream out;
    Caught([&] {
        // The two false flags leave out triangulations and normals, so a mesh on the shape does
        // not survive the trip.
        BinTools::Write(shape, out, Standard_False, Standard_False, BinTools_FormatVersion_CURRENT);
    });
    return std::move(out).str();
}

TopoDS_Shape ShapeFromBinary(const std::string& bytes, const char* what) {
    std::istringstream in(bytes);
    TopoDS_Shape shape;
    Caught([&] { BinTools::Read(shape, in); });
    if (shape.IsNull()) {
        Refuse("the %s came back empty.", what);
    }
    return shape;
}

// `make` and the writing run in the child, the reading in the caller. The result is therefore a
// new shape that shares nothing with the inputs: looking up their faces or edges in it by identity
// finds none.
TopoDS_Shape Stoppable(const char* what, const Handle(Deadline) & deadline,
                       const std::function<TopoDS_Shape()>& make) {
    return ShapeFromBinary(StoppableAnswer(what, deadline, [&] { return ShapeBinary(make()); }),
                           what);
}

// Gives the first vertex in the explorer's order, which need not be where the wire starts.
gp_Pnt FirstPoint(const TopoDS_Shape& wire) {
    TopExp_Explorer it(wire, TopAbs_VERTEX);
    if (!it.More()) {
        Refuse("a profile has no vertex.");
    }
    return BRep_Tool::Pnt(TopoDS::Vertex(it.Current()));
}

} // namespace kqgeom::detail
