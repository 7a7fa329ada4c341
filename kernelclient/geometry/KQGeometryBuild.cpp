// The geometry kernel's solids: each body kind and each feature in Open CASCADE terms,
// built step by step through the step cache.
#include "KQGeometryBuild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepLib_FindSurface.hxx>
#include <BRepOffsetAPI_DraftAngle.hxx>
#include <BRepOffsetAPI_MakeOffsetShape.hxx>
#include <BRepOffsetAPI_MakePipe.hxx>
#include <BRepOffsetAPI_MakePipeShell.hxx>
#include <BRepOffsetAPI_MakeThickSolid.hxx>
#include <BRepOffsetAPI_ThruSections.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakePrism.hxx>
#include <BRepPrimAPI_MakeRevol.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <BinTools.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Line.hxx>
#include <GeomAPI_Interpolate.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_Circle.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_Plane.hxx>
#include <Precision.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_HArray1OfBoolean.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array1OfVec.hxx>
#include <TColgp_HArray1OfPnt.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Vertex.hxx>
#include <gp_Ax2.hxx>
#include <gp_Ax3.hxx>
#include <gp_Circ.hxx>
#include <gp_Elips.hxx>
#include <gp_Pln.hxx>
#include <gp_Trsf.hxx>

#include "KQGeometryKernel.h"
#include "KQKernelModelInternal.h"
#include "platform/KQChildProcess.h"

