// The geometry kernel's bodies in Open CASCADE terms: the edges of a sketch's curves, the
// wires and faces of its profiles, lofts, and the base shape of each body kind.
#include "KQGeometryBuild.h"

#include "KQGeometryParts.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepGProp.hxx>
#include <BRepOffsetAPI_MakePipe.hxx>
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <Geom_Circle.hxx>
#include <Precision.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <TColStd_HArray1OfBoolean.hxx>
#include <TColgp_Array1OfVec.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax2.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"

namespace kqgeom::detail {

using kqmodel::BodyShape;
using kqmodel::Entity;
using kqmodel::Kind;

// Gives one edge for each curve kind except Rectangle, whose four sides come back as a wire, so
// callers that take any curve explore the result for edges. ProfileWire calls back into this
// method, but handles rectangles before it does, so the two don't recurse without end.
TopoDS_Shape Builder::CurveEdges(const Entity& c) {
    switch (c.kind) {
    case Kind::Line:
        NeedValues(c, 6);
        return Edge(Caught([&] { return BRepBuilderAPI_MakeEdge(P(c.values, 0), P(c.values, 3)); }),
                    c);
    case Kind::Circle: {
        NeedValues(c, 10);
        const gp_Circ circle(CurvePlane(c), c.values[9]);
        return Edge(Caught([&] { return BRepBuilderAPI_MakeEdge(circle); }), c);
    }
    case Kind::Arc: {
        NeedValues(c, 12);
        Handle(Geom_Circle) circle = new Geom_Circle(CurvePlane(c), c.values[9]);
        const double from = c.values[10];
        // The sweep may be negative, so the two ends are put in ascending order for the edge. A
        // start of 3 with a sweep of -1 gives the range 2 to 3. Passed as 3 to 2, the periodic
        // circle would yield the rest of the turn instead.
        const double to = from + c.values[11];
        return Edge(Caught([&] {
                        return BRepBuilderAPI_MakeEdge(circle, std::min(from, to),
                                                       std::max(from, to));
                    }),
                    c);
    }
    case Kind::Ellipse: {
        NeedValues(c, 11);
        gp_Ax2 plane = CurvePlane(c);
        double a = c.values[9];
        double b = c.values[10];
        // gp_Elips also rejects a major radius below the minor one. Radii of 2 along x and 5 along
        // y become 5 and 2 in a plane whose x direction is the old y, which is the same ellipse.
        // Swapping the radii without turning the plane would turn the curve by 90 degrees.
        if (a < b) {
            // Open CASCADE's ellipse has its major axis along x.
            plane = gp_Ax2(plane.Location(), plane.Direction(), plane.YDirection());
            std::swap(a, b);
        }
        const gp_Elips ellipse(plane, a, b);
        return Edge(Caught([&] { return BRepBuilderAPI_MakeEdge(ellipse); }), c);
    }
    case Kind::Rectangle:
        return ProfileWire(c);
    case Kind::BSpline:
        return BSplineEdge(c);
    case Kind::Helix:
        return HelixEdge(c);
    default:
        Refuse("entity %lld is no curve.", static_cast<long long>(c.number));
    }
}

TopoDS_Wire Builder::ProfileWire(const Entity& profile) {
    // A rectangle is stored as its four corners, 4 x 3 = 12 values, in order around the outline.
    // Close adds the side from the fourth corner back to the first.
    if (profile.kind == Kind::Rectangle) {
        NeedValues(profile, 12);
        BRepBuilderAPI_MakePolygon polygon;
        Caught([&] {
            for (size_t i = 0; i < 4; ++i) {
                polygon.Add(P(profile.values, 3 * i));
            }
            polygon.Close();
        });
        if (!polygon.IsDone()) {
            Refuse("rectangle %lld is degenerate.", static_cast<long long>(profile.number));
        }
        return polygon.Wire();
    }
    if (!kqmodel::IsClosedProfile(profile)) {
        Refuse("entity %lld is no closed profile.", static_cast<long long>(profile.number));
    }
    // A closed profile other than a rectangle is a single edge that closes on itself, so the cast
    // to an edge holds and one edge is enough for the wire.
    const TopoDS_Shape edge = CurveEdges(profile);
    BRepBuilderAPI_MakeWire wire =
        Caught([&] { return BRepBuilderAPI_MakeWire(TopoDS::Edge(edge)); });
    if (!wire.IsDone()) {
        Refuse("profile %lld makes no wire.", static_cast<long long>(profile.number));
    }
    return wire.Wire();
}

// The faces the profiles refs[firstProfile...] of a body bound: a profile inside another
// is a hole in it, one inside a hole a face again, and so on. Profiles that touch or
// cross are refused.
TopoDS_Shape Builder::ProfileFaces(const Entity& body, size_t firstProfile, const Entity& sketch) {
    // One closed outline. `parent` is the index of the loop directly around it, -1 when there is
    // none, and `depth` counts the loops around it: even depths bound material, odd ones are
    // holes. The indices refer to the list after sorting, so it must not be reordered once parents
    // are set.
    struct Loop {
        TopoDS_Wire wire;
        TopoDS_Face face;
        double area = 0;
        int parent = -1;
        int depth = 0;
        Bnd_Box box;
    };
    std::vector<TopoDS_Wire> wires;
    // Lines, arcs and open B-splines are joined end to end into closed wires.
    Handle(TopTools_HSequenceOfShape) loose = new TopTools_HSequenceOfShape;
    for (size_t i = firstProfile; i < body.refs.size(); ++i) {
        const Entity& profile = Get(body.refs[i]);
        // A body's refs can also name entities outside the sketch, such as the path curves of a
        // sweep. Those are passed over here, and Base picks them up with the opposite test.
        if (profile.owner != sketch.number) {
            continue;
        }
        if (kqmodel::IsLoopCurve(profile)) {
            loose->Append(CurveEdges(profile));
        } else {
            wires.push_back(ProfileWire(profile));
        }
    }
    // Checked before the joining, so an oversized sketch is refused without starting that work.
    // Exactly 4096 curves still pass.
    if (loose->Length() > 4096) {
        Refuse("the profiles of sketch %lld have more than 4096 curves.",
               static_cast<long long>(sketch.number));
    }
    // Each curve was built as an edge of its own and shares no vertex with its neighbours, so ends
    // are matched by distance (Standard_False), not by common vertices.
    if (!loose->IsEmpty()) {
        Handle(TopTools_HSequenceOfShape) joined;
        Caught([&] {
            ShapeAnalysis_FreeBounds::ConnectEdgesToWires(loose, 10 * kqmodel::kJoinTolerance,
                                                          Standard_False, joined);
        });
        for (int i = 1; !joined.IsNull() && i <= joined->Length(); ++i) {
            const TopoDS_Wire& wire = TopoDS::Wire(joined->Value(i));
            // The joining also returns chains that stay open. One open chain refuses the whole
            // body, as it bounds no face.
            if (!BRep_Tool::IsClosed(wire)) {
                Refuse("the curves of sketch %lld close no loop.",
                       static_cast<long long>(sketch.number));
            }
            wires.push_back(wire);
        }
    }
    std::vector<Loop> loops;
    for (const TopoDS_Wire& wire : wires) {
        Loop loop;
        loop.wire = wire;
        // Standard_True accepts only flat wires, so a profile that leaves its plane fails here and
        // doesn't get a curved face.
        BRepBuilderAPI_MakeFace face =
            Caught([&] { return BRepBuilderAPI_MakeFace(loop.wire, Standard_True); });
        if (!face.IsDone()) {
            Refuse("a profile of sketch %lld is not a flat closed curve.",
                   static_cast<long long>(sketch.number));
        }
        loop.face = face.Face();
        Caught([&] { BRepBndLib::Add(loop.wire, loop.box); });
        // The margin keeps profiles that merely touch from being sorted out by the box test below,
        // so they still reach the exact distance check.
        loop.box.Enlarge(10 * Precision::Confusion());
        CheckValid(loop.face, "profile face");
        GProp_GProps properties;
        Caught([&] { BRepGProp::SurfaceProperties(loop.face, properties); });
        // The sign of the measured area depends on the face's orientation, while the sorting needs
        // the plain size.
        loop.area = std::fabs(properties.Mass());
        loops.push_back(loop);
    }
    if (loops.empty()) {
        Refuse("body %lld has no profile.", static_cast<long long>(body.number));
    }
    // Every pair of loops may need a distance calculation: 256 loops make up to 256 x 255 / 2 =
    // 32640 pairs.
    if (loops.size() > 256) {
        Refuse("body %lld has more than 256 profiles.", static_cast<long long>(body.number));
    }
    // Largest first, so a loop's parent stands before it and already has its final depth when the
    // loop is reached. Loops of equal area keep the order of the body's references.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const Loop& a, const Loop& b) { return a.area > b.area; });
    for (size_t i = 0; i < loops.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (loops[i].box.IsOut(loops[j].box)) {
                continue; // far apart
            }
            // This check has to come before the nesting test. Once the outlines are known to keep
            // apart, a loop lies wholly inside or wholly outside another, and a single point of it
            // decides which.
            BRepExtrema_DistShapeShape distance =
                Caught([&] { return BRepExtrema_DistShapeShape(loops[i].wire, loops[j].wire); });
            if (!distance.IsDone() || distance.Value() < Precision::Confusion()) {
                Refuse("profiles of sketch %lld touch or cross.",
                       static_cast<long long>(sketch.number));
            }
        }
        // The smallest larger loop that holds this one is its parent.
        for (size_t j = i; j-- > 0;) {
            if (loops[i].box.IsOut(loops[j].box)) {
                continue;
            }
            const gp_Pnt first = FirstPoint(loops[i].wire);
            BRepClass_FaceClassifier inside = Caught([&] {
                return BRepClass_FaceClassifier(loops[j].face, first, Precision::Confusion());
            });
            if (inside.State() == TopAbs_IN) {
                loops[i].parent = static_cast<int>(j);
                loops[i].depth = loops[j].depth + 1;
                break;
            }
        }
    }
    BRep_Builder builder;
    TopoDS_Compound faces;
    builder.MakeCompound(faces);
    int count = 0;
    for (size_t i = 0; i < loops.size(); ++i) {
        // Loops at odd depth are holes and yield no face of their own; they're cut from their
        // parent below. With nested areas of 100, 25 and 4, the result is a ring of 100 less 25
        // and a separate face of 4.
        if (loops[i].depth % 2 != 0) {
            continue;
        }
        TopoDS_Shape face = loops[i].face;
        // Only direct children are cut. A loop two levels down is material again and must survive
        // as its own face. Children sort behind their parent, so the search can start at i + 1.
        for (size_t j = i + 1; j < loops.size(); ++j) {
            if (loops[j].parent == static_cast<int>(i)) {
                BRepAlgoAPI_Cut hole = Caught([&] { return BRepAlgoAPI_Cut(face, loops[j].face); });
                face = Done(hole, "profile with a hole");
            }
        }
        // A cut returns a compound, so its faces are taken out one by one. That keeps the result
        // flat and makes `count` the number of faces.
        for (TopExp_Explorer it(face, TopAbs_FACE); it.More(); it.Next()) {
            builder.Add(faces, it.Current());
            ++count;
        }
    }
    // A lone face is returned bare, so that extruding or revolving it gives a solid and not a
    // compound around one.
    if (count == 1) {
        TopExp_Explorer it(faces, TopAbs_FACE);
        return it.Current();
    }
    return faces;
}

