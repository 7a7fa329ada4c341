// The geometry kernel's refusals and checks: a change refused with its reason, the time
// bound of a change, the validity and volume of a shape, a shape's edges, planar faces
// and solids, and a body's shape as BREP text.
#include "KQGeometryBuild.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include <BRepCheck_Analyzer.hxx>
#include <BRepGProp.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Precision.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

namespace kqgeom::detail {

// Formats into a fixed buffer, so a reason longer than 399 characters is cut there, and then
// leaves by throwing a Refusal.
void Refuse(const char* format, ...) {
    char text[400];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    throw Refusal(text);
}

// The message may be null and then reads as empty text; the exception's class name follows in
// brackets, so the failure can still be told apart.
std::string FailureText(const char* what, const Standard_Failure& failure) {
    const char* message = failure.GetMessageString();
    return std::string("Open CASCADE refused the ") + what + ": " +
           (message != nullptr ? message : "") + " (" + failure.DynamicType()->Name() + ").";
}

// The end is fixed here on the steady clock, so a change of the system time does not move it.
Deadline::Deadline(double seconds)
    : seconds_(seconds), end_(std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds))) {}

// Open CASCADE polls this through the ranges that Start() hands to its algorithms.
Standard_Boolean Deadline::UserBreak() {
    return std::chrono::steady_clock::now() > end_;
}

void Deadline::Check() const {
    if (std::chrono::steady_clock::now() > end_) {
        GiveUp();
    }
}

void Deadline::GiveUp() const {
    Refuse("the geometry took longer than %g s and was given up.", seconds_);
}

// Negative once the bound has passed; callers compare it with zero or with an expected duration.
double Deadline::Remaining() const {
    return std::chrono::duration<double>(end_ - std::chrono::steady_clock::now()).count();
}

// Counts each solid the explorer meets, inside compounds too; a lone shell or wire gives 0.
int Solids(const TopoDS_Shape& shape) {
    int count = 0;
    for (TopExp_Explorer it(shape, TopAbs_SOLID); it.More(); it.Next()) {
        ++count;
    }
    return count;
}

void CheckValid(const TopoDS_Shape& shape, const char* what) {
    if (shape.IsNull()) {
        Refuse("the %s is empty.", what);
    }
    if (!Caught([&] { return BRepCheck_Analyzer(shape).IsValid(); })) {
        Refuse("the %s is not a valid shape.", what);
    }
    // Written as a negated comparison so that a NaN volume is refused too, as is the negative
    // volume of a solid turned inside out. Shapes without solids skip this test.
    if (Solids(shape) > 0 && !(Volume(shape) > Precision::Confusion())) {
        Refuse("the %s has no volume.", what);
    }
}

double Volume(const TopoDS_Shape& shape) {
    GProp_GProps properties;
    Caught([&] { BRepGProp::VolumeProperties(shape, properties); });
    return properties.Mass();
}

// An edge shared by two faces is listed once, so a box gives 12 edges. Map index 1 becomes vector
// index 0.
std::vector<TopoDS_Shape> Edges(const TopoDS_Shape& shape) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(shape, TopAbs_EDGE, map);
    std::vector<TopoDS_Shape> edges;
    for (int i = 1; i <= map.Extent(); ++i) {
        edges.push_back(map(i));
    }
    return edges;
}

// Indices count planar faces only: a plain cylinder has three faces but answers two, numbered 0
// and 1. A flat face stored as a B-spline surface is not among them.
std::vector<TopoDS_Shape> PlanarFaces(const TopoDS_Shape& shape) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(shape, TopAbs_FACE, map);
    std::vector<TopoDS_Shape> faces;
    for (int i = 1; i <= map.Extent(); ++i) {
        GeomAdaptor_Surface surface(BRep_Tool::Surface(TopoDS::Face(map(i))));
        if (surface.GetType() == GeomAbs_Plane) {
            faces.push_back(map(i));
        }
    }
    return faces;
}

// Triangles and normals are left out, so a mesh computed for a view does not end up in the text.
std::string ToBrepText(const TopoDS_Shape& shape) {
    std::ostringstream out;
    Caught([&] {
        BRepTools::Write(shape, out, Standard_False, Standard_False,
                         TopTools_FormatVersion_CURRENT);
    });
    return out.str();
}

// Only a null result is refused here; the shape's validity is left to the caller, as the cache
// does with CheckValid.
TopoDS_Shape FromBrepText(const std::string& text) {
    std::istringstream in(text);
    TopoDS_Shape shape;
    BRep_Builder builder;
    Caught([&] { BRepTools::Read(shape, in, builder); });
    if (shape.IsNull()) {
        Refuse("an imported body's shape does not read.");
    }
    return shape;
}

} // namespace kqgeom::detail