namespace kqgeom::detail {

using kqmodel::BodyShape;
using kqmodel::Entity;
using kqmodel::FeatureType;
using kqmodel::Kind;

namespace {

gp_Pnt P(const std::vector<double>& v, size_t at) {
    return gp_Pnt(v[at], v[at + 1], v[at + 2]);
}
gp_Vec V(const std::vector<double>& v, size_t at) {
    return gp_Vec(v[at], v[at + 1], v[at + 2]);
}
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
}

// The plane of a circle, arc or ellipse: centre, normal u x v, x axis u.
gp_Ax2 CurvePlane(const Entity& curve) {
    const gp_Vec u = V(curve.values, 3);
    const gp_Vec v = V(curve.values, 6);
    return gp_Ax2(P(curve.values, 0), D(u.Crossed(v), "the curve's plane"), D(u, "the u axis"));
}

TopoDS_Edge Edge(BRepBuilderAPI_MakeEdge&& maker, const Entity& curve) {
    if (!maker.IsDone()) {
        Refuse("%s %lld gives no edge (zero length or degenerate).", kqmodel::KindName(curve.kind),
               static_cast<long long>(curve.number));
    }
    return maker.Edge();
}

TopoDS_Edge BSplineEdge(const Entity& curve) {
    std::vector<gp_Pnt> poles;
    for (size_t i = 0; i + 2 < curve.values.size(); i += 3) {
        poles.push_back(P(curve.values, i));
    }
    if ((curve.flags & kqmodel::kClosed) != 0 && !poles.empty()) {
        poles.push_back(poles.front()); // as the model evaluates it
    }
    const int degree = curve.subkind;
    const int count = static_cast<int>(poles.size());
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
    TColStd_Array1OfReal knotValues(1, knots);
    TColStd_Array1OfInteger multiplicities(1, knots);
    for (int i = 1; i <= knots; ++i) {
        knotValues.SetValue(i, static_cast<double>(i - 1) / (knots - 1));
        multiplicities.SetValue(i, i == 1 || i == knots ? degree + 1 : 1);
    }
    Handle(Geom_BSplineCurve) spline =
        new Geom_BSplineCurve(array, knotValues, multiplicities, degree);
    return Edge(BRepBuilderAPI_MakeEdge(spline), curve);
}

TopoDS_Edge HelixEdge(const Entity& helix) {
    NeedValues(helix, 12);
    const auto& v = helix.values;
    const double radius = v[9];
    const double pitch = v[10];
    const double turns = v[11];
    if (!(radius > Precision::Confusion()) || !(turns > 0)) {
        Refuse("helix %lld has no radius or no turns.", static_cast<long long>(helix.number));
    }
    const gp_Ax3 frame(P(v, 0), D(V(v, 3), "the helix axis"), D(V(v, 6), "the helix u axis"));
    Handle(Geom_CylindricalSurface) surface = new Geom_CylindricalSurface(frame, radius);
    // On the cylinder, u is the angle and v the height: the helix is a line there.
    const double turn = (helix.flags & kqmodel::kClockwise) != 0 ? -2 * M_PI : 2 * M_PI;
    const gp_Dir2d direction(turn, pitch);
    Handle(Geom2d_Line) line = new Geom2d_Line(gp_Pnt2d(0, 0), direction);
    const double length = turns * std::hypot(2 * M_PI, pitch);
    TopoDS_Edge edge = Edge(BRepBuilderAPI_MakeEdge(line, surface, 0, length), helix);
    BRepLib::BuildCurves3d(edge);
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
    if (v.size() >= 7) {
        trsf.SetRotation(gp_Ax1(P(v, 0), D(V(v, 3), "the pattern axis")), v[6]);
    } else if (v.size() >= 3) {
        trsf.SetTranslation(V(v, 0));
    }
    return trsf;
}

TopoDS_Shape Moved(const TopoDS_Shape& shape, const gp_Trsf& trsf) {
    BRepBuilderAPI_Transform transform(shape, trsf, true);
    if (!transform.IsDone()) {
        Refuse("a shape could not be moved.");
    }
    return transform.Shape();
}

template <typename Algorithm> TopoDS_Shape Done(Algorithm& algorithm, const char* what) {
    if (!algorithm.IsDone()) {
        Refuse("Open CASCADE could not make the %s.", what);
    }
    return algorithm.Shape();
}

// A union (0) or subtraction (1) of every tool at once.
TopoDS_Shape Booleans(const TopoDS_Shape& target, const TopTools_ListOfShape& tools, int operation,
                      const Handle(Deadline) & deadline, const char* what) {
    TopTools_ListOfShape arguments;
    arguments.Append(target);
    const auto run = [&](BRepAlgoAPI_BooleanOperation& boolean) {
        boolean.SetArguments(arguments);
        boolean.SetTools(tools);
        boolean.Build(deadline->Start());
        return Done(boolean, what);
    };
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
    const auto range = deadline->Start();
    if (operation == 0) {
        BRepAlgoAPI_Fuse fuse(target, tool, range);
        result = Done(fuse, "union");
    } else if (operation == 1) {
        BRepAlgoAPI_Cut cut(target, tool, range);
        result = Done(cut, "subtraction");
    } else {
        BRepAlgoAPI_Common common(target, tool, range);
        result = Done(common, "intersection");
    }
    return result;
}

std::optional<gp_Pln> PlaneOf(const TopoDS_Wire& wire) {
    BRepLib_FindSurface find(wire, Precision::Confusion(), Standard_True);
    const Handle(Geom_Plane) plane =
        find.Found() ? Handle(Geom_Plane)::DownCast(find.Surface()) : Handle(Geom_Plane)();
    if (plane.IsNull()) {
        return std::nullopt;
    }
    return plane->Pln();
}

bool SamePlane(const gp_Pln& a, const gp_Pln& b) {
    return a.Axis().Direction().IsParallel(b.Axis().Direction(), Precision::Angular()) &&
           a.Distance(b.Location()) < Precision::Confusion();
}

// Makes a shape with an algorithm of Open CASCADE that does not break off when the time
// bound passes (offsets, drafts, pipes): in a child process that is given up at the bound.
// The shape comes back in Open CASCADE's binary form, refusals as their text.
TopoDS_Shape Stoppable(const char* what, const Handle(Deadline) & deadline,
                       const std::function<TopoDS_Shape()>& make) {
    if (deadline->Remaining() <= 0) {
        deadline->GiveUp();
    }
    std::string output;
    const auto outcome = kqplatform::RunInChildProcess(
        [&] {
            try {
                OCC_CATCH_SIGNALS
                const TopoDS_Shape shape = make();
                std::ostringstream out;
                BinTools::Write(shape, out, Standard_False, Standard_False,
                                BinTools_FormatVersion_CURRENT);
                return "S" + std::move(out).str();
            } catch (const Refusal& refusal) {
                return "R" + std::string(refusal.what());
            } catch (const Standard_Failure& failure) {
                char text[400];
                std::snprintf(text, sizeof text, "Open CASCADE refused the %s: %s (%s).", what,
                              failure.GetMessageString(), failure.DynamicType()->Name());
                return "R" + std::string(text);
            } catch (...) {
                return "R" + std::string("the ") + what + " failed with an unknown exception.";
            }
        },
        deadline->Remaining(), output);
    if (outcome == kqplatform::ChildOutcome::TimedOut) {
        deadline->GiveUp();
    }
    if (outcome != kqplatform::ChildOutcome::Finished || output.empty()) {
        Refuse("the %s could not be made: its worker ended without an answer.", what);
    }
    if (output[0] == 'R') {
        throw Refusal(output.substr(1));
    }
    std::istringstream in(output.substr(1));
    TopoDS_Shape shape;
    BinTools::Read(shape, in);
    if (shape.IsNull()) {
        Refuse("the %s came back empty.", what);
    }
    return shape;
}

gp_Pnt FirstPoint(const TopoDS_Shape& wire) {
    TopExp_Explorer it(wire, TopAbs_VERTEX);
    if (!it.More()) {
        Refuse("a profile has no vertex.");
    }
    return BRep_Tool::Pnt(TopoDS::Vertex(it.Current()));
}

} // namespace

