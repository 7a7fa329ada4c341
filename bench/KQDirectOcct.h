// The work of the geometry benchmarks' long sessions written directly on Open CASCADE,
// with no model, cache or client around it: what the kernel client is measured against.
//
//   union session   a bar of 1 mm cubes, each cube at x = i / 2 fused to the bar in turn
//   holes session   a plate 100 x 75 x 2 mm with holes of 1 mm radius through it, cut in
//                   turn on a 5 mm grid, 20 a row
//
// Each step is checked as the client checks it (Open CASCADE's checker on the result).
#pragma once

#include <chrono>
#include <string>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Ax2.hxx>

namespace kqbench::direct {

// The sessions' geometry, shared with the client's side of the benchmark.
inline double CubeX(int i) {
    return 0.5 * i;
}
inline double HoleX(int i) {
    return 2.5 + 5.0 * (i % 20);
}
inline double HoleY(int i) {
    return 2.5 + 5.0 * (i / 20);
}
constexpr double kPlate[3] = {100, 75, 2};
constexpr double kHoleRadius = 1;

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline TopoDS_Shape Cube(int i) {
    return BRepPrimAPI_MakeBox(gp_Pnt(CubeX(i), 0, 0), 1, 1, 1).Shape();
}
inline TopoDS_Shape Plate() {
    return BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), kPlate[0], kPlate[1], kPlate[2]).Shape();
}
inline TopoDS_Shape Hole(int i) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(HoleX(i), HoleY(i), -1), gp_Dir(0, 0, 1)),
                                    kHoleRadius, kPlate[2] + 2)
        .Shape();
}

// One session: the shape so far and the time of each step.
class Session {
public:
    explicit Session(bool holes) : holes_(holes), shape_(holes ? Plate() : Cube(0)) {}

    // Adds feature `features_ + 1` and checks the result; its time in seconds (negative
    // when Open CASCADE fails or the result is not valid).
    double Step() {
        const auto start = std::chrono::steady_clock::now();
        ++features_;
        TopoDS_Shape result;
        if (holes_) {
            result = BRepAlgoAPI_Cut(shape_, Hole(features_ - 1)).Shape();
        } else {
            result = BRepAlgoAPI_Fuse(shape_, Cube(features_)).Shape();
        }
        if (result.IsNull() || !BRepCheck_Analyzer(result).IsValid()) {
            return -1;
        }
        shape_ = result;
        return Seconds(start);
    }
    const TopoDS_Shape& Shape() const { return shape_; }
    int Features() const { return features_; }

private:
    bool holes_;
    TopoDS_Shape shape_;
    int features_ = 0;
};

// The fillet of radius `radius` on edge `edge` (0-based, in the explorer's order).
inline TopoDS_Shape Fillet(const TopoDS_Shape& shape, int edge, double radius) {
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(shape, TopAbs_EDGE, edges);
    BRepFilletAPI_MakeFillet fillet(shape);
    fillet.Add(radius, TopoDS::Edge(edges(edge + 1)));
    fillet.Build();
    return fillet.IsDone() ? fillet.Shape() : TopoDS_Shape();
}

inline bool WriteStep(const TopoDS_Shape& shape, const std::string& path) {
    STEPControl_Writer writer;
    return writer.Transfer(shape, STEPControl_AsIs) == IFSelect_RetDone &&
           writer.Write(path.c_str()) == IFSelect_RetDone;
}

// Tessellates a copy of the shape as fine as the client's view does for its size.
inline void Mesh(const TopoDS_Shape& shape, double deflection) {
    BRepMesh_IncrementalMesh(shape, deflection, Standard_False, 0.5, Standard_False);
}

inline TopoDS_Shape ReadBrep(const std::string& path) {
    TopoDS_Shape shape;
    BRep_Builder builder;
    BRepTools::Read(shape, path.c_str(), builder);
    return shape;
}

} // namespace kqbench::direct
