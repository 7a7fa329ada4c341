// The pieces the geometry kernel's bodies and features are made of: points, vectors and
// directions from an entity's values, edges of curves, placements and moves, booleans, the
// checks of an algorithm's result, and the child process that bounds a slow algorithm.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax2.hxx>
#include <gp_Dir.hxx>
#include <gp_Pln.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include "KQGeometryBuild.h"

namespace kqgeom::detail {

gp_Pnt P(const std::vector<double>& v, size_t at);

gp_Vec V(const std::vector<double>& v, size_t at);

gp_Dir D(const gp_Vec& v, const char* what);

// Coordinates and lengths past this many millimetres are refused: there a double no longer
// tells points apart by Open CASCADE's tolerance (1e-7 mm), and its algorithms fail on
// such geometry, some of them by a fault (a circle spun or made a face far out).
constexpr double kMaxModelValue = 1e8;

// Refuses an entity with fewer than `count` values, or with one of them not finite or
// past kMaxModelValue.
void NeedValues(const kqmodel::Entity& entity, size_t count);
void NeedModelable(const kqmodel::Entity& entity, size_t first, size_t count);

// The plane of a circle, arc or ellipse: centre, normal u x v, x axis u.
gp_Ax2 CurvePlane(const kqmodel::Entity& curve);

TopoDS_Edge Edge(BRepBuilderAPI_MakeEdge&& maker, const kqmodel::Entity& curve);

TopoDS_Edge BSplineEdge(const kqmodel::Entity& curve);

TopoDS_Edge HelixEdge(const kqmodel::Entity& helix);

double Radians(double degrees);

// The transformation of pattern instance values: a shift (3 values) or a turn about an
// axis (axis point, direction, angle in radians, ...).
gp_Trsf InstancePlacement(const kqmodel::Entity& instance);

TopoDS_Shape Moved(const TopoDS_Shape& shape, const gp_Trsf& trsf);

// A union (0) or subtraction (1) of every tool at once.
TopoDS_Shape Booleans(const TopoDS_Shape& target, const TopTools_ListOfShape& tools, int operation,
                      const Handle(Deadline) & deadline, const char* what);

TopoDS_Shape Boolean(const TopoDS_Shape& target, const TopoDS_Shape& tool, int operation,
                     const Handle(Deadline) & deadline);

std::optional<gp_Pln> PlaneOf(const TopoDS_Wire& wire);

bool SamePlane(const gp_Pln& a, const gp_Pln& b);

// Makes a shape with an algorithm of Open CASCADE that does not break off when the time
// bound passes (offsets, drafts, pipes): in a child process that is given up at the bound.
// The shape comes back in Open CASCADE's binary form, refusals as their text.
TopoDS_Shape Stoppable(const char* what, const Handle(Deadline) & deadline,
                       const std::function<TopoDS_Shape()>& make);

gp_Pnt FirstPoint(const TopoDS_Shape& wire);

template <typename Algorithm> TopoDS_Shape Done(Algorithm& algorithm, const char* what) {
    if (!algorithm.IsDone()) {
        Refuse("Open CASCADE could not make the %s.", what);
    }
    return algorithm.Shape();
}

} // namespace kqgeom::detail