Builder::Builder(const kqmodel::ModelState& state, ShapeCache& cache,
                 const Handle(Deadline) & deadline)
    : state_(state), cache_(cache), deadline_(deadline) {
    for (const auto& [number, entity] : state.entities) {
        children_[entity.owner].push_back(number);
    }
}

const Entity& Builder::Get(int64_t number) const {
    const auto found = state_.entities.find(number);
    if (found == state_.entities.end()) {
        Refuse("entity %lld does not exist.", static_cast<long long>(number));
    }
    return found->second;
}

const std::vector<int64_t>& Builder::Children(int64_t owner) const {
    static const std::vector<int64_t> none;
    const auto found = children_.find(owner);
    return found != children_.end() ? found->second : none;
}

namespace {

// Two independent 64-bit hashes of a definition (FNV-1a and the library's): 16 bytes
// whatever the model's size, so the cache and the pass over the model stay small.
std::string Digest(const std::string& definition) {
    uint64_t fnv = 1469598103934665603ull;
    for (unsigned char c : definition) {
        fnv = (fnv ^ c) * 1099511628211ull;
    }
    const uint64_t digest[2] = {fnv, static_cast<uint64_t>(std::hash<std::string>{}(definition))};
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

} // namespace

// The definition of an entity as a digest of its own values and the digests of every
// entity it refers to or owns, through any number of steps (names and edge counts left
// out).
std::string Builder::Key(int64_t number, int depth) {
    if (const auto found = keys_.find(number); found != keys_.end()) {
        return found->second;
    }
    if (depth > 64) {
        Refuse("entity %lld is nested too deeply.", static_cast<long long>(number));
    }
    if (!visiting_.insert(number).second) {
        return "^" + std::to_string(number); // a reference back to an entity on the way
    }
    std::string key = Digest(Definition(Get(number), true, depth));
    visiting_.erase(number);
    keys_[number] = key;
    return key;
}

// An entity's own values and the keys of what it refers to and, `withChildren`, of what
// it owns, as text.
std::string Builder::Definition(const Entity& e, bool withChildren, int depth) {
    std::string text;
    auto put = [&text](const void* data, size_t size) {
        text.append(static_cast<const char*>(data), size);
    };
    const int32_t head[3] = {static_cast<int32_t>(e.kind), e.subkind,
                             static_cast<int32_t>(e.flags)};
    put(head, sizeof head);
    put(e.values.data(), e.values.size() * sizeof(double));
    text += '|';
    for (const std::string& label : e.labels) {
        text += label;
        text += '|';
    }
    text += '(';
    for (int64_t ref : e.refs) {
        if (ref != e.number) {
            text += Key(ref, depth + 1);
        }
        text += ',';
    }
    text += ')';
    if (withChildren) {
        text += '[';
        for (int64_t child : Children(e.number)) {
            text += Key(child, depth + 1);
            text += ',';
        }
        text += ']';
    }
    return text;
}

TopoDS_Shape Builder::CurveEdges(const Entity& c) {
    switch (c.kind) {
    case Kind::Line:
        NeedValues(c, 6);
        return Edge(BRepBuilderAPI_MakeEdge(P(c.values, 0), P(c.values, 3)), c);
    case Kind::Circle:
        NeedValues(c, 10);
        return Edge(BRepBuilderAPI_MakeEdge(gp_Circ(CurvePlane(c), c.values[9])), c);
    case Kind::Arc: {
        NeedValues(c, 12);
        Handle(Geom_Circle) circle = new Geom_Circle(CurvePlane(c), c.values[9]);
        const double from = c.values[10];
        const double to = from + c.values[11];
        return Edge(BRepBuilderAPI_MakeEdge(circle, std::min(from, to), std::max(from, to)), c);
    }
    case Kind::Ellipse: {
        NeedValues(c, 11);
        gp_Ax2 plane = CurvePlane(c);
        double a = c.values[9];
        double b = c.values[10];
        if (a < b) {
            // Open CASCADE's ellipse has its major axis along x.
            plane = gp_Ax2(plane.Location(), plane.Direction(), plane.YDirection());
            std::swap(a, b);
        }
        return Edge(BRepBuilderAPI_MakeEdge(gp_Elips(plane, a, b)), c);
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
    if (profile.kind == Kind::Rectangle) {
        NeedValues(profile, 12);
        BRepBuilderAPI_MakePolygon polygon;
        for (size_t i = 0; i < 4; ++i) {
            polygon.Add(P(profile.values, 3 * i));
        }
        polygon.Close();
        if (!polygon.IsDone()) {
            Refuse("rectangle %lld is degenerate.", static_cast<long long>(profile.number));
        }
        return polygon.Wire();
    }
    if (!kqmodel::IsClosedProfile(profile)) {
        Refuse("entity %lld is no closed profile.", static_cast<long long>(profile.number));
    }
    BRepBuilderAPI_MakeWire wire(TopoDS::Edge(CurveEdges(profile)));
    if (!wire.IsDone()) {
        Refuse("profile %lld makes no wire.", static_cast<long long>(profile.number));
    }
    return wire.Wire();
}

// The faces the profiles refs[firstProfile...] of a body bound: a profile inside another
// is a hole in it, one inside a hole a face again, and so on. Profiles that touch or
// cross are refused.
TopoDS_Shape Builder::ProfileFaces(const Entity& body, size_t firstProfile, const Entity& sketch) {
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
        if (profile.owner != sketch.number) {
            continue;
        }
        if (kqmodel::IsLoopCurve(profile)) {
            loose->Append(CurveEdges(profile));
        } else {
            wires.push_back(ProfileWire(profile));
        }
    }
    if (loose->Length() > 4096) {
        Refuse("the profiles of sketch %lld have more than 4096 curves.",
               static_cast<long long>(sketch.number));
    }
    if (!loose->IsEmpty()) {
        Handle(TopTools_HSequenceOfShape) joined;
        ShapeAnalysis_FreeBounds::ConnectEdgesToWires(loose, 10 * kqmodel::kJoinTolerance,
                                                      Standard_False, joined);
        for (int i = 1; !joined.IsNull() && i <= joined->Length(); ++i) {
            const TopoDS_Wire& wire = TopoDS::Wire(joined->Value(i));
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
        BRepBuilderAPI_MakeFace face(loop.wire, Standard_True);
        if (!face.IsDone()) {
            Refuse("a profile of sketch %lld is not a flat closed curve.",
                   static_cast<long long>(sketch.number));
        }
        loop.face = face.Face();
        BRepBndLib::Add(loop.wire, loop.box);
        loop.box.Enlarge(10 * Precision::Confusion());
        CheckValid(loop.face, "profile face");
        GProp_GProps properties;
        BRepGProp::SurfaceProperties(loop.face, properties);
        loop.area = std::fabs(properties.Mass());
        loops.push_back(loop);
    }
    if (loops.empty()) {
        Refuse("body %lld has no profile.", static_cast<long long>(body.number));
    }
    if (loops.size() > 256) {
        Refuse("body %lld has more than 256 profiles.", static_cast<long long>(body.number));
    }
    std::stable_sort(loops.begin(), loops.end(),
                     [](const Loop& a, const Loop& b) { return a.area > b.area; });
    for (size_t i = 0; i < loops.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (loops[i].box.IsOut(loops[j].box)) {
                continue; // far apart
            }
            BRepExtrema_DistShapeShape distance(loops[i].wire, loops[j].wire);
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
            BRepClass_FaceClassifier inside(loops[j].face, FirstPoint(loops[i].wire),
                                            Precision::Confusion());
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
        if (loops[i].depth % 2 != 0) {
            continue;
        }
        TopoDS_Shape face = loops[i].face;
        for (size_t j = i + 1; j < loops.size(); ++j) {
            if (loops[j].parent == static_cast<int>(i)) {
                BRepAlgoAPI_Cut hole(face, loops[j].face);
                face = Done(hole, "profile with a hole");
            }
        }
        for (TopExp_Explorer it(face, TopAbs_FACE); it.More(); it.Next()) {
            builder.Add(faces, it.Current());
            ++count;
        }
    }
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
            if (plane && previous && SamePlane(*plane, *previous)) {
                Refuse("loft sections %d and %d lie in one plane.", static_cast<int>(wires.size()),
                       static_cast<int>(wires.size()) + 1);
            }
            previous = plane;
            BRepBuilderAPI_MakeFace face(wire, Standard_True);
            if (!face.IsDone()) {
                Refuse("a loft section of sketch %lld is not flat.",
                       static_cast<long long>(sketch.number));
            }
            GProp_GProps properties;
            BRepGProp::SurfaceProperties(face.Face(), properties);
            wires.push_back(wire);
            centres.push_back(properties.CentreOfMass());
            break;
        }
    }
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
        if (3 * i + 2 < body.values.size()) {
            directions[i] = V(body.values, 3 * i);
        }
        const gp_Vec way =
            i + 1 < count ? gp_Vec(centres[i], centres[i + 1]) : gp_Vec(centres[i - 1], centres[i]);
        if (directions[i].Magnitude() > Precision::Confusion() &&
            (way.Magnitude() < Precision::Confusion() || !directions[i].IsParallel(way, 1e-9) ||
             directions[i].Dot(way) < 0)) {
            straight = false;
        }
    }
    if (straight) {
        BRepOffsetAPI_ThruSections loft(Standard_True, Standard_False);
        for (const TopoDS_Wire& wire : wires) {
            loft.AddWire(wire);
        }
        loft.CheckCompatibility(Standard_False);
        loft.Build(deadline_->Start());
        return Done(loft, "loft");
    }
    TopoDS_Wire spine;
    if (!guides.empty()) {
        BRepBuilderAPI_MakeWire path;
        for (TopExp_Explorer it(CurveEdges(*guides[0]), TopAbs_EDGE); it.More(); it.Next()) {
            path.Add(TopoDS::Edge(it.Current()));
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
            tangents.SetValue(at, has ? directions[i].Normalized() : gp_Vec(0, 0, 1));
            given->SetValue(at, has);
        }
        GeomAPI_Interpolate interpolate(points, Standard_False, Precision::Confusion());
        interpolate.Load(tangents, given);
        interpolate.Perform();
        if (!interpolate.IsDone()) {
            Refuse("no curve leaves the loft's sections in their start directions.");
        }
        spine = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(interpolate.Curve()).Edge()).Wire();
    }
    return Stoppable("loft", deadline_, [&] {
        BRepOffsetAPI_MakePipeShell shell(spine);
        for (const TopoDS_Wire& wire : wires) {
            shell.Add(wire, Standard_False, Standard_False);
        }
        shell.Build(deadline_->Start());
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
        const double tripleProduct = e[0].Dot(e[1].Crossed(e[2]));
        if (std::fabs(tripleProduct) < Precision::Confusion()) {
            Refuse("the box's edges span no volume.");
        }
        const bool square =
            std::fabs(e[0].Dot(e[1])) < 1e-9 * e[0].Magnitude() * e[1].Magnitude() &&
            std::fabs(e[0].Dot(e[2])) < 1e-9 * e[0].Magnitude() * e[2].Magnitude() &&
            std::fabs(e[1].Dot(e[2])) < 1e-9 * e[1].Magnitude() * e[2].Magnitude();
        if (square) {
            // Right-handed axes along the three edges.
            const int a = tripleProduct > 0 ? 0 : 1;
            const int b = tripleProduct > 0 ? 1 : 0;
            const gp_Ax2 axes(corner, D(e[2], "a box edge"), D(e[a], "a box edge"));
            BRepPrimAPI_MakeBox box(axes, e[a].Magnitude(), e[b].Magnitude(), e[2].Magnitude());
            return box.Shape();
        }
        // A parallelepiped: the parallelogram of two edges swept along the third.
        BRepBuilderAPI_MakePolygon polygon(corner, corner.Translated(e[0]),
                                           corner.Translated(e[0] + e[1]), corner.Translated(e[1]),
                                           Standard_True);
        // Corners closer than the modeling tolerance give no wire, or no face, to sweep.
        if (!polygon.IsDone()) {
            Refuse("the box's base has corners that coincide.");
        }
        BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
        if (!face.IsDone()) {
            Refuse("the box's base makes no face.");
        }
        BRepPrimAPI_MakePrism prism(face.Face(), e[2]);
        return Done(prism, "box");
    }
    case BodyShape::Sphere:
        NeedValues(body, 4);
        return BRepPrimAPI_MakeSphere(P(v, 0), v[3]).Shape();
    case BodyShape::Cylinder: {
        NeedValues(body, 8);
        const gp_Ax2 axis(P(v, 0), D(V(v, 3), "the cylinder axis"));
        if (!(v[6] > Precision::Confusion()) || !(v[7] > Precision::Confusion())) {
            Refuse("a cylinder needs a radius and a height.");
        }
        return BRepPrimAPI_MakeCylinder(axis, v[6], v[7]).Shape();
    }
    case BodyShape::Extrusion: {
        NeedValues(body, 15);
        const Entity& sketch = Get(body.refs.at(0));
        NeedValues(sketch, 3);
        // The profiles move with the extrusion's start (its own origin against the sketch's).
        const gp_Vec start(P(sketch.values, 0), P(v, 0));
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
        BRepPrimAPI_MakePrism prism(faces, along);
        return Done(prism, "extrusion");
    }
    case BodyShape::Revolution: {
        NeedValues(body, 7);
        const Entity& sketch = Get(body.refs.at(0));
        const TopoDS_Shape faces = ProfileFaces(body, 1, sketch);
        const gp_Ax1 axis(P(v, 0), D(V(v, 3), "the spin axis"));
        BRepPrimAPI_MakeRevol revolution(faces, axis, Radians(std::min(v[6], 360.0)));
        return Done(revolution, "revolution");
    }
    case BodyShape::Sweep: {
        const Entity& sketch = Get(body.refs.at(0));
        const TopoDS_Shape faces = ProfileFaces(body, 1, sketch);
        BRepBuilderAPI_MakeWire path;
        for (size_t i = 1; i < body.refs.size(); ++i) {
            const Entity& curve = Get(body.refs[i]);
            if (curve.owner == sketch.number) {
                continue;
            }
            const TopoDS_Shape edges = CurveEdges(curve);
            for (TopExp_Explorer it(edges, TopAbs_EDGE); it.More(); it.Next()) {
                path.Add(TopoDS::Edge(it.Current()));
                if (!path.IsDone()) {
                    Refuse("the sweep's path curves do not join end to end.");
                }
            }
        }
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
        return Moved(Body(body.refs[0], body.refs[1]), InstancePlacement(body));
    }
    case BodyShape::Mirror: {
        NeedValues(body, 6);
        if (body.refs.empty()) {
            Refuse("mirror %lld has no source.", static_cast<long long>(body.number));
        }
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
    Refuse("body %lld is of unknown kind %d.", static_cast<long long>(body.number), body.subkind);
}

// Walls of the thickness inward from the solid's faces, the `open` faces left open; with
// none the walls enclose the solid's core, offset inward, as a void.
TopoDS_Shape Builder::Hollow(const TopoDS_Shape& shape, const TopTools_ListOfShape& open,
                             double thickness) {
    if (open.IsEmpty()) {
        BRepOffsetAPI_MakeOffsetShape offset;
        offset.PerformByJoin(shape, -thickness, 1e-4, BRepOffset_Skin, Standard_False,
                             Standard_False, GeomAbs_Intersection, Standard_False,
                             deadline_->Start());
        const TopoDS_Shape core = Done(offset, "hollow's core");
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
            const TopoDS_Shape tool = Body(child);
            for (int i = 1; i < count; ++i) {
                tools.Append(Moved(tool, placement(i)));
            }
        }
        if (tools.IsEmpty()) {
            continue;
        }
        const int before = Solids(result);
        result = Booleans(result, tools, operation, deadline_, "pattern");
        if (Solids(result) == 0 || !(Volume(result) > Precision::Confusion())) {
            Refuse("pattern %lld leaves nothing of the body.",
                   static_cast<long long>(pattern.number));
        }
        if (operation == 0 && Solids(result) > before) {
            Refuse("a repeat of feature %lld by pattern %lld does not meet the body.",
                   static_cast<long long>(number), static_cast<long long>(pattern.number));
        }
        deadline_->Check();
    }
    return result;
}