// A loft through the first closed profile of each sketch, in order. With no guide curve and
// start directions along the way from one section to the next (or none), Open CASCADE's
// loft through the sections; otherwise the sections are swept along a spine: the guide
// curve, or a curve through the sections' centres that leaves each in its direction.
TopoDS_Shape Builder::Loft(const Entity& body) {
    std::vector<TopoDS_Wire> wires;
    std::vector<gp_Pnt> centres;
    std::vector<const Entity*> guides;
    // The plane of the section before this one. Only neighbours are compared, so the first and
    // third sections may share a plane when the second lies elsewhere.
    std::optional<gp_Pln> previous;
    for (int64_t ref : body.refs) {
        const Entity& sketch = Get(ref);
        if (sketch.kind != Kind::Sketch) {
            guides.push_back(&sketch);
            continue;
        }
        for (int64_t child : Children(sketch.number)) {
            const Entity& profile = Get(child);
            if (!kqmodel::IsClosedProfile(profile)) {
                continue;
            }
            const TopoDS_Wire wire = ProfileWire(profile);
            // Open CASCADE's loft between sections of one plane has no volume, and between
            // one section and itself it fails outright.
            const std::optional<gp_Pln> plane = PlaneOf(wire);
            // The wire isn't stored yet, so wires.size() is the number of the previous section,
            // counted from 1. With one section stored, the message names 1 and 2.
            if (plane && previous && SamePlane(*plane, *previous)) {
                Refuse("loft sections %d and %d lie in one plane.", static_cast<int>(wires.size()),
                       static_cast<int>(wires.size()) + 1);
            }
            previous = plane;
            BRepBuilderAPI_MakeFace face =
                Caught([&] { return BRepBuilderAPI_MakeFace(wire, Standard_True); });
            if (!face.IsDone()) {
                Refuse("a loft section of sketch %lld is not flat.",
                       static_cast<long long>(sketch.number));
            }
            GProp_GProps properties;
            Caught([&] { BRepGProp::SurfaceProperties(face.Face(), properties); });
            wires.push_back(wire);
            centres.push_back(properties.CentreOfMass());
            break;
        }
    }
    // Sections are counted by the profiles found, not by the references: a sketch without a closed
    // profile adds nothing. The code below relies on at least two, as the last section looks back
    // to the one before it.
    if (wires.size() < 2) {
        Refuse("a loft needs two profiles.");
    }
    if (guides.size() > 1) {
        Refuse("a loft follows one guide curve, not %d.", static_cast<int>(guides.size()));
    }
    // The start direction of each section (none: zero), and whether each runs along the
    // way to the next section (from the one before, for the last).
    const size_t count = wires.size();
    std::vector<gp_Vec> directions(count);
    bool straight = guides.empty();
    for (size_t i = 0; i < count; ++i) {
        // Section i has its direction at values 3i to 3i + 2, so the second section needs six
        // values in the list. Sections beyond the end of the list keep the zero vector, which
        // means no direction.
        if (3 * i + 2 < body.values.size()) {
            directions[i] = V(body.values, 3 * i);
        }
        const gp_Vec way =
            i + 1 < count ? gp_Vec(centres[i], centres[i + 1]) : gp_Vec(centres[i - 1], centres[i]);
        // IsParallel also accepts opposite vectors, hence the test of the dot product. For a way
        // of (0, 0, 10), the direction (0, 0, 5) stays straight, while (0, 0, -5) gives -50 and
        // needs a spine. The length of the way is tested first because a null vector has no angle.
        if (directions[i].Magnitude() > Precision::Confusion() &&
            (way.Magnitude() < Precision::Confusion() || !directions[i].IsParallel(way, 1e-9) ||
             directions[i].Dot(way) < 0)) {
            straight = false;
        }
    }
    if (straight) {
        // Standard_True asks for a closed solid with end caps, Standard_False for smooth surfaces
        // through the sections, not ruled ones between each pair.
        BRepOffsetAPI_ThruSections loft(Standard_True, Standard_False);
        for (const TopoDS_Wire& wire : wires) {
            loft.AddWire(wire);
        }
        // Turns off Open CASCADE's reworking of the sections to matching edge counts and start
        // points, so the wires go in with the edges they have.
        loft.CheckCompatibility(Standard_False);
        const Message_ProgressRange range = deadline_->Start();
        Caught([&] { loft.Build(range); });
        return Done(loft, "loft");
    }
    TopoDS_Wire spine;
    // A guide curve takes precedence: the start directions are read only in the other branch and
    // have no effect here. A reference that is neither a sketch nor a curve is refused by
    // CurveEdges.
    if (!guides.empty()) {
        BRepBuilderAPI_MakeWire path;
        for (TopExp_Explorer it(CurveEdges(*guides[0]), TopAbs_EDGE); it.More(); it.Next()) {
            Caught([&] { path.Add(TopoDS::Edge(it.Current())); });
        }
        if (!path.IsDone()) {
            Refuse("the loft's guide curve %lld makes no path.",
                   static_cast<long long>(guides[0]->number));
        }
        spine = path.Wire();
        // The spine runs from the first section to the last.
        TopoDS_Vertex first;
        TopoDS_Vertex last;
        TopExp::Vertices(spine, first, last);
        // Only the distance to the first section's centre counts. If the guide's ends are 8 and 1
        // away from it, the wire is reversed; at equal distances it stays as it is.
        if (!first.IsNull() && !last.IsNull() &&
            BRep_Tool::Pnt(first).Distance(centres.front()) >
                BRep_Tool::Pnt(last).Distance(centres.front())) {
            spine = TopoDS::Wire(spine.Reversed());
        }
    } else {
        Handle(TColgp_HArray1OfPnt) points = new TColgp_HArray1OfPnt(1, static_cast<int>(count));
        TColgp_Array1OfVec tangents(1, static_cast<int>(count));
        Handle(TColStd_HArray1OfBoolean) given =
            new TColStd_HArray1OfBoolean(1, static_cast<int>(count));
        for (size_t i = 0; i < count; ++i) {
            const int at = static_cast<int>(i) + 1;
            points->SetValue(at, centres[i]);
            const bool has = directions[i].Magnitude() > Precision::Confusion();
            // The vector (0, 0, 1) only fills the slot: its flag in `given` is false, so the
            // interpolation chooses that tangent itself. Given directions are normalized, so their
            // length doesn't shape the spine.
            tangents.SetValue(at, has ? directions[i].Normalized() : gp_Vec(0, 0, 1));
            given->SetValue(at, has);
        }
        GeomAPI_Interpolate interpolate(points, Standard_False, Precision::Confusion());
        interpolate.Load(tangents, given);
        Caught([&] { interpolate.Perform(); });
        if (!interpolate.IsDone()) {
            Refuse("no curve leaves the loft's sections in their start directions.");
        }
        spine = Caught([&] {
            return BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(interpolate.Curve()).Edge())
                .Wire();
        });
    }
    return Stoppable("loft", deadline_, [&] {
        BRepOffsetAPI_MakePipeShell shell(spine);
        for (const TopoDS_Wire& wire : wires) {
            // The two flags leave each section where it was drawn, neither moved to touch the
            // spine nor turned square to it.
            shell.Add(wire, Standard_False, Standard_False);
        }
        shell.Build(deadline_->Start());
        // Build makes only the skin along the spine; MakeSolid then caps the ends. It may be
        // called only after a successful build, so the order of the two tests matters.
        if (!shell.IsDone() || !shell.MakeSolid()) {
            Refuse("the loft cannot follow its %s.",
                   guides.empty() ? "start directions" : "guide curve");
        }
        TopoDS_Shape solid = shell.Shape();
        if (Volume(solid) < 0) {
            solid.Reverse(); // inside out when the sections face against the spine
        }
        return solid;
    });
}

