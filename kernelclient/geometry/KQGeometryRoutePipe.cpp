// A route's pipe: from its start through each of its points, a cylinder of that point's
// diameter per run and a ball at each bend. A leg whose straight pipe would meet an entity
// the route keeps clear of is led round it instead, in runs parallel to the axes that keep
// the pipe a tenth of its diameter away from the entities' boxes (and, where an end of the
// leg lies inside such a box, from the entity itself).
#include "KQGeometryBuild.h"

#include "KQGeometryParts.h"
#include "KQGeometryRoute.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BndLib_Add3dCurve.hxx>
#include <Bnd_Box.hxx>
#include <Precision.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>

#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"

namespace kqgeom::detail {

using kqmodel::Entity;
using kqmodel::FeatureType;
using kqmodel::Kind;

namespace {

// The clearance a led pipe keeps, as a share of its diameter, and what a bend costs, as a
// length of pipe in diameters.
constexpr double kClearance = 0.1;
constexpr double kBendCost = 1.0;
// A curve's box is made of this many boxes along it, so that a slanted curve does not
// close a whole box of space.
constexpr int kCurvePieces = 8;

struct Obstacle {
    int64_t number = 0;
    TopoDS_Shape shape;
    std::vector<Bnd_Box> boxes; // round its solids, along its edges, or round its point
};

RoutePoint Point(const gp_Pnt& p) {
    return {p.X(), p.Y(), p.Z()};
}
gp_Pnt Pnt(const RoutePoint& p) {
    return {p[0], p[1], p[2]};
}

std::vector<Bnd_Box> BoxesOf(const TopoDS_Shape& shape) {
    std::vector<Bnd_Box> boxes;
    for (TopExp_Explorer solid(shape, TopAbs_SOLID); solid.More(); solid.Next()) {
        Bnd_Box box;
        Caught(
            [&] { BRepBndLib::AddOptimal(solid.Current(), box, Standard_False, Standard_False); });
        boxes.push_back(box);
    }
    if (!boxes.empty()) {
        return boxes;
    }
    for (TopExp_Explorer edge(shape, TopAbs_EDGE); edge.More(); edge.Next()) {
        const BRepAdaptor_Curve curve =
            Caught([&] { return BRepAdaptor_Curve(TopoDS::Edge(edge.Current())); });
        const double first = curve.FirstParameter();
        const double step = (curve.LastParameter() - first) / kCurvePieces;
        for (int i = 0; i < kCurvePieces; ++i) {
            Bnd_Box box;
            Caught([&] {
                BndLib_Add3dCurve::AddOptimal(curve, first + i * step, first + (i + 1) * step,
                                              Precision::Confusion(), box);
            });
            boxes.push_back(box);
        }
    }
    if (boxes.empty()) {
        Bnd_Box box;
        Caught([&] { BRepBndLib::Add(shape, box); });
        boxes.push_back(box);
    }
    return boxes;
}

// The distance between two shapes (0 where one lies inside a solid of the other); -1 when
// Open CASCADE finds none.
double Distance(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    return Caught([&] {
        const BRepExtrema_DistShapeShape distance(a, b);
        return distance.IsDone() ? distance.Value() : -1.0;
    });
}

TopoDS_Shape Vertex(const gp_Pnt& at) {
    return Caught([&] { return BRepBuilderAPI_MakeVertex(at).Shape(); });
}

TopoDS_Shape Cylinder(const gp_Pnt& from, const gp_Pnt& to, double radius) {
    const gp_Ax2 axis(from, gp_Dir(gp_Vec(from, to)));
    const double length = from.Distance(to);
    return Caught([&] { return BRepPrimAPI_MakeCylinder(axis, radius, length).Shape(); });
}

bool Meets(const TopoDS_Shape& piece, const Obstacle& obstacle) {
    Bnd_Box around;
    Caught([&] { BRepBndLib::Add(piece, around); });
    for (const Bnd_Box& box : obstacle.boxes) {
        if (!around.IsOut(box)) {
            return Distance(piece, obstacle.shape) < Precision::Confusion();
        }
    }
    return false;
}

} // namespace

TopoDS_Shape Builder::Route(const Entity& route) {
    const std::string key = "route" + Key(route.number, 0);
    used_.push_back(key);
    if (const TopoDS_Shape* cached = cache_.Find(key, deadline_)) {
        return *cached;
    }
    // Routes that keep clear of each other make no pipe.
    const std::pair<int64_t, int64_t> making{route.number, INT64_MIN};
    if (!building_.insert(making).second) {
        Refuse("route %lld keeps clear of itself.", static_cast<long long>(route.number));
    }
    struct Leave {
        std::set<std::pair<int64_t, int64_t>>& building;
        std::pair<int64_t, int64_t> making;
        ~Leave() { building.erase(making); }
    } leave{building_, making};

    NeedValues(route, 3);
    std::vector<std::pair<gp_Pnt, double>> points{{P(route.values, 0), 0}};
    for (size_t i = 0; i < route.refs.size() && 3 + i < route.values.size(); ++i) {
        const Entity& through = Get(route.refs[i]);
        NeedValues(through, 3);
        points.emplace_back(P(through.values, 0), route.values[3 + i] / 2);
    }
    // The entities past the points are those the pipe keeps clear of.
    std::vector<Obstacle> obstacles;
    for (size_t i = points.size() - 1; i < route.refs.size(); ++i) {
        const Entity& avoided = Get(route.refs[i]);
        TopoDS_Shape shape;
        if (avoided.kind == Kind::Body) {
            shape = Body(avoided.number);
        } else if (kqmodel::IsCurve(avoided.kind)) {
            shape = CurveEdges(avoided);
        } else if (avoided.kind == Kind::Point || avoided.kind == Kind::RefPoint) {
            NeedValues(avoided, 3);
            shape = Vertex(P(avoided.values, 0));
        } else if (avoided.kind == Kind::Feature && avoided.number != route.number &&
                   static_cast<FeatureType>(avoided.subkind) == FeatureType::Route) {
            shape = Route(avoided);
        } else {
            Refuse("route %lld cannot keep clear of entity %lld, a %s.",
                   static_cast<long long>(route.number), static_cast<long long>(avoided.number),
                   kqmodel::KindName(avoided.kind));
        }
        obstacles.push_back({avoided.number, shape, BoxesOf(shape)});
    }

    // The centre line: each leg straight where its pipe meets nothing, else led round.
    std::vector<std::pair<gp_Pnt, double>> line{points.front()};
    for (size_t i = 1; i < points.size(); ++i) {
        const gp_Pnt& from = points[i - 1].first;
        const gp_Pnt& to = points[i].first;
        const double radius = points[i].second;
        if (from.Distance(to) < Precision::Confusion() || !(radius > 0)) {
            Refuse("route %lld has a leg without length or diameter.",
                   static_cast<long long>(route.number));
        }
        const TopoDS_Shape straight = Cylinder(from, to, radius);
        bool meets = false;
        for (const Obstacle& obstacle : obstacles) {
            meets = meets || Meets(straight, obstacle);
        }
        deadline_->Check();
        if (!meets) {
            line.emplace_back(to, radius);
            continue;
        }
        for (const gp_Pnt& end : {from, to}) {
            for (const Obstacle& obstacle : obstacles) {
                const double apart = Distance(Vertex(end), obstacle.shape);
                if (apart < Precision::Confusion()) {
                    Refuse("route %lld's point (%g, %g, %g) lies in entity %lld, which it keeps "
                           "clear of.",
                           static_cast<long long>(route.number), end.X(), end.Y(), end.Z(),
                           static_cast<long long>(obstacle.number));
                }
            }
        }
        const double clearance = kClearance * 2 * radius;
        std::vector<RouteBox> boxes;
        std::vector<const Obstacle*> owners;
        for (const Obstacle& obstacle : obstacles) {
            for (const Bnd_Box& box : obstacle.boxes) {
                if (box.IsVoid()) {
                    continue;
                }
                double lo[3];
                double hi[3];
                box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
                const double gap = radius + clearance;
                boxes.push_back({{lo[0] - gap, lo[1] - gap, lo[2] - gap},
                                 {hi[0] + gap, hi[1] + gap, hi[2] + gap}});
                owners.push_back(&obstacle);
            }
        }
        // Inside a box that holds an end the pipe is checked against the entity itself.
        const auto clear = [&](const TopoDS_Shape& piece, const std::vector<size_t>& listed,
                               double atLeast) {
            for (size_t b : listed) {
                const double apart = Distance(piece, owners[b]->shape);
                if (apart < atLeast) {
                    return false;
                }
            }
            return true;
        };
        RouteSearch search;
        search.bendCost = kBendCost * 2 * radius;
        search.runClear = [&](const RoutePoint& a, const RoutePoint& b, bool touchesEnd,
                              const std::vector<size_t>& listed) {
            return clear(Cylinder(Pnt(a), Pnt(b), radius), listed,
                         touchesEnd ? Precision::Confusion() : clearance / 2);
        };
        search.bendClear = [&](const RoutePoint& at, const std::vector<size_t>& listed) {
            return clear(Vertex(Pnt(at)), listed, radius + clearance / 2);
        };
        search.check = [&] { deadline_->Check(); };
        bool gaveUp = false;
        const std::vector<RoutePoint> corners =
            FindRoute(Point(from), Point(to), boxes, search, &gaveUp);
        if (gaveUp) {
            Refuse("route %lld gives up looking for a way from (%g, %g, %g) to (%g, %g, %g) "
                   "among the %zu entities it keeps clear of: too many in its way.",
                   static_cast<long long>(route.number), from.X(), from.Y(), from.Z(), to.X(),
                   to.Y(), to.Z(), obstacles.size());
        }
        if (corners.empty()) {
            Refuse("route %lld finds no way from (%g, %g, %g) to (%g, %g, %g) round the "
                   "entities it keeps clear of.",
                   static_cast<long long>(route.number), from.X(), from.Y(), from.Z(), to.X(),
                   to.Y(), to.Z());
        }
        for (size_t c = 1; c < corners.size(); ++c) {
            line.emplace_back(Pnt(corners[c]), radius);
        }
    }

    // The pipe: a cylinder per run, a ball of the run's radius where it bends.
    TopTools_ListOfShape pieces;
    for (size_t i = 1; i < line.size(); ++i) {
        const double radius = line[i].second;
        if (line[i - 1].first.Distance(line[i].first) < Precision::Confusion()) {
            continue;
        }
        pieces.Append(Cylinder(line[i - 1].first, line[i].first, radius));
        if (i + 1 < line.size()) {
            pieces.Append(
                Caught([&] { return BRepPrimAPI_MakeSphere(line[i].first, radius).Shape(); }));
        }
    }
    TopoDS_Shape pipe = pieces.First();
    pieces.RemoveFirst();
    if (!pieces.IsEmpty()) {
        pipe = Booleans(pipe, pieces, 0, deadline_, "route");
    }
    CheckValid(pipe, "route");
    for (const Obstacle& obstacle : obstacles) {
        if (Meets(pipe, obstacle)) {
            Refuse("route %lld meets entity %lld, which it keeps clear of.",
                   static_cast<long long>(route.number), static_cast<long long>(obstacle.number));
        }
        deadline_->Check();
    }
    cache_.Put(key, pipe);
    return pipe;
}

} // namespace kqgeom::detail