TopoDS_Shape Builder::Apply(const TopoDS_Shape& shape, const Entity& feature) {
    const auto& v = feature.values;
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
        NeedValues(feature, 2);
        BRepFilletAPI_MakeFillet fillet(shape);
        for (const TopoDS_Edge& edge : edges(1)) {
            fillet.Add(v[0], edge);
        }
        fillet.Build(progress->Start());
        if (!fillet.IsDone()) {
            Refuse("the blend of radius %g cannot be made on these edges.", v[0]);
        }
        return fillet.Shape();
    }
    case FeatureType::Chamfer: {
        NeedValues(feature, 3);
        BRepFilletAPI_MakeChamfer chamfer(shape);
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        for (const TopoDS_Edge& edge : edges(2)) {
            if (v[0] == v[1]) {
                chamfer.Add(v[0], edge);
            } else {
                const TopTools_ListOfShape& near = edgeFaces.FindFromKey(edge);
                if (near.IsEmpty()) {
                    Refuse("a chamfered edge has no face.");
                }
                chamfer.Add(v[0], v[1], edge, TopoDS::Face(near.First()));
            }
        }
        chamfer.Build(progress->Start());
        if (!chamfer.IsDone()) {
            Refuse("the chamfer of %g and %g cannot be made on these edges.", v[0], v[1]);
        }
        return chamfer.Shape();
    }
    case FeatureType::Boolean: {
        NeedValues(feature, 1);
        const int operation = static_cast<int>(v[0]);
        TopoDS_Shape result = shape;
        for (int64_t child : Children(feature.number)) {
            if (Get(child).kind != Kind::Body) {
                continue;
            }
            const TopoDS_Shape tool = Body(child);
            Bnd_Box a;
            Bnd_Box b;
            BRepBndLib::Add(result, a);
            BRepBndLib::Add(tool, b);
            if (a.IsOut(b)) {
                Refuse("tool body %lld does not meet the target.", static_cast<long long>(child));
            }
            const int before = Solids(result);
            result = Boolean(result, tool, operation, deadline_);
            if (Solids(result) == 0 || !(Weigh(result) > Precision::Confusion())) {
                Refuse("the boolean with body %lld leaves nothing.", static_cast<long long>(child));
            }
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
        NeedValues(feature, linear ? 6 : 9);
        const int count = static_cast<int>(v[v.size() - 2]);
        const int mode = static_cast<int>(v[v.size() - 1]);
        const auto placement = [&](int i) {
            gp_Trsf trsf;
            if (linear) {
                trsf.SetTranslation(gp_Vec(v[0], v[1], v[2]) * (v[3] * i));
            } else {
                const double step = v[6] >= 360 ? 360.0 / count : v[6] / std::max(1, count - 1);
                trsf.SetRotation(gp_Ax1(P(v, 0), D(V(v, 3), "the pattern axis")),
                                 Radians(step * i));
            }
            return trsf;
        };
        if (!feature.refs.empty()) {
            return RepeatFeatures(shape, feature, count, placement);
        }
        if (mode != 1) {
            return shape; // the instances are bodies of their own
        }
        TopTools_ListOfShape tools;
        for (int i = 1; i < count; ++i) {
            tools.Append(Moved(shape, placement(i)));
        }
        return Booleans(shape, tools, 0, deadline_, "pattern");
    }
    case FeatureType::Hollow: {
        NeedValues(feature, 1);
        const TopTools_ListOfShape open = faces(1, v.size() - 1);
        return Stoppable("hollow", deadline_, [&] { return Hollow(shape, open, v[0]); });
    }
    case FeatureType::Taper: {
        NeedValues(feature, 3);
        const auto first = static_cast<size_t>(v[2]);
        const auto plane = kqmodel::detail::NamedPlane(
            state_, feature.labels.empty() ? std::string_view("XY") : feature.labels[0]);
        if (!plane || first > v.size() - 3) {
            Refuse("the taper's neutral plane or faces are gone.");
        }
        const gp_Pln neutral(gp_Pnt(plane->origin[0], plane->origin[1], plane->origin[2]),
                             gp_Dir(plane->n[0], plane->n[1], plane->n[2]));
        BRepOffsetAPI_DraftAngle draft(shape);
        for (int side = 0; side < 2; ++side) {
            const size_t at = side == 0 ? 3 : 3 + first;
            const size_t count = side == 0 ? first : v.size() - 3 - first;
            const TopTools_ListOfShape chosen = faces(at, count);
            for (const TopoDS_Shape& face : chosen) {
                draft.Add(TopoDS::Face(face), neutral.Axis().Direction(), Radians(v[side]),
                          neutral);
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
std::vector<std::string> Builder::StepKeys(const Entity& body, int64_t upTo,
                                           std::vector<const Entity*>* steps) {
    std::vector<std::string> keys{Digest("body" + Definition(body, false, 0))};
    for (int64_t child : Children(body.number)) {
        const Entity& entity = Get(child);
        if (child < upTo && (entity.flags & kqmodel::kSuppressed) == 0 &&
            (entity.kind == Kind::Feature || entity.kind == Kind::Body)) {
            keys.push_back(Digest(keys.back() + Key(child, 1)));
            if (steps != nullptr) {
                steps->push_back(&entity);
            }
        }
    }
    return keys;
}

TopoDS_Shape Builder::Body(int64_t number, int64_t upTo) {
    const Entity& body = Get(number);
    if (body.kind != Kind::Body) {
        Refuse("entity %lld is no body.", static_cast<long long>(number));
    }
    std::vector<const Entity*> steps;
    const std::vector<std::string> keys = StepKeys(body, upTo, &steps);
    used_.insert(used_.end(), keys.begin(), keys.end());
    // The latest solid on the way that is still known, and the steps after it.
    size_t made = keys.size();
    TopoDS_Shape shape;
    for (; made > 0; --made) {
        if (const TopoDS_Shape* cached = cache_.Find(keys[made - 1])) {
            shape = *cached;
            break;
        }
    }
    if (made == keys.size()) {
        return shape;
    }
    // Bodies that refer to each other make no solid.
    const std::pair<int64_t, int64_t> making{number, upTo};
    if (!building_.insert(making).second) {
        Refuse("body %lld is made from itself.", static_cast<long long>(number));
    }
    struct Leave {
        std::set<std::pair<int64_t, int64_t>>& building;
        std::pair<int64_t, int64_t> making;
        ~Leave() { building.erase(making); }
    } leave{building_, making};
    if (made == 0) {
        shape = Base(body);
        CheckValid(shape, "body");
        cache_.Put(keys[0], shape);
        made = 1;
        deadline_->Check();
    }
    for (; made < keys.size(); ++made) {
        const Entity& step = *steps[made - 1];
        if (step.kind == Kind::Feature) {
            shape = Apply(shape, step);
        } else {
            // An extrusion merged into this body.
            shape = Boolean(shape, Body(step.number), 0, deadline_);
        }
        CheckStep(shape);
        cache_.Put(keys[made], shape);
        deadline_->Check();
    }
    return shape;
}

double Builder::Weigh(const TopoDS_Shape& shape) {
    if (weighed_.IsNull() || !weighed_.IsEqual(shape)) {
        weight_ = Volume(shape);
        weighed_ = shape;
    }
    return weight_;
}

// CheckValid of a step's result, weighing it once whether the step did or not.
void Builder::CheckStep(const TopoDS_Shape& shape) {
    if (shape.IsNull()) {
        Refuse("the result is empty.");
    }
    if (!BRepCheck_Analyzer(shape).IsValid()) {
        Refuse("the result is not a valid shape.");
    }
    if (Solids(shape) > 0 && !(Weigh(shape) > Precision::Confusion())) {
        Refuse("the result has no volume.");
    }
}

TopoDS_Shape Builder::Route(const Entity& route, bool keepClear) {
    // A pipe from the start through each point: a cylinder per leg of that point's
    // diameter, with a ball at each inner bend.
    NeedValues(route, 3);
    std::vector<std::pair<gp_Pnt, double>> points{{P(route.values, 0), 0}};
    for (size_t i = 0; i < route.refs.size() && 3 + i < route.values.size(); ++i) {
        const Entity& through = Get(route.refs[i]);
        NeedValues(through, 3);
        points.emplace_back(P(through.values, 0), route.values[3 + i]);
    }
    TopoDS_Shape pipe;
    for (size_t i = 1; i < points.size(); ++i) {
        const gp_Vec leg(points[i - 1].first, points[i].first);
        const double radius = points[i].second / 2;
        if (leg.Magnitude() < Precision::Confusion() || !(radius > 0)) {
            Refuse("route %lld has a leg without length or diameter.",
                   static_cast<long long>(route.number));
        }
        TopoDS_Shape piece = BRepPrimAPI_MakeCylinder(gp_Ax2(points[i - 1].first, gp_Dir(leg)),
                                                      radius, leg.Magnitude())
                                 .Shape();
        if (i + 1 < points.size()) {
            piece = Boolean(piece, BRepPrimAPI_MakeSphere(points[i].first, radius).Shape(), 0,
                            deadline_);
        }
        pipe = pipe.IsNull() ? piece : Boolean(pipe, piece, 0, deadline_);
    }
    CheckValid(pipe, "route");
    if (!keepClear) {
        return pipe;
    }
    // The entities past the points are those the pipe keeps clear of.
    Bnd_Box around;
    BRepBndLib::Add(pipe, around);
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
        if (around.IsOut(box)) {
            continue;
        }
        BRepExtrema_DistShapeShape distance(pipe, shape);
        if (!distance.IsDone() || distance.Value() < Precision::Confusion()) {
            Refuse("route %lld meets entity %lld, which it keeps clear of.",
                   static_cast<long long>(route.number), static_cast<long long>(avoided.number));
        }
        deadline_->Check();
    }
    return pipe;
}

} // namespace kqgeom::detail