// Builds a body's shape before any of its features; Body calls it when no step is cached, then
// checks and stores the result. Pattern instances and mirrors call Body again for their source,
// and Body's record of what is being made stops bodies that refer to each other.
TopoDS_Shape Builder::Base(const Entity& body) {
    const auto& v = body.values;
    switch (static_cast<BodyShape>(body.subkind)) {
    case BodyShape::Box: {
        NeedValues(body, 12);
        const gp_Pnt corner = P(v, 0);
        gp_Vec e[3];
        for (int i = 0; i < 3; ++i) {
            e[i] = V(v, 3 + 3 * static_cast<size_t>(i)); // the edges from the corner
        }
        // The signed volume of the box; its sign tells the handedness of the edges. Edges (2, 0,
        // 0), (0, 3, 0), (0, 0, 4) give 24, and exchanging the first two gives -24.
        const double tripleProduct = e[0].Dot(e[1].Crossed(e[2]));
        if (std::fabs(tripleProduct) < Precision::Confusion()) {
            Refuse("the box's edges span no volume.");
        }
        // Scaling by the edge lengths makes this a test of the angle alone, the same for tiny and
        // huge boxes.
        const bool square =
            std::fabs(e[0].Dot(e[1])) < 1e-9 * e[0].Magnitude() * e[1].Magnitude() &&
            std::fabs(e[0].Dot(e[2])) < 1e-9 * e[0].Magnitude() * e[2].Magnitude() &&
            std::fabs(e[1].Dot(e[2])) < 1e-9 * e[1].Magnitude() * e[2].Magnitude();
        if (square) {
            // Right-handed axes along the three edges.
            const int a = tripleProduct > 0 ? 0 : 1;
            const int b = tripleProduct > 0 ? 1 : 0;
            const gp_Ax2 axes(corner, D(e[2], "a box edge"), D(e[a], "a box edge"));
            return Caught([&] {
                return BRepPrimAPI_MakeBox(axes, e[a].Magnitude(), e[b].Magnitude(),
                                           e[2].Magnitude())
                    .Shape();
            });
        }
        // A parallelepiped: the parallelogram of two edges swept along the third.
        BRepBuilderAPI_MakePolygon polygon(corner, corner.Translated(e[0]),
                                           corner.Translated(e[0] + e[1]), corner.Translated(e[1]),
                                           Standard_True);
        // Corners closer than the modeling tolerance give no wire, or no face, to sweep.
        if (!polygon.IsDone()) {
            Refuse("the box's base has corners that coincide.");
        }
        BRepBuilderAPI_MakeFace face =
            Caught([&] { return BRepBuilderAPI_MakeFace(polygon.Wire(), Standard_True); });
        if (!face.IsDone()) {
            Refuse("the box's base makes no face.");
        }
        BRepPrimAPI_MakePrism prism =
            Caught([&] { return BRepPrimAPI_MakePrism(face.Face(), e[2]); });
        return Done(prism, "box");
    }
    case BodyShape::Sphere:
        NeedValues(body, 4);
        return Caught([&] { return BRepPrimAPI_MakeSphere(P(v, 0), v[3]).Shape(); });
    case BodyShape::Cylinder: {
        NeedValues(body, 8);
        const gp_Ax2 axis(P(v, 0), D(V(v, 3), "the cylinder axis"));
        // Written as a negated "greater than" so that NaN is refused too, along with zero and
        // negative sizes.
        if (!(v[6] > Precision::Confusion()) || !(v[7] > Precision::Confusion())) {
            Refuse("a cylinder needs a radius and a height.");
        }
        return Caught([&] { return BRepPrimAPI_MakeCylinder(axis, v[6], v[7]).Shape(); });
    }
    case BodyShape::Extrusion: {
        NeedValues(body, 15);
        const Entity& sketch = Get(body.refs.at(0));
        NeedValues(sketch, 3);
        // The profiles move with the extrusion's start (its own origin against the sketch's).
        const gp_Vec start(P(sketch.values, 0), P(v, 0));
        // The faces are built at the sketch's own position and moved afterwards. With the sketch's
        // origin at (0, 0, 0) and the extrusion's at (0, 0, 5), they shift by 5 along z before
        // being extruded.
        TopoDS_Shape faces = ProfileFaces(body, 1, sketch);
        if (start.Magnitude() > Precision::Confusion()) {
            gp_Trsf shift;
            shift.SetTranslation(start);
            faces = Moved(faces, shift);
        }
        const gp_Vec along = V(v, 12);
        if (along.Magnitude() < Precision::Confusion()) {
            Refuse("an extrusion without length is refused.");
        }
        BRepPrimAPI_MakePrism prism = Caught([&] { return BRepPrimAPI_MakePrism(faces, along); });
        return Done(prism, "extrusion");
    }
    case BodyShape::Revolution: {
        NeedValues(body, 7);
        const Entity& sketch = Get(body.refs.at(0));
        const TopoDS_Shape faces = ProfileFaces(body, 1, sketch);
        const gp_Ax1 axis(P(v, 0), D(V(v, 3), "the spin axis"));
        // The angle is in degrees and capped at one full turn, so 400 becomes 360.
        const double angle = Radians(std::min(v[6], 360.0));
        BRepPrimAPI_MakeRevol revolution =
            Caught([&] { return BRepPrimAPI_MakeRevol(faces, axis, angle); });
        return Done(revolution, "revolution");
    }
    case BodyShape::Sweep: {
        const Entity& sketch = Get(body.refs.at(0));
        const TopoDS_Shape faces = ProfileFaces(body, 1, sketch);
        BRepBuilderAPI_MakeWire path;
        for (size_t i = 1; i < body.refs.size(); ++i) {
            const Entity& curve = Get(body.refs[i]);
            // The sketch's own curves are the profile, already used by ProfileFaces; the rest form
            // the path. They must be listed so that each connects to the wire built so far.
            if (curve.owner == sketch.number) {
                continue;
            }
            const TopoDS_Shape edges = CurveEdges(curve);
            for (TopExp_Explorer it(edges, TopAbs_EDGE); it.More(); it.Next()) {
                Caught([&] { path.Add(TopoDS::Edge(it.Current())); });
                if (!path.IsDone()) {
                    Refuse("the sweep's path curves do not join end to end.");
                }
            }
        }
        // Reached with an unfinished wire when the references hold no curve outside the sketch.
        if (!path.IsDone()) {
            Refuse("the sweep has no path.");
        }
        const TopoDS_Wire spine = path.Wire();
        return Stoppable("sweep", deadline_, [&] {
            BRepOffsetAPI_MakePipe pipe(spine, faces);
            return Done(pipe, "sweep");
        });
    }
    case BodyShape::Loft:
        return Loft(body);
    case BodyShape::PatternInstance: {
        if (body.refs.size() < 2) {
            Refuse("pattern instance %lld has no seed.", static_cast<long long>(body.number));
        }
        // The second reference limits the seed to its steps with lower numbers. With references 10
        // and 25, body 10 is copied as its steps numbered below 25 leave it.
        return Moved(Body(body.refs[0], body.refs[1]), InstancePlacement(body));
    }
    case BodyShape::Mirror: {
        NeedValues(body, 6);
        if (body.refs.empty()) {
            Refuse("mirror %lld has no source.", static_cast<long long>(body.number));
        }
        // Given a gp_Ax2, SetMirror reflects through the plane at that point with that normal.
        // Given a gp_Ax1, it would make a half turn about the axis instead.
        gp_Trsf mirror;
        mirror.SetMirror(gp_Ax2(P(v, 0), D(V(v, 3), "the mirror plane's normal")));
        // The source as it was when mirrored: a later boolean may take the mirror as a tool.
        return Moved(Body(body.refs[0], body.number), mirror);
    }
    case BodyShape::Imported:
        if (body.labels.empty()) {
            Refuse("imported body %lld has no shape.", static_cast<long long>(body.number));
        }
        return FromBrepText(body.labels[0]);
    }
    // Each known kind returns or refuses inside the switch, so only a subkind outside the
    // enumeration's handled values gets here.
    Refuse("body %lld is of unknown kind %d.", static_cast<long long>(body.number), body.subkind);
}

// Walls of the thickness inward from the solid's faces, the `open` faces left open; with
// none the walls enclose the solid's core, offset inward, as a void.

} // namespace kqgeom::detail
