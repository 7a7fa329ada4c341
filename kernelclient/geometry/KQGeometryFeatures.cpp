// The geometry kernel's features in Open CASCADE terms: each feature applied to a body's
// shape (blends, chamfers, booleans, hollowing, patterns, drafts and the like), and routes.
#include "KQGeometryBuild.h"

#include "KQGeometryParts.h"

#include <algorithm>
#include <functional>

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepOffsetAPI_DraftAngle.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <Bnd_Box.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"

namespace kqgeom::detail {

using kqmodel::Entity;
using kqmodel::FeatureType;
using kqmodel::Kind;

// Hollows inward by the wall thickness, hence the negated offsets. With no open faces it makes the
// inner core and subtracts it, leaving a closed void; with open faces it removes those and keeps
// walls behind the rest. A 10 x 10 x 10 box with thickness 1 and no open face has an 8 x 8 x 8
// core, so 1000 - 512 = 488 remains.
TopoDS_Shape Builder::Hollow(const TopoDS_Shape& shape, const TopTools_ListOfShape& open,
                             double thickness) {
    if (open.IsEmpty()) {
        BRepOffsetAPI_MakeOffsetShape offset;
        // Joining by intersection extends neighbouring offset faces until they meet, so the core
        // keeps sharp edges instead of rounded ones.
        offset.PerformByJoin(shape, -thickness, 1e-4, BRepOffset_Skin, Standard_False,
                             Standard_False, GeomAbs_Intersection, Standard_False,
                             deadline_->Start());
        const TopoDS_Shape core = Done(offset, "hollow's core");
        // Walls that use up the whole body, such as thickness 6 in a box 10 wide, leave no solid
        // to subtract.
        if (Solids(core) == 0) {
            Refuse("the hollow leaves no core of wall thickness %g.", thickness);
        }
        return Boolean(shape, core, 1, deadline_);
    }
    BRepOffsetAPI_MakeThickSolid thick;
    thick.MakeThickSolidByJoin(shape, open, -thickness, 1e-4, BRepOffset_Skin, Standard_False,
                               Standard_False, GeomAbs_Intersection, Standard_False,
                               deadline_->Start());
    return Done(thick, "hollow");
}

// The booleans a pattern lists, repeated at each further instance's place: their tool
// bodies moved there, united with or taken from the seed all at once.
TopoDS_Shape Builder::RepeatFeatures(const TopoDS_Shape& shape, const Entity& pattern, int count,
                                     const std::function<gp_Trsf(int)>& placement) {
    TopoDS_Shape result = shape;
    for (int64_t number : pattern.refs) {
        const Entity& repeated = Get(number);
        // The value that selects the operation must exist and lie between 0 (union) and 1
        // (subtraction), because the result is tested below on that assumption.
        if (repeated.kind != Kind::Feature ||
            static_cast<FeatureType>(repeated.subkind) != FeatureType::Boolean ||
            repeated.values.empty() || repeated.values[0] > 1 || repeated.values[0] < 0) {
            Refuse("pattern %lld repeats feature %lld, which is no union or subtraction.",
                   static_cast<long long>(pattern.number), static_cast<long long>(number));
        }
        if ((repeated.flags & kqmodel::kSuppressed) != 0) {
            continue; // a switched-off feature is not repeated either
        }
        const int operation = static_cast<int>(repeated.values[0]);
        TopTools_ListOfShape tools;
        for (int64_t child : Children(number)) {
            if (Get(child).kind != Kind::Body) {
                continue;
            }
            // Each tool body is built once and only its moved copies go into the list.
            const TopoDS_Shape tool = Body(child);
            // Starts at 1 because instance 0 is the listed feature itself, already part of the
            // seed. A count of 4 with two tool bodies gives 6 tools for one boolean.
            for (int i = 1; i < count; ++i) {
                tools.Append(Moved(tool, placement(i)));
            }
        }
        // A count of 1, or a feature without tool bodies, leaves nothing to repeat.
        if (tools.IsEmpty()) {
            continue;
        }
        const int before = Solids(result);
        result = Booleans(result, tools, operation, deadline_, "pattern");
        if (Solids(result) == 0 || !(Volume(result) > Precision::Confusion())) {
            Refuse("pattern %lld leaves nothing of the body.",
                   static_cast<long long>(pattern.number));
        }
        // More solids after a union mean that a copy stands apart from the body, for example 1
        // before and 2 after. A subtraction may split the body, so it is not tested this way.
        if (operation == 0 && Solids(result) > before) {
            Refuse("a repeat of feature %lld by pattern %lld does not meet the body.",
                   static_cast<long long>(number), static_cast<long long>(pattern.number));
        }
        deadline_->Check();
    }
    return result;
}

// Makes the shape after one feature from the shape before it. The meaning of the feature's values
// depends on its type; edge and face indices refer to the incoming shape, so they are only right
// while the steps before this one give the same order. Failures leave as Refusal or as Open
// CASCADE's exceptions, and the incoming shape is the answer for features that change no solid.
TopoDS_Shape Builder::Apply(const TopoDS_Shape& shape, const Entity& feature) {
    const auto& v = feature.values;
    // Reads every value from `first` to the end as a zero-based index into Edges(). On a body with
    // 12 edges, 0 to 11 are accepted and 12 is refused.
    const auto edges = [&](size_t first) {
        const std::vector<TopoDS_Shape> all = Edges(shape);
        std::vector<TopoDS_Edge> chosen;
        for (size_t i = first; i < v.size(); ++i) {
            const auto index = static_cast<size_t>(v[i]);
            if (!(v[i] >= 0) || index >= all.size()) {
                Refuse("the body has %d edges; edge %g is none of them.",
                       static_cast<int>(all.size()), v[i]);
            }
            chosen.push_back(TopoDS::Edge(all[index]));
        }
        return chosen;
    };
    // Like `edges`, but for a run of at most `count` indices into PlanarFaces(), since a taper
    // holds two runs one after the other.
    const auto faces = [&](size_t first, size_t count) {
        const std::vector<TopoDS_Shape> all = PlanarFaces(shape);
        TopTools_ListOfShape chosen;
        for (size_t i = first; i < first + count && i < v.size(); ++i) {
            const auto index = static_cast<size_t>(v[i]);
            if (!(v[i] >= 0) || index >= all.size()) {
                Refuse("the body has %d planar faces; face %g is none of them.",
                       static_cast<int>(all.size()), v[i]);
            }
            chosen.Append(all[index]);
        }
        return chosen;
    };
    const Handle(Deadline)& progress = deadline_;
    switch (static_cast<FeatureType>(feature.subkind)) {
    case FeatureType::Blend: {
        // The radius comes first and the edge indices follow from position 1.
        NeedValues(feature, 2);
        BRepFilletAPI_MakeFillet fillet(shape);
        // The list and the progress range are made before the caught call, because a jump out of
        // it would skip their destructors.
        const std::vector<TopoDS_Edge> chosen = edges(1);
        const Message_ProgressRange range = progress->Start();
        Caught([&] {
            for (const TopoDS_Edge& edge : chosen) {
                fillet.Add(v[0], edge);
            }
            fillet.Build(range);
        });
        if (!fillet.IsDone()) {
            Refuse("the blend of radius %g cannot be made on these edges.", v[0]);
        }
        return fillet.Shape();
    }
    case FeatureType::Chamfer: {
        // Two distances come first, then the edge indices from position 2.
        NeedValues(feature, 3);
        BRepFilletAPI_MakeChamfer chamfer(shape);
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        for (const TopoDS_Edge& edge : edges(2)) {
            // Equal distances give the same cut whichever face is measured, so no reference face
            // is needed. With unequal ones v[0] is measured on the first face the map lists for
            // the edge and v[1] on the other, so the order of faces in the shape decides which
            // side gets which.
            if (v[0] == v[1]) {
                Caught([&] { chamfer.Add(v[0], edge); });
            } else {
                const TopTools_ListOfShape& near = edgeFaces.FindFromKey(edge);
                if (near.IsEmpty()) {
                    Refuse("a chamfered edge has no face.");
                }
                Caught([&] { chamfer.Add(v[0], v[1], edge, TopoDS::Face(near.First())); });
            }
        }
        const Message_ProgressRange range = progress->Start();
        Caught([&] { chamfer.Build(range); });
        if (!chamfer.IsDone()) {
            Refuse("the chamfer of %g and %g cannot be made on these edges.", v[0], v[1]);
        }
        return chamfer.Shape();
    }
    case FeatureType::Boolean: {
        NeedValues(feature, 1);
        const int operation = static_cast<int>(v[0]);
        // The tools are applied one after another, each to the result of the one before, so the
        // order of the children matters.
        TopoDS_Shape result = shape;
        for (int64_t child : Children(feature.number)) {
            if (Get(child).kind != Kind::Body) {
                continue;
            }
            const TopoDS_Shape tool = Body(child);
            // The boxes are a cheap test before the costly boolean. The target's box is taken anew
            // from the current result, so a tool may rest on an earlier one: with a target from 0
            // to 10 and a first tool united from 5 to 15, a second from 14 to 20 still meets it.
            Bnd_Box a;
            Bnd_Box b;
            Caught([&] {
                BRepBndLib::Add(result, a);
                BRepBndLib::Add(tool, b);
            });
            if (a.IsOut(b)) {
                Refuse("tool body %lld does not meet the target.", static_cast<long long>(child));
            }
            const int before = Solids(result);
            result = Boolean(result, tool, operation, deadline_);
            // Reached when a tool swallows the whole target, for instance; later steps need a
            // solid with volume.
            if (Solids(result) == 0 || !(Weigh(result) > Precision::Confusion())) {
                Refuse("the boolean with body %lld leaves nothing.", static_cast<long long>(child));
            }
            // Boxes can overlap while the shapes do not touch; a union then shows it by a higher
            // number of solids.
            if (operation == 0 && Solids(result) > before) {
                Refuse("tool body %lld does not meet the target.", static_cast<long long>(child));
            }
            deadline_->Check();
        }
        return result;
    }
    case FeatureType::LinearPattern:
    case FeatureType::CircularPattern: {
        const bool linear = static_cast<FeatureType>(feature.subkind) == FeatureType::LinearPattern;
        // A linear pattern holds a direction (3 values) and a spacing; a circular one holds a
        // point (3), an axis (3) and an angle in degrees. Count and mode end both layouts, which
        // is why they are read from the back.
        NeedValues(feature, linear ? 6 : 9);
        const int count = static_cast<int>(v[v.size() - 2]);
        const int mode = static_cast<int>(v[v.size() - 1]);
        const auto placement = [&](int i) {
            gp_Trsf trsf;
            if (linear) {
                // The direction is used with the length it has: (1, 0, 0) with spacing 20 puts
                // instance 3 at 60, while (2, 0, 0) would put it at 120.
                trsf.SetTranslation(gp_Vec(v[0], v[1], v[2]) * (v[3] * i));
            } else {
                // A full turn is divided by the count, so that the last instance does not fall on
                // the first: 6 instances stand 60 degrees apart. A smaller angle is spanned from
                // first to last: 90 degrees with 4 instances gives steps of 30, the last at 90.
                // The max keeps a count of 1 from dividing by zero.
                const double step = v[6] >= 360 ? 360.0 / count : v[6] / std::max(1, count - 1);
                trsf.SetRotation(gp_Ax1(P(v, 0), D(V(v, 3), "the pattern axis")),
                                 Radians(step * i));
            }
            return trsf;
        };
        // Listed features are repeated instead of the whole body, whatever the mode.
        if (!feature.refs.empty()) {
            return RepeatFeatures(shape, feature, count, placement);
        }
        if (mode != 1) {
            return shape; // the instances are bodies of their own
        }
        // The copies are all taken from the incoming shape and united with it in one boolean, not
        // one by one.
        TopTools_ListOfShape tools;
        for (int i = 1; i < count; ++i) {
            tools.Append(Moved(shape, placement(i)));
        }
        return Booleans(shape, tools, 0, deadline_, "pattern");
    }
    case FeatureType::Hollow: {
        NeedValues(feature, 1);
        // The wall thickness comes first and the remaining values name the planar faces to open;
        // with none of them Hollow makes a closed void.
        const TopTools_ListOfShape open = faces(1, v.size() - 1);
        // The offset may not break off by itself at the time bound, so it runs where it can be
        // stopped.
        return Stoppable("hollow", deadline_, [&] { return Hollow(shape, open, v[0]); });
    }
    case FeatureType::Taper: {
        NeedValues(feature, 3);
        // The values are two angles in degrees, the number of faces in the first group, and then
        // the face indices of both groups. With 3, 5, 2, 0, 1, 4 faces 0 and 1 are tapered by 3
        // degrees and face 4 by 5.
        const auto first = static_cast<size_t>(v[2]);
        const auto plane = kqmodel::detail::NamedPlane(
            state_, feature.labels.empty() ? std::string_view("XY") : feature.labels[0]);
        // The bound on `first` also keeps the unsigned subtraction for the second group's count
        // from wrapping round.
        if (!plane || first > v.size() - 3) {
            Refuse("the taper's neutral plane or faces are gone.");
        }
        // A tapered face turns about the line where it meets this plane, so the body's section
        // there keeps its size; the plane's normal is the direction the angles are measured from.
        const gp_Pln neutral(gp_Pnt(plane->origin[0], plane->origin[1], plane->origin[2]),
                             gp_Dir(plane->n[0], plane->n[1], plane->n[2]));
        BRepOffsetAPI_DraftAngle draft(shape);
        for (int side = 0; side < 2; ++side) {
            const size_t at = side == 0 ? 3 : 3 + first;
            const size_t count = side == 0 ? first : v.size() - 3 - first;
            const TopTools_ListOfShape chosen = faces(at, count);
            for (const TopoDS_Shape& face : chosen) {
                Caught([&] {
                    draft.Add(TopoDS::Face(face), neutral.Axis().Direction(), Radians(v[side]),
                              neutral);
                });
                // Asked after each face, so the refusal can name the angle that failed before the
                // build is started.
                if (!draft.AddDone()) {
                    Refuse("a face cannot be tapered by %g degrees.", v[side]);
                }
            }
        }
        return Stoppable("taper", deadline_, [&] {
            draft.Build(progress->Start());
            return Done(draft, "taper");
        });
    }
    default:
        return shape; // the feature changes no solid (a route, a mirror record)
    }
}

// The steps that make a body's solid: the base, then each feature and merged body below
// `upTo` that is switched on. The key of the solid after a step is a digest of the key
// before it and the step's own definition.

TopoDS_Shape Builder::Route(const Entity& route, bool keepClear) {
    // A pipe from the start through each point: a cylinder per leg of that point's
    // diameter, with a ball at each inner bend.
    NeedValues(route, 3);
    // The start carries diameter 0 as a filler; each later point carries the diameter of the leg
    // that ends there, and the loop over legs never reads the first.
    std::vector<std::pair<gp_Pnt, double>> points{{P(route.values, 0), 0}};
    // Each diameter after the three start coordinates pairs with one reference; references beyond
    // the diameters are the entities to keep clear of. Five values and four references mean two
    // points with diameters v[3] and v[4], and two entities to avoid.
    for (size_t i = 0; i < route.refs.size() && 3 + i < route.values.size(); ++i) {
        const Entity& through = Get(route.refs[i]);
        NeedValues(through, 3);
        points.emplace_back(P(through.values, 0), route.values[3 + i]);
    }
    TopoDS_Shape pipe;
    for (size_t i = 1; i < points.size(); ++i) {
        const gp_Vec leg(points[i - 1].first, points[i].first);
        const double radius = points[i].second / 2;
        // Has to come before the direction is made, because gp_Dir throws on a vector without
        // length.
        if (leg.Magnitude() < Precision::Confusion() || !(radius > 0)) {
            Refuse("route %lld has a leg without length or diameter.",
                   static_cast<long long>(route.number));
        }
        TopoDS_Shape piece = BRepPrimAPI_MakeCylinder(gp_Ax2(points[i - 1].first, gp_Dir(leg)),
                                                      radius, leg.Magnitude())
                                 .Shape();
        // The ball has the diameter of the leg that ends at the bend and fills the gap two
        // cylinders leave on its outer side. The last leg gets none, so the pipe ends flat.
        if (i + 1 < points.size()) {
            piece = Boolean(piece, BRepPrimAPI_MakeSphere(points[i].first, radius).Shape(), 0,
                            deadline_);
        }
        pipe = pipe.IsNull() ? piece : Boolean(pipe, piece, 0, deadline_);
    }
    // Also refuses a route without any leg, whose pipe is still null here.
    CheckValid(pipe, "route");
    // A route that is itself being avoided is asked only for its pipe. Its own list of entities is
    // not followed, so two routes that keep clear of each other do not call one another without
    // end.
    if (!keepClear) {
        return pipe;
    }
    // The entities past the points are those the pipe keeps clear of.
    Bnd_Box around;
    BRepBndLib::Add(pipe, around);
    // `points` holds the start as well, so its size less one is the number of references used as
    // points and the index of the first entity to avoid.
    for (size_t i = points.size() - 1; i < route.refs.size(); ++i) {
        const Entity& avoided = Get(route.refs[i]);
        TopoDS_Shape shape;
        if (avoided.kind == Kind::Body) {
            shape = Body(avoided.number);
        } else if (kqmodel::IsCurve(avoided.kind)) {
            shape = CurveEdges(avoided);
        } else if (avoided.kind == Kind::Point || avoided.kind == Kind::RefPoint) {
            NeedValues(avoided, 3);
            shape = BRepBuilderAPI_MakeVertex(P(avoided.values, 0)).Shape();
        } else if (avoided.kind == Kind::Feature && avoided.number != route.number &&
                   static_cast<FeatureType>(avoided.subkind) == FeatureType::Route) {
            shape = Route(avoided, false);
        } else {
            Refuse("route %lld cannot keep clear of entity %lld, a %s.",
                   static_cast<long long>(route.number), static_cast<long long>(avoided.number),
                   kqmodel::KindName(avoided.kind));
        }
        Bnd_Box box;
        BRepBndLib::Add(shape, box);
        // Boxes that do not touch already prove the two apart, which spares the exact distance
        // search.
        if (around.IsOut(box)) {
            continue;
        }
        // The smallest distance between the two shapes; anything below Open CASCADE's confusion
        // tolerance counts as touching. No further clearance is demanded.
        BRepExtrema_DistShapeShape distance(pipe, shape);
        if (!distance.IsDone() || distance.Value() < Precision::Confusion()) {
            Refuse("route %lld meets entity %lld, which it keeps clear of.",
                   static_cast<long long>(route.number), static_cast<long long>(avoided.number));
        }
        // The distance search is given no progress range, so the time bound is tested after each
        // entity instead.
        deadline_->Check();
    }
    return pipe;
}

} // namespace kqgeom::detail
