// Tests of the geometry kernel client's model: the kernel model with Open CASCADE solids.
// Each operation group is checked against an analytic answer (volumes, areas, formulas of
// blends, inclusion-exclusion of booleans, wall volumes), every solid against Open
// CASCADE's checker, and files against what Open CASCADE reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>

#include "KQGeometryBuild.h"
#include "KQGeometryKernel.h"
#include "KQKernelModel.h"
#include "support/KQLogCapture.h"
#include "support/KQModelTexts.h"

namespace fs = std::filesystem;
using namespace kqmodel;

namespace {

constexpr double kPi = 3.14159265358979323846;

using kqtest::List;
using kqtest::Num;

// Whether a logged line holds the text; all lines, for a failure message.
bool Mentions(const KQLogCapture& log, const std::string& text) {
    for (const std::string& line : log.Lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}
std::string Joined(const KQLogCapture& log) {
    std::string text;
    for (const std::string& line : log.Lines()) {
        text += line + "\n";
    }
    return text;
}

double VolumeOf(const TopoDS_Shape& shape) {
    GProp_GProps properties;
    BRepGProp::VolumeProperties(shape, properties);
    return properties.Mass();
}

int Count(const TopoDS_Shape& shape, TopAbs_ShapeEnum type) {
    TopTools_IndexedMapOfShape map;
    TopExp::MapShapes(shape, type, map);
    return map.Extent();
}

class GeometryKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("kq-geometry-" + std::to_string(std::random_device{}()) + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "dir");
        kernel_ = std::make_shared<kqgeom::GeometryKernel>();
        model_ = std::make_unique<KQKernelModel>((root_ / "dir").string());
        model_->SetShapeKernel(kernel_);
    }
    void TearDown() override { fs::remove_all(root_); }

    KQKernelModel& M() { return *model_; }
    fs::path Dir() const { return root_ / "dir"; }

    // The solid of a body, which must be valid.
    TopoDS_Shape Shape(int64_t body) {
        const TopoDS_Shape shape = kernel_->ShapeOf(M().State(), body);
        EXPECT_FALSE(shape.IsNull()) << "body " << body;
        if (!shape.IsNull()) {
            EXPECT_TRUE(BRepCheck_Analyzer(shape).IsValid()) << "body " << body;
        }
        return shape;
    }
    double Volume(int64_t body) {
        const TopoDS_Shape shape = Shape(body);
        return shape.IsNull() ? -1 : VolumeOf(shape);
    }
    int64_t LastBody() const {
        int64_t last = 0;
        for (const auto& [number, entity] : model_->State().entities) {
            last = entity.kind == Kind::Body ? number : last;
        }
        return last;
    }
    int64_t Box(const Vec3& corner, const Vec3& size) {
        return M().CreateSolidBox(corner, {corner[0] + size[0], corner[1], corner[2]},
                                  {corner[0], corner[1] + size[1], corner[2]},
                                  {corner[0], corner[1], corner[2] + size[2]});
    }
    // Indices of the body's edges that run along `axis` (0 x, 1 y, 2 z).
    std::vector<std::string> EdgesAlong(int64_t body, int axis) {
        std::vector<std::string> indices;
        const auto edges = kqgeom::detail::Edges(Shape(body));
        for (size_t i = 0; i < edges.size(); ++i) {
            BRepAdaptor_Curve curve(TopoDS::Edge(edges[i]));
            if (curve.GetType() != GeomAbs_Line) {
                continue;
            }
            const gp_Dir d = curve.Line().Direction();
            const double along[3] = {d.X(), d.Y(), d.Z()};
            if (std::fabs(std::fabs(along[axis]) - 1) < 1e-9) {
                indices.push_back(Num(static_cast<int64_t>(i)));
            }
        }
        return indices;
    }
    // The indices (among planar faces) of the faces whose outward normal is `normal`.
    std::vector<std::string> FacesFacing(int64_t body, const gp_Dir& normal) {
        std::vector<std::string> indices;
        const auto faces = kqgeom::detail::PlanarFaces(Shape(body));
        for (size_t i = 0; i < faces.size(); ++i) {
            const TopoDS_Face& face = TopoDS::Face(faces[i]);
            const gp_Ax3 frame = BRepAdaptor_Surface(face).Plane().Position();
            gp_Dir n = frame.Direct() ? frame.Direction() : frame.Direction().Reversed();
            if (face.Orientation() == TopAbs_REVERSED) {
                n.Reverse();
            }
            if (n.IsEqual(normal, 1e-9)) {
                indices.push_back(Num(static_cast<int64_t>(i)));
            }
        }
        return indices;
    }
    // The index (among planar faces) of the first face whose outward normal is `normal`.
    std::string FaceFacing(int64_t body, const gp_Dir& normal) {
        const auto indices = FacesFacing(body, normal);
        if (indices.empty()) {
            ADD_FAILURE() << "no face of body " << body << " faces that way";
            return "0";
        }
        return indices.front();
    }
    int64_t EndedSketch(const std::string& plane, const std::function<void(int64_t)>& draw) {
        const SketchBegin begun = M().BeginSketch2dOnRefPlane(plane);
        EXPECT_TRUE(begun.ok);
        draw(begun.sketch);
        EXPECT_TRUE(M().EndSketch(begun.sketch, ""));
        return begun.sketch;
    }

    fs::path root_;
    std::shared_ptr<kqgeom::GeometryKernel> kernel_;
    std::unique_ptr<KQKernelModel> model_;
};

TEST_F(GeometryKernelTest, PrimitivesExtrusionsAndRevolutionsHaveTheirVolumes) {
    const double annulus = (kPi * 8 * 8 - kPi * 3 * 3) * 5;
    struct Case {
        const char* what;
        std::function<int64_t()> make;
        double volume;
        int faces;
    } cases[] = {
        {"box 10 x 20 x 30",
         [&] {
             return Box({1, 2, 3}, {10, 20, 30});
         },
         6000, 6},
        {"sphere of radius 5",
         [&] {
             return M().CreateSolidSphere({0, 0, 0}, 5);
         },
         4.0 / 3 * kPi * 125, 1},
        {"cylinder of radius 2 and height 5",
         [&] {
             return M().CreateSolidCylinder({0, 0, 0}, {0, 0, 1}, 2, 5);
         },
         kPi * 4 * 5, 3},
        {"plate with a hole (nested profiles)",
         [&] {
             const int64_t sketch = EndedSketch("XY", [&](int64_t s) {
                 M().CreateRectangle2dBy2Points(s, {0, 0, 0}, {40, 20, 0});
                 M().CreateCircle2d(s, {10, 10, 0}, 5);
             });
             EXPECT_TRUE(M().Extrude(Num(sketch), {}, {0, 0, 10}, "Plate"));
             return LastBody();
         },
         (800 - kPi * 25) * 10, 7},
        {"ring in a hole in a plate (three nested profiles), two-sided",
         [&] {
             const int64_t sketch = EndedSketch("XY", [&](int64_t s) {
                 M().CreateRectangle2dBy2Points(s, {-10, -10, 0}, {10, 10, 0});
                 M().CreateCircle2d(s, {0, 0, 0}, 8);
                 M().CreateCircle2d(s, {0, 0, 0}, 3);
             });
             EXPECT_TRUE(M().Extrude3(Num(sketch), {}, "", {1, 1}, {2, 3}, {false, false},
                                      List{"", ""}, "Ring"));
             return LastBody();
         },
         (400 - kPi * 64 + kPi * 9) * 5, 10},
        {"revolution of a rectangle about z",
         [&] {
             // On ZX, (a, b) lies at x = b, z = a: the rectangle spans x 3..8, z 0..5.
             const int64_t sketch = EndedSketch("ZX", [&](int64_t s) {
                 M().CreateRectangle2dBy2Points(s, {0, 3, 0}, {5, 8, 0});
             });
             EXPECT_TRUE(M().Spin(Num(sketch), {}, {0, 0, 0}, {0, 0, 1}, 360, "Ring"));
             return LastBody();
         },
         annulus, 4},
        {"quarter revolution",
         [&] {
             const int64_t sketch = EndedSketch("ZX", [&](int64_t s) {
                 M().CreateRectangle2dBy2Points(s, {0, 3, 0}, {5, 8, 0});
             });
             EXPECT_TRUE(M().Spin(Num(sketch), {}, {0, 0, 0}, {0, 0, 1}, 90, "Quarter"));
             return LastBody();
         },
         annulus / 4, 6},
    };
    for (const Case& c : cases) {
        const int64_t body = c.make();
        ASSERT_GT(body, 0) << c.what;
        EXPECT_NEAR(Volume(body), c.volume, 1e-6 * c.volume) << c.what;
        EXPECT_EQ(Count(Shape(body), TopAbs_FACE), c.faces) << c.what;
        // The model's edge count is that of the real solid.
        EXPECT_EQ(M().Find(body)->edges, Count(Shape(body), TopAbs_EDGE)) << c.what;
    }
}

// Lines, arcs and open B-splines that close loops end to end are profiles; a loop inside
// another is a hole in it; naming one curve of a loop names the loop.
TEST_F(GeometryKernelTest, LoopsOfLinesAndArcsAreProfilesWithHoles) {
    int64_t firstSide = 0;
    const int64_t sketch = EndedSketch("XY", [&](int64_t s) {
        // A 20 x 10 stadium: two sides and two half circles of radius 5.
        firstSide = M().CreateLine2d(s, {0, 0, 0}, {20, 0, 0});
        M().CreateArc2d(s, {20, 5, 0}, 5, -kPi / 2, kPi / 2, false);
        M().CreateLine2d(s, {20, 10, 0}, {0, 10, 0});
        M().CreateArc2d(s, {0, 5, 0}, 5, kPi / 2, 3 * kPi / 2, false);
        // A triangle of lines inside it: a hole.
        M().CreateLine2d(s, {2, 2, 0}, {8, 2, 0});
        M().CreateLine2d(s, {8, 2, 0}, {2, 8, 0});
        M().CreateLine2d(s, {2, 8, 0}, {2, 2, 0});
        // An open chain and a construction line form no profile.
        M().CreateLine2d(s, {40, 0, 0}, {50, 0, 0});
        M().CreateLine2d(s, {50, 0, 0}, {50, 10, 0});
    });
    const double stadium = 20 * 10 + kPi * 25;
    ASSERT_TRUE(M().Extrude(Num(sketch), {}, {0, 0, 2}, "Stadium"));
    EXPECT_NEAR(Volume(LastBody()), (stadium - 18) * 2, 1e-6 * stadium);
    // Naming one side takes the stadium's loop alone.
    ASSERT_TRUE(M().Extrude(Num(sketch), List{Num(firstSide)}, {0, 0, 3}, "Solid"));
    EXPECT_NEAR(Volume(LastBody()), stadium * 3, 1e-6 * stadium);
    // A line of the open chain is no profile.
    EXPECT_FALSE(M().Extrude(Num(sketch), List{Num(firstSide + 7)}, {0, 0, 3}, "Open"));
    // A self-crossing loop of four lines (a bow tie) is refused.
    const int64_t bowTie = EndedSketch("XY", [&](int64_t s) {
        M().CreateLine2d(s, {0, 0, 0}, {10, 10, 0});
        M().CreateLine2d(s, {10, 10, 0}, {10, 0, 0});
        M().CreateLine2d(s, {10, 0, 0}, {0, 10, 0});
        M().CreateLine2d(s, {0, 10, 0}, {0, 0, 0});
    });
    EXPECT_FALSE(M().Extrude(Num(bowTie), {}, {0, 0, 1}, "BowTie"));
}

// The model evaluates its curves in closed form; Open CASCADE's curves of the same
// definition pass through the same points.
TEST_F(GeometryKernelTest, CurvesEvaluateAsOpenCascadesCurvesOfTheSameDefinition) {
    const SketchBegin sketch = M().BeginSketch3d();
    ASSERT_TRUE(sketch.ok);
    const std::array<double, 6> tilted{0, 1, 1, 1, 0, 0};
    const std::vector<double> poles{0, 0, 0, 1, 2, 0, 3, 3, 1, 4, 0, 2, 6, 1, 1};
    struct Case {
        const char* what;
        int64_t curve;
        std::function<double(double)> parameter; // Open CASCADE's parameter at t
    } cases[] = {
        {"line", M().CreateLine3d(sketch.sketch, {1, 2, 3}, {4, 6, 3}),
         [](double t) { return 5 * t; }},
        {"circle", M().CreateCircle3d(sketch.sketch, tilted, {1, 1, 1}, 2),
         [](double t) { return 2 * kPi * t; }},
        {"arc", M().CreateArc3d(sketch.sketch, tilted, {0, 0, 0}, 3, 0.5, 2.5, false),
         [](double t) { return 0.5 + 2 * t; }},
        {"ellipse", M().CreateEllipse3dEx(sketch.sketch, tilted, {0, 0, 0}, {4, 0, 0}, 1),
         [](double t) { return 2 * kPi * t; }},
        {"B-spline", M().CreateBSpline3d(sketch.sketch, 5, poles, 3, false),
         [](double t) { return t; }},
    };
    ASSERT_TRUE(M().EndSketch(sketch.sketch, ""));
    // A helix of radius 2, pitch 3 and 4 turns about z: as long as 4 turns of a line
    // wound round the cylinder.
    const int64_t helix = M().CreateHelix("", {}, "", false, std::vector<double>{2, 3, 4}, "Coil");
    ASSERT_GT(helix, 0);
    Handle(kqgeom::detail::Deadline) deadline = new kqgeom::detail::Deadline(10);
    kqgeom::detail::ShapeCache cache(SIZE_MAX);
    kqgeom::detail::Builder builder(M().State(), cache, deadline);
    for (const Case& c : cases) {
        ASSERT_GT(c.curve, 0) << c.what;
        const TopoDS_Shape edge = builder.CurveEdges(*M().Find(c.curve));
        BRepAdaptor_Curve curve(TopoDS::Edge(edge));
        for (double t : {0.0, 0.2, 0.5, 0.9, 1.0}) {
            const Evaluation3d model = M().EvaluateCurve3d(c.curve, t);
            ASSERT_TRUE(model.ok) << c.what;
            const gp_Pnt p = curve.Value(c.parameter(t));
            EXPECT_LT(p.Distance(gp_Pnt(model.position[0], model.position[1], model.position[2])),
                      1e-9)
                << c.what << " at " << t;
        }
    }
    const TopoDS_Shape coil = builder.CurveEdges(*M().Find(helix));
    GProp_GProps length;
    BRepGProp::LinearProperties(coil, length);
    // The edge's curve in space is Open CASCADE's approximation of the exact helix.
    const double coilLength = 4 * std::hypot(2 * kPi * 2, 3);
    EXPECT_NEAR(length.Mass(), coilLength, 1e-6 * coilLength);
    BRepAdaptor_Curve curve(TopoDS::Edge(coil));
    for (double t : {0.0, 0.3, 1.0}) {
        const Evaluation3d model = M().EvaluateCurve3d(helix, t);
        const gp_Pnt p = curve.Value(curve.FirstParameter() +
                                     t * (curve.LastParameter() - curve.FirstParameter()));
        EXPECT_LT(p.Distance(gp_Pnt(model.position[0], model.position[1], model.position[2])), 1e-6)
            << "helix at " << t;
    }
}

TEST_F(GeometryKernelTest, BlendsAndChamfersTakeTheirFormulaVolumesAndUndoGivesTheBoxBack) {
    const double r = 1.5;
    const double length = 10;
    struct Case {
        const char* what;
        std::function<bool(int64_t, Texts)> apply;
        double removedPerLength;
    } cases[] = {
        {"blend", [&](int64_t b, Texts e) { return M().BlendEdges(Num(b), e, r, "Round"); },
         (1 - kPi / 4) * r * r},
        {"equal chamfer",
         [&](int64_t b, Texts e) { return M().ChamferEdges(Num(b), e, r, 0, "Cut"); }, r * r / 2},
        {"chamfer of two distances",
         [&](int64_t b, Texts e) { return M().ChamferEdges(Num(b), e, r, 1, "Cut2"); }, r * 1 / 2},
    };
    for (const Case& c : cases) {
        const int64_t box = Box({0, 0, 0}, {10, 10, length});
        const auto vertical = EdgesAlong(box, 2);
        ASSERT_EQ(vertical.size(), 4u);
        ASSERT_TRUE(c.apply(box, List(vertical))) << c.what;
        const double expected = 1000 - 4 * c.removedPerLength * length;
        EXPECT_NEAR(Volume(box), expected, 1e-6 * expected) << c.what;
        // The step is undone and redone over the real solid.
        ASSERT_TRUE(M().UndoRedo(0, "").ok);
        EXPECT_NEAR(Volume(box), 1000, 1e-6) << c.what;
        ASSERT_TRUE(M().UndoRedo(1, "").ok);
        EXPECT_NEAR(Volume(box), expected, 1e-6 * expected) << c.what;
    }
    // A blend larger than the box refuses, logs why and leaves the model as it was.
    const int64_t box = Box({0, 0, 0}, {10, 10, 10});
    const ModelState before = M().State();
    KQLogCapture log;
    EXPECT_FALSE(M().BlendEdges(Num(box), List(EdgesAlong(box, 2)), 20, "TooLarge"));
    EXPECT_TRUE(Mentions(log, "\tModel: ")) << Joined(log);
    EXPECT_EQ(M().State(), before);
}

TEST_F(GeometryKernelTest, BooleansFollowInclusionExclusionAndDisjointOnesAreRefused) {
    // Two unit-10 cubes overlapping in half of each.
    const struct {
        int32_t operation;
        double volume;
    } cases[] = {{0, 1500}, {1, 500}, {2, 500}};
    for (const auto& c : cases) {
        const int64_t a = Box({0, 0, 0}, {10, 10, 10});
        const int64_t b = Box({5, 0, 0}, {10, 10, 10});
        ASSERT_TRUE(M().BooleanBodies(Num(a), List{Num(b)}, c.operation, "B")) << c.operation;
        EXPECT_NEAR(Volume(a), c.volume, 1e-6 * c.volume) << c.operation;
        EXPECT_EQ(kqgeom::GeometryKernel::VisibleBodies(M().State(), 0).back(), a);
    }
    // A box and a cylinder through it: the cylinder's part outside the box adds.
    const int64_t box = Box({0, 0, 0}, {10, 10, 10});
    const int64_t pin = M().CreateSolidCylinder({5, 5, -5}, {0, 0, 1}, 2, 20);
    ASSERT_TRUE(M().BooleanBodies(Num(box), List{Num(pin)}, 0, "Pinned"));
    EXPECT_NEAR(Volume(box), 1000 + kPi * 4 * 10, 1e-6 * 1000);

    for (int32_t operation : {0, 1, 2}) {
        const int64_t a = Box({0, 0, 0}, {1, 1, 1});
        const int64_t far = Box({50, 0, 0}, {1, 1, 1});
        const ModelState before = M().State();
        KQLogCapture log;
        EXPECT_FALSE(M().BooleanBodies(Num(a), List{Num(far)}, operation, "Apart")) << operation;
        EXPECT_TRUE(Mentions(log, "does not meet the target")) << Joined(log);
        EXPECT_EQ(M().State(), before);
    }
}

TEST_F(GeometryKernelTest, HollowSweepLoftPatternMirrorTaperAndRouteHaveTheirVolumes) {
    // Extrude3 merged into a body: a pin of radius 2 standing 5 on a 10-cube's top.
    const int64_t base = Box({0, 0, 0}, {10, 10, 10});
    ASSERT_GT(M().CreateRefEntity(0, {}, {0, 0, 10, 0, 0, 1}, "Top"), 0);
    int64_t top = 0;
    for (const auto& [n, e] : M().State().entities) {
        top = e.kind == Kind::RefPlane ? n : top;
    }
    const int64_t pinSketch = EndedSketch(Num(top), [&](int64_t s) {
        M().CreateCircle2d(s, {5, 5, 0}, 2);
    });
    ASSERT_TRUE(M().Extrude3(Num(pinSketch), {}, "", {1, 0}, {5, 0}, {false, true},
                             List{Num(base), ""}, "Pin"));
    EXPECT_NEAR(Volume(base), 1000 + kPi * 4 * 5, 1e-6 * 1000);
    EXPECT_EQ(kqgeom::GeometryKernel::VisibleBodies(M().State(), 0).back(), base);

    // Hollow: a 10-cube open at the top with walls of 1.
    const int64_t cup = Box({0, 0, 0}, {10, 10, 10});
    ASSERT_TRUE(M().Hollow(Num(cup), List{FaceFacing(cup, gp::DZ())}, 1, "Cup"));
    EXPECT_NEAR(Volume(cup), 1000 - 8 * 8 * 9, 1e-6 * 1000);

    // Sweep: a circle of radius 1 on XY along a 3D line of length 10 up z.
    const int64_t circle = EndedSketch("XY", [&](int64_t s) {
        M().CreateCircle2d(s, {0, 0, 0}, 1);
    });
    const SketchBegin path = M().BeginSketch3d();
    const int64_t line = M().CreateLine3d(path.sketch, {0, 0, 0}, {0, 0, 10});
    ASSERT_TRUE(M().EndSketch(path.sketch, ""));
    ASSERT_TRUE(M().Sweep(Num(circle), {}, List{Num(line)}, "Rod"));
    EXPECT_NEAR(Volume(LastBody()), kPi * 10, 1e-6 * 30);

    // Loft: circles of radius 1 and 2, 6 apart: a frustum.
    const int64_t low = EndedSketch("XY", [&](int64_t s) { M().CreateCircle2d(s, {0, 0, 0}, 1); });
    ASSERT_TRUE(M().CreateRefEntity(0, {}, {0, 0, 6, 0, 0, 1}, "Up6") > 0);
    const int64_t plane = [&] {
        int64_t last = 0;
        for (const auto& [n, e] : M().State().entities) {
            last = e.kind == Kind::RefPlane ? n : last;
        }
        return last;
    }();
    const int64_t high = EndedSketch(Num(plane), [&](int64_t s) {
        M().CreateCircle2d(s, {0, 0, 0}, 2);
    });
    const double directions[6] = {0, 0, 1, 0, 0, 1};
    const int64_t loft = M().Loft(List{Num(low), Num(high)}, directions, {}, "Frustum");
    ASSERT_GT(loft, 0);
    EXPECT_NEAR(Volume(loft), kPi * 6 * (1 + 2 + 4) / 3, 1e-3 * 44);

    // A linear pattern kept in its seed: three unit cubes; one of bodies: two more bodies.
    const int64_t seed = Box({0, 0, 0}, {1, 1, 1});
    ASSERT_TRUE(M().LinearPattern(Num(seed), {}, {1, 0, 0}, 2, 3, 1, "Row"));
    EXPECT_NEAR(Volume(seed), 3, 1e-9);
    const int64_t seed2 = Box({0, 10, 0}, {1, 1, 1});
    ASSERT_TRUE(M().CircularPattern(Num(seed2), {}, {0, 0, 0}, {0, 0, 1}, 360, 4, 0, "Ring"));
    EXPECT_NEAR(Volume(LastBody()), 1, 1e-9);
    GProp_GProps turned;
    BRepGProp::VolumeProperties(Shape(LastBody()), turned);
    EXPECT_NEAR(turned.CentreOfMass().X(), 10.5, 1e-9); // the last of four, turned 270 degrees
    EXPECT_NEAR(turned.CentreOfMass().Y(), -0.5, 1e-9);

    // Mirror in YZ: the same volume, the centre on the other side.
    const int64_t right = Box({2, 0, 0}, {1, 2, 3});
    ASSERT_TRUE(M().MirrorEntities(List{Num(right)}, "YZ", "Left"));
    GProp_GProps mirrored;
    BRepGProp::VolumeProperties(Shape(LastBody()), mirrored);
    EXPECT_NEAR(mirrored.Mass(), 6, 1e-9);
    EXPECT_NEAR(mirrored.CentreOfMass().X(), -2.5, 1e-9);

    // Taper of one side face about the XY plane: a wedge of h^2 tan(a) / 2 per unit width
    // comes or goes.
    const int64_t block = Box({0, 0, 0}, {10, 10, 10});
    ASSERT_TRUE(
        M().Taper(Num(block), "XY", "", List{FaceFacing(block, gp::DX())}, 5, {}, 0, "Draft"));
    EXPECT_NEAR(std::fabs(Volume(block) - 1000), 100 * std::tan(5 * kPi / 180) / 2 * 10, 1e-3);

    // Route: a pipe of diameter 2 from the origin to a reference point 10 along x.
    ASSERT_GT(M().CreateRefEntity(2, {}, {10, 0, 0, 0, 0, 0}, "End"), 0);
    int64_t end = 0;
    for (const auto& [n, e] : M().State().entities) {
        end = e.kind == Kind::RefPoint ? n : end;
    }
    ASSERT_TRUE(M().Route({0, 0, 0}, List{Num(end)}, std::vector<double>{2}, {}, "Pipe"));
    int64_t route = 0;
    for (const auto& [n, e] : M().State().entities) {
        route = e.kind == Kind::Feature ? n : route;
    }
    EXPECT_NEAR(Volume(route), kPi * 10, 1e-6 * 30);
}

TEST_F(GeometryKernelTest, DegenerateGeometryIsRefusedAndLeavesTheModelAsItWas) {
    const struct {
        const char* what;
        std::function<bool()> call;
    } cases[] = {
        {"an extrusion along its own plane",
         [&] {
             const int64_t s = EndedSketch("XY", [&](int64_t k) {
                 M().CreateCircle2d(k, {0, 0, 0}, 1);
             });
             return M().Extrude(Num(s), {}, {1, 0, 0}, "Flat");
         }},
        {"a self-intersecting closed B-spline (a figure of eight)",
         [&] {
             const int64_t s = EndedSketch("XY", [&](int64_t k) {
                 const std::vector<double> eight{0, 0, 0, 4,  4, 0, 8,  0, 0, 4,  -4, 0,
                                                 0, 0, 0, -4, 4, 0, -8, 0, 0, -4, -4, 0};
                 M().CreateBSpline2d(k, 8, eight, 3, true);
             });
             return M().Extrude(Num(s), {}, {0, 0, 1}, "Eight");
         }},
        {"two crossing profiles",
         [&] {
             const int64_t s = EndedSketch("XY", [&](int64_t k) {
                 M().CreateCircle2d(k, {0, 0, 0}, 2);
                 M().CreateCircle2d(k, {3, 0, 0}, 2);
             });
             return M().Extrude(Num(s), {}, {0, 0, 1}, "Crossing");
         }},
        {"a spin about an axis through the profile",
         [&] {
             const int64_t s = EndedSketch("XY", [&](int64_t k) {
                 M().CreateCircle2d(k, {0, 0, 0}, 2);
             });
             return M().Spin(Num(s), {}, {0, 0, 0}, {0, 1, 0}, 360, "Through");
         }},
        {"a sphere whose centre is not a number",
         [&] {
             return M().CreateSolidSphere({std::nan(""), 0, 0}, 1) != 0;
         }},
        {"a sphere whose centre lies at infinity",
         [&] {
             return M().CreateSolidSphere({0, HUGE_VAL, 0}, 1) != 0;
         }},
        {"a circle far past the range the kernel models to its tolerance, spun",
         [&] {
             const int64_t s = EndedSketch("XY", [&](int64_t k) {
                 M().CreateCircle2d(k, {1e300, -4, 0}, 2);
             });
             return M().Spin(Num(s), {}, {2, 2, 2}, {2, 2, 2}, 315, "Far");
         }},
        {"a hollow thicker than the body",
         [&] {
             const int64_t b = Box({0, 0, 0}, {2, 2, 2});
             return M().Hollow(Num(b), List{"0"}, 5, "Thick");
         }},
        {"a blend of an edge the body does not have",
         [&] {
             const int64_t b = Box({0, 0, 0}, {10, 10, 10});
             return M().BlendEdges(Num(b), List{"12"}, 1, "Missing");
         }},
        {"a chamfer wider than the faces",
         [&] {
             const int64_t b = Box({0, 0, 0}, {10, 10, 10});
             return M().ChamferEdges(Num(b), List{"0"}, 20, 20, "Wide");
         }},
        {"a subtraction that leaves nothing",
         [&] {
             const int64_t b = Box({0, 0, 0}, {2, 2, 2});
             const int64_t tool = Box({-1, -1, -1}, {4, 4, 4});
             return M().BooleanBodies(Num(b), List{Num(tool)}, 1, "Nothing");
         }},
        {"a union with a body it does not meet",
         [&] {
             const int64_t b = Box({0, 0, 0}, {2, 2, 2});
             const int64_t far = Box({100, 0, 0}, {2, 2, 2});
             return M().BooleanBodies(Num(b), List{Num(far)}, 0, "Apart");
         }},
        {"a cylinder without radius",
         [&] {
             return M().CreateSolidCylinder({0, 0, 0}, {0, 0, 1}, 0, 5) != 0;
         }},
        {"a box whose edges are parallel",
         [&] {
             return M().CreateSolidBox({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}) != 0;
         }},
        {"a route without diameter",
         [&] {
             EXPECT_GT(M().CreateRefEntity(2, {}, {5, 0, 0, 0, 0, 0}, ""), 0);
             return M().Route({0, 0, 0}, List{Num(M().State().nextNumber - 1)},
                              std::vector<double>{0}, {}, "Thin");
         }},
    };
    for (const auto& c : cases) {
        KQLogCapture log;
        // Set-up steps succeed; the last call fails with a reason.
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_TRUE(Mentions(log, "\tModel: ")) << c.what << "\n" << Joined(log);
    }
    // Whatever was refused, every body left is valid.
    for (int64_t body : kqgeom::GeometryKernel::VisibleBodies(M().State(), 0)) {
        Shape(body);
    }
}

// A mirror is the body as it was when mirrored, so that a body united with its own mirror
// is one symmetric solid; bodies that refer to each other (only a hand-made file can hold
// them) are refused with a reason, never followed round.
TEST_F(GeometryKernelTest, ABodyUnitedWithItsMirrorIsMadeAndACycleOfBodiesIsRefused) {
    const int64_t half = Box({0, 0, 0}, {10, 20, 30});
    ASSERT_TRUE(M().MirrorEntities(List{Num(half)}, "YZ", "Other half"));
    const int64_t mirror = LastBody();
    ASSERT_TRUE(M().BooleanBodies(Num(half), List{Num(mirror)}, 0, "Whole"));
    EXPECT_NEAR(Volume(half), 12000, 1e-6 * 12000);
    GProp_GProps whole;
    BRepGProp::VolumeProperties(Shape(half), whole);
    EXPECT_NEAR(whole.CentreOfMass().X(), 0, 1e-9);

    // Two mirrors, each of the other.
    const std::string cycle = "KQMODEL 1\nnext 4 active 1\n"
                              "E 1 1 0 0 0 0 - 0 0 0\n"
                              "E 2 3 1 9 0 0 - 6 0 0 0 1 0 0 1 3 0\n"
                              "E 3 3 1 9 0 0 - 6 0 0 0 1 0 0 1 2 0\n"
                              "END\n";
    std::ofstream(Dir() / "cycle.kqm") << cycle;
    const ModelState before = M().State();
    KQLogCapture log;
    EXPECT_EQ(M().OpenFile("cycle.kqm", "", ""), 0);
    EXPECT_TRUE(Mentions(log, "is made from itself")) << Joined(log);
    EXPECT_EQ(M().State(), before);
}

// Coinciding sections of a loft are refused before Open CASCADE sees them.
TEST_F(GeometryKernelTest, ALoftThroughOnePlaneTwiceInARowIsRefused) {
    const int64_t small = EndedSketch("XY", [&](int64_t s) {
        M().CreateCircle2d(s, {0, 0, 0}, 1);
    });
    const int64_t large = EndedSketch("XY", [&](int64_t s) {
        M().CreateCircle2d(s, {0, 0, 0}, 2);
    });
    ASSERT_GT(M().CreateRefEntity(0, {}, {0, 0, 6, 0, 0, 1}, "Up6"), 0);
    const int64_t up = EndedSketch(Num(M().State().nextNumber - 1), [&](int64_t s) {
        M().CreateCircle2d(s, {0, 0, 0}, 2);
    });
    const double directions[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const struct {
        const char* what;
        List sections;
    } cases[] = {
        {"the same section twice", List{Num(small), Num(small)}},
        {"the same section twice at the end", List{Num(small), Num(up), Num(up)}},
        {"the same section twice at the start", List{Num(small), Num(small), Num(up)}},
        {"two sections in one plane", List{Num(small), Num(large), Num(up)}},
    };
    for (const auto& c : cases) {
        const ModelState before = M().State();
        KQLogCapture log;
        const auto sections = static_cast<Texts>(c.sections);
        EXPECT_EQ(M().Loft(c.sections, std::span(directions, 3 * sections.size()), {}, "Flat"), 0)
            << c.what;
        EXPECT_TRUE(Mentions(log, "lie in one plane")) << c.what << "\n" << Joined(log);
        EXPECT_EQ(M().State(), before) << c.what;
    }
}

// Walls of a hollow: the named faces of the real solid (also of spun and united bodies,
// whose faces the model alone does not know) are left open; with none the walls enclose a
// void.
TEST_F(GeometryKernelTest, HollowAndTaperNameTheFacesOfTheRealSolid) {
    const int64_t closed = Box({0, 0, 0}, {10, 20, 30});
    ASSERT_TRUE(M().Hollow(Num(closed), {}, 1, "Shell"));
    EXPECT_NEAR(Volume(closed), 6000 - 8 * 18 * 28, 1e-6 * 6000);
    EXPECT_EQ(Count(Shape(closed), TopAbs_SHELL), 2);

    // A ring r 3..8, z 0..5 spun about z, open at its top: the core r 4..7, z 1..5 goes.
    const int64_t sketch = EndedSketch("ZX", [&](int64_t s) {
        M().CreateRectangle2dBy2Points(s, {0, 3, 0}, {5, 8, 0});
    });
    ASSERT_TRUE(M().Spin(Num(sketch), {}, {0, 0, 0}, {0, 0, 1}, 360, "Ring"));
    const int64_t ring = LastBody();
    ASSERT_TRUE(M().Hollow(Num(ring), List{FaceFacing(ring, gp::DZ())}, 1, "Cup"));
    EXPECT_NEAR(Volume(ring), kPi * (64 - 9) * 5 - kPi * (49 - 16) * 4, 1e-6 * 1000);

    // Two 10-cubes side by side: the union's long sides are split at the seam, so that it
    // has more planar faces than the box it was made from, and its end face comes after the
    // box's six. Tapering that face about XY by 5 degrees adds or takes a wedge of
    // h^2 tan(a) / 2 per unit of width.
    const int64_t bar = Box({0, 0, 0}, {10, 10, 10});
    ASSERT_TRUE(M().BooleanBodies(Num(bar), List{Num(Box({10, 0, 0}, {10, 10, 10}))}, 0, "Bar"));
    const auto end = FacesFacing(bar, gp::DX());
    ASSERT_EQ(end.size(), 1u);
    EXPECT_GE(std::stoi(end[0]), 6);
    ASSERT_TRUE(M().Taper(Num(bar), "XY", "", List(end), 5, {}, 0, "Draft"));
    EXPECT_NEAR(std::fabs(Volume(bar) - 2000), 100 * std::tan(5 * kPi / 180) / 2 * 10, 1e-3);

    // An index past the real solid's planar faces is still refused with the count.
    KQLogCapture log;
    EXPECT_FALSE(M().Hollow(Num(ring), List{"9"}, 1, "Past"));
    EXPECT_TRUE(Mentions(log, "has 4 planar faces")) << Joined(log);
}

// A loft leaves its sections in their start directions and follows a guide curve: two
// unit circles 6 apart, left upward and tilted towards +x (and arriving tilted back), or
// led along an arch that leaves and arrives upright, bulge towards +x; sections in line with their
// directions give the straight cylinder.
TEST_F(GeometryKernelTest, ALoftFollowsItsStartDirectionsAndItsGuideCurve) {
    const int64_t low = EndedSketch("XY", [&](int64_t s) { M().CreateCircle2d(s, {0, 0, 0}, 1); });
    ASSERT_GT(M().CreateRefEntity(0, {}, {0, 0, 6, 0, 0, 1}, "Up6"), 0);
    const int64_t high = EndedSketch(Num(M().State().nextNumber - 1), [&](int64_t s) {
        M().CreateCircle2d(s, {0, 0, 0}, 1);
    });
    const SketchBegin rail = M().BeginSketch3d();
    const std::vector<double> bend{0, 0, 0, 0, 0, 2, 3, 0, 3, 0, 0, 4, 0, 0, 6};
    const int64_t arch = M().CreateBSpline3d(rail.sketch, 5, bend, 3, false);
    ASSERT_GT(arch, 0);
    ASSERT_TRUE(M().EndSketch(rail.sketch, ""));
    const double upright[6] = {0, 0, 1, 0, 0, 1};
    const double tilted[6] = {1, 0, 1, -1, 0, 1};
    const struct {
        const char* what;
        std::span<const double> directions;
        List guides;
        bool bulges;
    } cases[] = {
        {"upright", upright, {}, false},
        {"no directions", std::span<const double>(), {}, false},
        {"tilted start directions", tilted, {}, true},
        {"a guide arch", upright, List{Num(arch)}, true},
    };
    for (const auto& c : cases) {
        std::vector<double> directions(c.directions.begin(), c.directions.end());
        directions.resize(6, 0.0);
        KQLogCapture made;
        const int64_t loft = M().Loft(List{Num(low), Num(high)}, directions, c.guides, "Tube");
        ASSERT_GT(loft, 0) << c.what << "\n" << Joined(made);
        GProp_GProps properties;
        BRepGProp::VolumeProperties(Shape(loft), properties);
        if (c.bulges) {
            EXPECT_GT(properties.CentreOfMass().X(), 0.5) << c.what;
            EXPECT_GT(properties.Mass(), kPi * 6 / 2) << c.what;
        } else {
            EXPECT_NEAR(properties.CentreOfMass().X(), 0, 1e-9) << c.what;
            EXPECT_NEAR(properties.Mass(), kPi * 6, 1e-3 * 19) << c.what;
        }
    }
    KQLogCapture log;
    EXPECT_EQ(M().Loft(List{Num(low), Num(high)}, upright, List{Num(arch), Num(arch)}, "Two"), 0);
    EXPECT_TRUE(Mentions(log, "a loft follows one guide curve, not 2")) << Joined(log);
}

// A pattern that lists features repeats them in the seed, in either mode: a hole, a row of
// holes; a boss, a ring of bosses. Anything but a union or subtraction of the seed is
// refused with a reason.
TEST_F(GeometryKernelTest, APatternOfFeaturesRepeatsThemNotTheBody) {
    const auto lastFeature = [&] {
        int64_t last = 0;
        for (const auto& [n, e] : M().State().entities) {
            last = e.kind == Kind::Feature ? n : last;
        }
        return Num(last);
    };
    const int64_t plate = Box({0, 0, 0}, {40, 10, 5});
    const int64_t pin = M().CreateSolidCylinder({5, 5, -1}, {0, 0, 1}, 1, 7);
    ASSERT_TRUE(M().BooleanBodies(Num(plate), List{Num(pin)}, 1, "Hole"));
    const std::string hole = lastFeature();
    const size_t bodies = kqgeom::GeometryKernel::VisibleBodies(M().State(), 0).size();
    for (int32_t mode : {1, 0}) {
        ASSERT_TRUE(M().LinearPattern(Num(plate), List{hole}, {1, 0, 0}, 10, 4, mode, "Holes"));
        EXPECT_NEAR(Volume(plate), 2000 - 4 * kPi * 5, 1e-6 * 2000) << mode;
        EXPECT_EQ(kqgeom::GeometryKernel::VisibleBodies(M().State(), 0).size(), bodies) << mode;
        ASSERT_TRUE(M().UndoRedo(0, "").ok);
    }

    const int64_t disc = M().CreateSolidCylinder({0, 50, 0}, {0, 0, 1}, 10, 2);
    const int64_t boss = M().CreateSolidCylinder({6, 50, 2}, {0, 0, 1}, 1, 3);
    ASSERT_TRUE(M().BooleanBodies(Num(disc), List{Num(boss)}, 0, "Boss"));
    ASSERT_TRUE(M().CircularPattern(Num(disc), List{lastFeature()}, {0, 50, 0}, {0, 0, 1}, 360, 6,
                                    1, "Bosses"));
    EXPECT_NEAR(Volume(disc), kPi * 100 * 2 + 6 * kPi * 3, 1e-6 * 700);

    ASSERT_TRUE(M().BlendEdges(Num(plate), List{"0"}, 0.5, "Round"));
    const ModelState before = M().State();
    for (const std::string& wrong : {lastFeature(), Num(disc + 2)}) {
        KQLogCapture log;
        EXPECT_FALSE(M().LinearPattern(Num(plate), List{wrong}, {1, 0, 0}, 10, 2, 1, "Wrong"));
        EXPECT_TRUE(Mentions(log, "is no union or subtraction of seed body")) << Joined(log);
        EXPECT_EQ(M().State(), before);
    }
}

// The volume of a pipe of radius r along axis-parallel runs of total length `length` with
// `bends` right-angled bends, each with a ball: per bend the ball adds pi r^3 / 3 and the two
// cylinders' common part (a quarter of their bicylinder) 4 r^3 / 3 is counted once.
double BentPipeVolume(double r, double length, int bends) {
    return kPi * r * r * length - bends * (4.0 / 3 - kPi / 3) * r * r * r;
}

// Whether the shape has a flat round end of radius r centred at the point.
bool HasEndDisc(const TopoDS_Shape& shape, const gp_Pnt& centre, double r) {
    for (TopExp_Explorer face(shape, TopAbs_FACE); face.More(); face.Next()) {
        if (BRepAdaptor_Surface(TopoDS::Face(face.Current())).GetType() != GeomAbs_Plane) {
            continue;
        }
        GProp_GProps area;
        BRepGProp::SurfaceProperties(face.Current(), area);
        if (area.CentreOfMass().Distance(centre) < 1e-6 &&
            std::fabs(area.Mass() - kPi * r * r) < 1e-6) {
            return true;
        }
    }
    return false;
}

// A route whose straight pipe would meet an entity it keeps clear of is led round it in runs
// along the axes, a tenth of its diameter clear of the entity's box; one that meets nothing
// stays straight.
TEST_F(GeometryKernelTest, ARouteIsLedRoundTheEntitiesItKeepsClearOf) {
    const auto point = [&](const std::array<double, 6>& at) {
        EXPECT_GT(M().CreateRefEntity(2, {}, at, ""), 0);
        return M().State().nextNumber - 1;
    };
    const int64_t end = point({100, 0, 0, 0, 0, 0});
    const int64_t block = Box({40, -10, -10}, {20, 20, 20});
    const int64_t dot = point({50, 30, 0, 0, 0, 0});
    const int64_t lower = Box({40, -110, -50}, {20, 58, 100});
    const int64_t upper = Box({40, -48, -50}, {20, 58, 100});
    const int64_t cup = Box({-10, -10, -10}, {20, 20, 20});
    ASSERT_TRUE(M().Hollow(Num(cup), List{FaceFacing(cup, gp::DZ())}, 2, "Cup"));
    // The pipe (diameter 2) goes out sideways by the block's half width, the radius and the
    // clearance (10 + 1 + 0.2), along, and back: two bends. Past a point only by 1.2; through
    // the gap of a wall (y from -52 to -48) at its side nearer the straight line; from inside
    // a cup (open at z = 10) up out of it, over its rim and down.
    struct Case {
        const char* what;
        Vec3 start;
        std::vector<int64_t> avoided;
        double length;
        int bends;
        double clearance;
    } cases[] = {
        {"a block in the way", {0, 0, 0}, {block}, 100 + 2 * 11.2, 2, 0.2},
        {"a point in the way", {0, 30, 0}, {dot}, 100 + 2 * 1.2, 2, 0.2},
        {"a wall with a gap", {0, -60, 0}, {lower, upper}, 100 + 2 * 9.2, 2, 0.2},
        {"out of a cup", {0, 0, 0}, {cup}, 11.2 + 100 + 11.2, 2, 0.2},
    };
    for (const Case& c : cases) {
        const gp_Pnt start(c.start[0], c.start[1], c.start[2]);
        const int64_t to = c.start[1] == 0 ? end : point({100, c.start[1], 0, 0, 0, 0});
        std::vector<std::string> avoided;
        for (int64_t number : c.avoided) {
            avoided.push_back(Num(number));
        }
        ASSERT_TRUE(
            M().Route(c.start, List{Num(to)}, std::vector<double>{2}, List(avoided), c.what));
        const int64_t route = M().State().nextNumber - 1;
        const TopoDS_Shape pipe = Shape(route);
        EXPECT_NEAR(VolumeOf(pipe), BentPipeVolume(1, c.length, c.bends), 1e-6 * c.length)
            << c.what;
        double nearest = 1e9;
        for (int64_t number : c.avoided) {
            BRepExtrema_DistShapeShape apart(
                pipe, number == dot ? BRepBuilderAPI_MakeVertex(gp_Pnt(50, 30, 0)).Shape()
                                    : kernel_->ShapeOf(M().State(), number));
            ASSERT_TRUE(apart.IsDone());
            nearest = std::min(nearest, apart.Value());
        }
        EXPECT_NEAR(nearest, c.clearance, 1e-6) << c.what;
        EXPECT_TRUE(HasEndDisc(pipe, start, 1)) << c.what;
        EXPECT_TRUE(HasEndDisc(pipe, gp_Pnt(100, c.start[1], 0), 1)) << c.what;
    }
    const int64_t route = M().State().nextNumber - 1;
    const double volume = Volume(route);
    Bnd_Box box;
    BRepBndLib::Add(Shape(route), box);

    // Undo, redo and the model file bring the same pipe back, in a fresh client too.
    ASSERT_TRUE(M().UndoRedo(0, "").ok);
    EXPECT_TRUE(kernel_->ShapeOf(M().State(), route).IsNull());
    ASSERT_TRUE(M().UndoRedo(1, "").ok);
    EXPECT_NEAR(Volume(route), volume, 1e-9 * volume);
    // Beside the block the pipe stays straight, also past a point it keeps clear of.
    const int64_t beside = point({100, 12, 0, 0, 0, 0});
    ASSERT_TRUE(M().Route({0, 12, 0}, List{Num(beside)}, std::vector<double>{2},
                          List{Num(block), Num(end)}, "Beside"));
    EXPECT_NEAR(Volume(M().State().nextNumber - 1), kPi * 100, 1e-6 * 100);

    ASSERT_TRUE(M().SaveFile("routed.kqm"));
    KQKernelModel fresh(Dir().string());
    const auto other = std::make_shared<kqgeom::GeometryKernel>();
    fresh.SetShapeKernel(other);
    ASSERT_GT(fresh.OpenFile("routed.kqm", "", ""), 0);
    const TopoDS_Shape again = other->ShapeOf(fresh.State(), route);
    ASSERT_FALSE(again.IsNull());
    EXPECT_NEAR(VolumeOf(again), volume, 1e-9 * volume);
    Bnd_Box againBox;
    BRepBndLib::Add(again, againBox);
    EXPECT_NEAR(againBox.SquareExtent(), box.SquareExtent(), 1e-9);
    EXPECT_NEAR(againBox.CornerMin().Distance(box.CornerMin()), 0, 1e-9);
}

// A route that finds no way round what it keeps clear of is refused with its reason, and
// the model stays as it was.
TEST_F(GeometryKernelTest, ARouteWithNoWayIsRefusedWithItsReason) {
    ASSERT_GT(M().CreateRefEntity(2, {}, {100, 0, 0, 0, 0, 0}, ""), 0);
    const std::string far = Num(M().State().nextNumber - 1);
    ASSERT_GT(M().CreateRefEntity(2, {}, {50, 0, 0, 0, 0, 0}, ""), 0);
    const std::string inBlock = Num(M().State().nextNumber - 1);
    const int64_t block = Box({40, -10, -10}, {20, 20, 20});
    const int64_t shell = Box({-10, -10, -10}, {20, 20, 20});
    ASSERT_TRUE(M().Hollow(Num(shell), {}, 2, "Closed shell"));
    struct Case {
        const char* what;
        Vec3 start;
        std::string through;
        List avoided;
        std::string reason;
    } cases[] = {
        {"an end inside the block",
         {0, 20, 0},
         inBlock,
         List{Num(block)},
         "(50, 0, 0) lies in entity " + Num(block) + ", which it keeps clear of"},
        {"a start closed in by the shell",
         {0, 0, 0},
         far,
         List{Num(shell)},
         "finds no way from (0, 0, 0) to (100, 0, 0) round the entities it keeps clear of"},
        {"a document to keep clear of",
         {0, 0, 0},
         far,
         List{"1"},
         "cannot keep clear of entity 1, a document"},
    };
    const ModelState before = M().State();
    for (const Case& c : cases) {
        KQLogCapture log;
        EXPECT_FALSE(M().Route(c.start, List{c.through}, std::vector<double>{2}, c.avoided, c.what))
            << c.what;
        EXPECT_TRUE(Mentions(log, "\tModel: ")) << Joined(log);
        EXPECT_TRUE(Mentions(log, c.reason)) << c.what << "\n" << Joined(log);
        EXPECT_EQ(M().State(), before) << c.what;
    }
}

// The search for a route's way among many entities stops at the time bound like any step.
TEST_F(GeometryKernelTest, ARouteSearchIsGivenUpAtTheTimeBound) {
    model_->SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>(0.3));
    std::mt19937 strew(21);
    std::uniform_real_distribution<double> along(8, 88);
    std::uniform_real_distribution<double> across(30, 64);
    std::vector<std::string> cubes;
    for (int i = 0; i < 200; ++i) {
        const double x = i == 0 ? 47 : along(strew);
        const double y = i == 0 ? 47 : across(strew);
        const double z = i == 0 ? 47 : across(strew);
        cubes.push_back(Num(Box({x, y, z}, {6, 6, 6})));
    }
    ASSERT_GT(M().CreateRefEntity(2, {}, {100, 50, 50, 0, 0, 0}, ""), 0);
    const std::string end = Num(M().State().nextNumber - 1);
    const ModelState before = M().State();
    KQLogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(M().Route({0, 50, 50}, List{end}, std::vector<double>{2}, List(cubes), "Pipe"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Mentions(log, "was given up")) << Joined(log);
    EXPECT_LT(seconds, 5) << "the bound is 0.3 s";
    EXPECT_EQ(M().State(), before);
}

// A step that Open CASCADE does not break off (the offset of a spun ellipse) is given up at
// the time bound all the same, and the model stays as it was.
TEST_F(GeometryKernelTest, AStepThatCannotBeBrokenOffIsGivenUpAtTheTimeBound) {
    const int64_t sketch = EndedSketch("XY", [&](int64_t s) {
        M().CreateEllipse2d(s, {10, 0, 0}, 4, 2, 0.3);
    });
    ASSERT_TRUE(M().Spin(Num(sketch), {}, {0, 0, 0}, {0, 1, 0}, 180, "Egg arch"));
    const int64_t arch = LastBody();
    // Its closed hollow of wall 1 takes Open CASCADE seconds.
    model_->SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>(0.5));
    const ModelState before = M().State();
    KQLogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(M().Hollow(Num(arch), {}, 1, "Shell"));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Mentions(log, "was given up")) << Joined(log);
    EXPECT_LT(seconds, 5) << "the bound is 0.5 s";
    EXPECT_EQ(M().State(), before);
}

// A change whose solids take longer than the bound is given up and refused.
TEST_F(GeometryKernelTest, AChangePastTheTimeBoundIsRefused) {
    const int64_t box = Box({0, 0, 0}, {10, 10, 10});
    model_->SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>(0.0));
    const ModelState before = M().State();
    KQLogCapture log;
    EXPECT_FALSE(M().BlendEdges(Num(box), List{"0"}, 1, "Late"));
    EXPECT_TRUE(Mentions(log, "was given up")) << Joined(log);
    EXPECT_EQ(M().State(), before);
}

// The entities a file opens into in a fresh model.
int32_t OpenedEntities(const KQKernelModel& model, const char* name) {
    KQKernelModel fresh(model.Directory());
    fresh.SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>());
    return fresh.OpenFile(name, "", "");
}

TEST_F(GeometryKernelTest, StepAndBrepFilesGiveTheSameSolidsBack) {
    const int64_t box = Box({0, 0, 0}, {10, 10, 10});
    const int64_t pin = M().CreateSolidCylinder({5, 5, -5}, {0, 0, 1}, 2, 20);
    ASSERT_TRUE(M().BooleanBodies(Num(box), List{Num(pin)}, 0, "Pinned"));
    ASSERT_TRUE(M().BlendEdges(Num(box), List(EdgesAlong(box, 2)), 1, "Round"));
    const double volume = Volume(box);
    const int faces = Count(Shape(box), TopAbs_FACE);
    const int64_t sphere = M().CreateSolidSphere({30, 0, 0}, 3);
    ASSERT_GT(sphere, 0);

    for (const char* name : {"part.step", "part.STP", "part.brep"}) {
        ASSERT_TRUE(M().SaveFile(name)) << name;
        EXPECT_FALSE(fs::exists(Dir() / (std::string(name) + ".kqtmp"))) << name;
        KQKernelModel fresh((Dir()).string());
        fresh.SetShapeKernel(kernel_);
        ASSERT_EQ(fresh.OpenFile(name, "Opened", ""), 3) << name; // a document, two bodies
        const auto bodies = kqgeom::GeometryKernel::VisibleBodies(fresh.State(), 0);
        ASSERT_EQ(bodies.size(), 2u) << name;
        const TopoDS_Shape back = kernel_->ShapeOf(fresh.State(), bodies[0]);
        EXPECT_TRUE(BRepCheck_Analyzer(back).IsValid()) << name;
        EXPECT_NEAR(VolumeOf(back), volume, 1e-6 * volume) << name;
        EXPECT_EQ(Count(back, TopAbs_FACE), faces) << name;
        EXPECT_NEAR(VolumeOf(kernel_->ShapeOf(fresh.State(), bodies[1])), 4.0 / 3 * kPi * 27, 1e-3)
            << name;
        if (std::string(name) != "part.brep") {
            // The names come along (a body without one is called after its number).
            EXPECT_EQ(fresh.Find(bodies[0])->name, "Body" + Num(box)) << name;
        }
        // The client's own model file keeps the imported solids too.
        ASSERT_TRUE(fresh.SaveFile("opened.kqm")) << name;
        KQKernelModel again((Dir()).string());
        again.SetShapeKernel(kernel_);
        ASSERT_EQ(again.OpenFile("opened.kqm", "", ""), 3) << name;
        EXPECT_NEAR(VolumeOf(kernel_->ShapeOf(again.State(), bodies[0])), volume, 1e-6 * volume);
    }

    // One document of a model of two: only its body goes into the file.
    KQKernelModel two(Dir().string());
    two.SetShapeKernel(kernel_);
    const int64_t first = two.MakeNewDocument(0, "First").number;
    ASSERT_GT(two.CreateSolidSphere({0, 0, 0}, 1), 0);
    ASSERT_GT(two.MakeNewDocument(0, "Second").number, first);
    ASSERT_GT(two.CreateSolidSphere({0, 0, 0}, 2), 0);
    ASSERT_TRUE(two.SaveFileWithModel("first.step", static_cast<int32_t>(first)));
    ASSERT_EQ(OpenedEntities(two, "first.step"), 2); // a document and the small sphere

    // A STEP file as a component's document, placed 100 along x.
    KQKernelModel assembly(Dir().string());
    assembly.SetShapeKernel(kernel_);
    ASSERT_GT(assembly.MakeNewDocument(1, "Assembly").number, 0);
    Matrix placement{1, 0, 0, 100, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int64_t component = assembly.InsertComponent("Part", "part.step", placement, "");
    ASSERT_GT(component, 0);
    EXPECT_TRUE(assembly.SaveFile("assembly.step"));
    KQKernelModel reread(Dir().string());
    reread.SetShapeKernel(kernel_);
    ASSERT_EQ(reread.OpenFile("assembly.step", "", ""), 3);
    const auto placed = kqgeom::GeometryKernel::VisibleBodies(reread.State(), 0);
    GProp_GProps properties;
    BRepGProp::VolumeProperties(kernel_->ShapeOf(reread.State(), placed[1]), properties);
    EXPECT_NEAR(properties.CentreOfMass().X(), 130, 1e-6); // the sphere, moved with the part

    // Names outside the directory stay refused, files that are no STEP do not open.
    EXPECT_FALSE(M().SaveFile("../out.step"));
    std::ofstream(Dir() / "bad.step") << "not a step file";
    const ModelState before = M().State();
    EXPECT_EQ(M().OpenFile("bad.step", "", ""), 0);
    EXPECT_EQ(M().State(), before);
}

// The binary glTF of a view: its header, JSON chunk and triangle count.
TEST_F(GeometryKernelTest, ViewIsABinaryGltfOfTheVisibleBodiesWithEdges) {
    const int64_t box = Box({0, 0, 0}, {10, 20, 30});
    ASSERT_TRUE(M().Update3DViewData(""));
    ASSERT_TRUE(M().Update3DViewData(Num(box)));
    for (const std::string& name : {std::string("view/model.glb"), "view/" + Num(box) + ".glb"}) {
        std::ifstream in(Dir() / name, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        ASSERT_GE(file.size(), 28u) << name;
        uint32_t header[5];
        std::memcpy(header, file.data(), sizeof header);
        EXPECT_EQ(header[0], 0x46546C67u); // "glTF"
        EXPECT_EQ(header[1], 2u);
        EXPECT_EQ(header[2], file.size());
        EXPECT_EQ(header[4], 0x4E4F534Au); // "JSON"
        const std::string json = file.substr(20, header[3]);
        // A box is 12 triangles (36 indices) and 12 edges of one segment each (24 indices).
        EXPECT_NE(json.find("\"count\":36,\"type\":\"SCALAR\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"count\":24,\"type\":\"SCALAR\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"mode\":4"), std::string::npos);
        EXPECT_NE(json.find("\"mode\":1"), std::string::npos);
        EXPECT_NE(json.find("\"max\":[0.00999999978,0.0199999996,0.0299999993]"), std::string::npos)
            << json; // metres
        uint32_t bin[2];
        std::memcpy(bin, file.data() + 20 + header[3], sizeof bin);
        EXPECT_EQ(bin[1], 0x004E4942u); // "BIN"
        EXPECT_EQ(20 + header[3] + 8 + bin[0], file.size());
    }
    EXPECT_EQ(kqgeom::ViewFileName(""), "view/model.glb");
    // A view folder that is a symbolic link is refused.
    fs::remove_all(Dir() / "view");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", Dir() / "view");
    EXPECT_FALSE(M().Update3DViewData(""));
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "model.glb"));
}

// A binary glTF read back: its JSON text and binary chunk, and the numbers of its accessors.
struct Glb {
    std::string json;
    std::string bin;

    explicit Glb(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        uint32_t length = 0;
        if (file.size() >= 28) {
            std::memcpy(&length, file.data() + 12, sizeof length);
            json = file.substr(20, length);
            bin = file.substr(std::min(file.size(), size_t{28} + length));
        }
    }

    // The objects of the array under a key, each as its text.
    std::vector<std::string> Objects(const std::string& key) const {
        std::vector<std::string> objects;
        size_t at = json.find("\"" + key + "\":[");
        if (at == std::string::npos) {
            return objects;
        }
        int depth = 0;
        size_t start = 0;
        for (at = json.find('[', at) + 1; at < json.size() && !(depth == 0 && json[at] == ']');
             ++at) {
            if (json[at] == '{' && depth++ == 0) {
                start = at;
            } else if (json[at] == '}' && --depth == 0) {
                objects.push_back(json.substr(start, at - start + 1));
            }
        }
        return objects;
    }

    static double Number(const std::string& object, const std::string& key) {
        const size_t at = object.find("\"" + key + "\":");
        return at == std::string::npos ? -1
                                       : std::strtod(object.c_str() + at + key.size() + 3, nullptr);
    }

    // The floats of a VEC3 accessor.
    std::vector<std::array<float, 3>> Vectors(size_t accessor) const {
        const std::string a = Objects("accessors").at(accessor);
        const std::string view =
            Objects("bufferViews").at(static_cast<size_t>(Number(a, "bufferView")));
        const auto count = static_cast<size_t>(Number(a, "count"));
        std::vector<std::array<float, 3>> out(count);
        std::memcpy(out.data(), bin.data() + static_cast<size_t>(Number(view, "byteOffset")),
                    count * sizeof out[0]);
        return out;
    }
};

// The view is in metres with a unit normal at each position: smooth on curved faces (a
// sphere's normals point away from its centre), and each mesh tells its faces' triangles.
TEST_F(GeometryKernelTest, ViewIsInMetresWithSmoothNormalsAndFaceTriangles) {
    Box({0, 0, 0}, {10, 20, 30});
    ASSERT_NE(M().CreateSolidSphere({30, 0, 0}, 5), 0);
    ASSERT_TRUE(M().Update3DViewData(""));
    const Glb glb(Dir() / "view/model.glb");
    EXPECT_NE(glb.json.find("\"unit\":\"m\""), std::string::npos) << glb.json;
    const std::vector<std::string> meshes = glb.Objects("meshes");
    ASSERT_EQ(meshes.size(), 2u);
    const std::array<size_t, 2> faceCounts{6, 1};
    for (size_t m = 0; m < meshes.size(); ++m) {
        const auto positions = glb.Vectors(static_cast<size_t>(Glb::Number(meshes[m], "POSITION")));
        const double normal = Glb::Number(meshes[m], "NORMAL");
        ASSERT_GE(normal, 0) << meshes[m];
        const auto normals = glb.Vectors(static_cast<size_t>(normal));
        ASSERT_EQ(normals.size(), positions.size());
        const std::array<double, 3> centre =
            m == 0 ? std::array<double, 3>{0.005, 0.01, 0.015} : std::array<double, 3>{0.03, 0, 0};
        for (size_t i = 0; i < normals.size(); ++i) {
            const auto& n = normals[i];
            const auto& p = positions[i];
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
            const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double outward = (n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / r;
            if (m == 0) {
                ASSERT_LE(std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]), 0.061); // metres
                EXPECT_GT(outward, 0) << i; // the box's normals point out of it
            } else {
                EXPECT_NEAR(r, 0.005, 1e-5) << i;
                EXPECT_GT(outward, 0.99) << i;
            }
        }
        // The faces' triangle counts add up to the mesh's triangles.
        const size_t at = meshes[m].find("\"faceTriangles\":[");
        ASSERT_NE(at, std::string::npos) << meshes[m];
        std::vector<double> counts;
        for (const char* c = meshes[m].c_str() + at + 17; *c != ']';) {
            char* end = nullptr;
            counts.push_back(std::strtod(c, &end));
            c = *end == ',' ? end + 1 : end;
        }
        EXPECT_EQ(counts.size(), faceCounts[m]);
        double sum = 0;
        for (double c : counts) {
            sum += c;
        }
        const std::string index =
            glb.Objects("accessors").at(static_cast<size_t>(Glb::Number(meshes[m], "indices")));
        EXPECT_EQ(sum * 3, Glb::Number(index, "count"));
    }
}

// Each face of a body's mesh carries the sketch frame of the planar face of the body as the
// model made it that it lies in (what BeginSketch2dOnPlanarFace takes), or null: a box's six
// faces (also after a fillet, whose round face has none), a cylinder's two ends, none of a
// sphere's.
TEST_F(GeometryKernelTest, ViewGivesEachPlanarFaceItsSketchFrame) {
    const int64_t box = Box({0, 0, 0}, {10, 20, 30});
    ASSERT_TRUE(M().BlendEdges(Num(box), List{"0"}, 2, "Round"));
    ASSERT_NE(M().CreateSolidCylinder({50, 0, 0}, {0, 0, 1}, 2, 5), 0);
    ASSERT_NE(M().CreateSolidSphere({-30, 0, 0}, 5), 0);
    ASSERT_TRUE(M().Update3DViewData(""));
    const Glb glb(Dir() / "view/model.glb");
    const std::vector<std::string> meshes = glb.Objects("meshes");
    ASSERT_EQ(meshes.size(), 3u);
    // The frames of each mesh's faces in its face order: the face number, or -1 for null.
    auto frames = [](const std::string& mesh) {
        std::vector<int> faces;
        const size_t at = mesh.find("\"sketchFaces\":[");
        EXPECT_NE(at, std::string::npos) << mesh;
        for (size_t i = at + 15; i < mesh.size() && mesh[i] != ']';) {
            if (mesh.compare(i, 4, "null") == 0) {
                faces.push_back(-1);
                i += 4;
            } else if (mesh[i] == '{') {
                faces.push_back(std::atoi(mesh.c_str() + mesh.find("\"face\":", i) + 7));
                i = mesh.find('}', i) + 1;
            } else {
                ++i;
            }
        }
        return faces;
    };
    std::vector<int> boxFaces = frames(meshes[0]);
    ASSERT_EQ(boxFaces.size(), 7u) << meshes[0]; // six planes and the fillet's round face
    EXPECT_EQ(std::count(boxFaces.begin(), boxFaces.end(), -1), 1);
    std::sort(boxFaces.begin(), boxFaces.end());
    EXPECT_EQ(boxFaces, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5}));
    // The top face (z = 30, normal +z, u along x) as the model's face 5 has it, in mm.
    EXPECT_NE(meshes[0].find(
                  "{\"face\":5,\"origin\":[0,0,30],\"u\":[1,0,0],\"v\":[0,1,0],\"n\":[0,0,1]}"),
              std::string::npos)
        << meshes[0];
    std::vector<int> cylinderFaces = frames(meshes[1]);
    std::sort(cylinderFaces.begin(), cylinderFaces.end());
    EXPECT_EQ(cylinderFaces, (std::vector<int>{-1, 0, 1})) << meshes[1];
    EXPECT_EQ(frames(meshes[2]), std::vector<int>{-1}) << meshes[2];
}

TEST_F(GeometryKernelTest, MassPropertiesOfTheBodiesAreTheSimulationData) {
    const int64_t box = Box({0, 0, 0}, {10, 20, 30});
    ASSERT_EQ(M().DoSimulation({}), 12);
    const Elements data = M().GetSimulationData(12);
    ASSERT_TRUE(data.ok);
    const double m = 6000;
    const std::vector<double> expected{
        static_cast<double>(box), m, 2200, 5, 10, 15, m * (400 + 900) / 12, m * (100 + 900) / 12,
        m * (100 + 400) / 12,     0, 0,    0};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(data.values[i], expected[i], 1e-6 * (1 + std::fabs(expected[i]))) << i;
    }
}

} // namespace

// A plate of 100 x 75 x 2 with features added one at a time: holes of radius 1 through it
// on a 5 mm grid, and unions of 1 mm cubes inside it (they leave its volume as it is, and
// keep each step small). Every state of the history has the closed form's volume.
class LongHistoryTest : public GeometryKernelTest {
protected:
    static double PlateVolume(int holes) { return 100.0 * 75 * 2 - holes * M_PI * 1 * 1 * 2; }

    void SetUp() override {
        GeometryKernelTest::SetUp();
        plate_ = Box({0, 0, 0}, {100, 75, 2});
        ASSERT_GT(plate_, 0);
    }
    // Adds the next feature, a hole or a cube; its number.
    int64_t Add(bool hole) {
        const int i = static_cast<int>(features_.size());
        const int64_t tool =
            hole ? M().CreateSolidCylinder({2.5 + 5 * (holes_ % 20), 2.5 + 5 * (holes_ / 20), -1},
                                           {0, 0, 1}, 1, 4)
                 : Box({0.2 + 0.49 * (i % 200), 73.5 - 5 * (i / 200), 0.5}, {1, 1, 1});
        EXPECT_GT(tool, 0);
        EXPECT_TRUE(M().BooleanBodies(Num(plate_), List{Num(tool)}, hole ? 1 : 0, ""));
        holes_ += hole ? 1 : 0;
        features_.push_back(M().Find(tool)->owner);
        return features_.back();
    }
    void AddUpTo(size_t count, bool hole) {
        while (features_.size() < count) {
            Add(hole);
        }
    }
    void ExpectVolume(int holes, const char* when) {
        EXPECT_NEAR(Volume(plate_), PlateVolume(holes), 1e-9 * PlateVolume(0)) << when;
    }

    int64_t plate_ = 0;
    int holes_ = 0;
    std::vector<int64_t> features_;
};

TEST_F(LongHistoryTest, TwoHundredFeaturesUndoRedoAndAnEarlyEditKeepTheClosedFormVolumes) {
    AddUpTo(10, true);
    AddUpTo(50, false);
    ExpectVolume(10, "after 50 features");
    // 10 holes more (two changes each: the tool and the cut), all undone and redone.
    AddUpTo(60, true);
    ExpectVolume(20, "after 60 features");
    for (int step = 0; step < 20; ++step) {
        ASSERT_TRUE(M().UndoRedo(0, "").ok);
    }
    ExpectVolume(10, "undone to 50 features");
    for (int step = 0; step < 20; ++step) {
        ASSERT_TRUE(M().UndoRedo(1, "").ok);
    }
    ExpectVolume(20, "redone to 60 features");
    AddUpTo(200, false);
    ExpectVolume(20, "after 200 features");
    // The tenth feature, a hole, switched off and on again: the 190 after it are made
    // again on the plate without it.
    ASSERT_EQ(M().ApplyFeature(0, Num(features_[9])).value, 1);
    ExpectVolume(19, "without the tenth feature");
    ASSERT_EQ(M().ApplyFeature(1, Num(features_[9])).value, 1);
    ExpectVolume(20, "with the tenth feature again");
    const auto mass = M().Shapes()->MassProperties(M().State());
    ASSERT_TRUE(mass.has_value());
    EXPECT_NEAR((*mass)[1], PlateVolume(20), 1e-9 * PlateVolume(0));
}

// A model file carries the solids it has: a fresh client opens it with the solids as they
// were, without making the body's steps again, and an undo starts from a solid on the way.
// A damaged solids section costs only the time to make them again.
TEST_F(LongHistoryTest, AModelFileCarriesItsSolidsAndOpensWithoutMakingThemAgain) {
    AddUpTo(10, true);
    AddUpTo(38, false);
    AddUpTo(40, true);
    ASSERT_TRUE(M().SaveFile("plate.kqm"));
    const auto open = [&](const char* name) {
        auto fresh = std::make_unique<KQKernelModel>(Dir().string());
        auto kernel = std::make_shared<kqgeom::GeometryKernel>();
        fresh->SetShapeKernel(kernel);
        EXPECT_GT(fresh->OpenFile(name, "", ""), 0);
        return std::make_pair(std::move(fresh), kernel);
    };
    {
        auto [model, kernel] = open("plate.kqm");
        // The 40 tools' solids, made at once from their bases, the plate's solid and its
        // solid after 32 steps, as the file carried them: none of the plate's steps made.
        EXPECT_EQ(kernel->CachedShapes(), 40u + 2u);
        const TopoDS_Shape plate = kernel->ShapeOf(model->State(), plate_);
        ASSERT_FALSE(plate.IsNull());
        EXPECT_NEAR(VolumeOf(plate), PlateVolume(12), 1e-9 * PlateVolume(0));
        // The last hole undone (its cut and its tool), from the solid after 32 steps.
        ASSERT_TRUE(model->UndoRedo(0, "").ok);
        ASSERT_TRUE(model->UndoRedo(0, "").ok);
        EXPECT_NEAR(VolumeOf(kernel->ShapeOf(model->State(), plate_)), PlateVolume(11),
                    1e-9 * PlateVolume(0));
    }
    std::string text;
    {
        std::ifstream in(Dir() / "plate.kqm", std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The plate's solid as text that is no solid, then a section that is no hexadecimal:
    // each file opens with the solids made again.
    const size_t solids = text.find("\nB ");
    ASSERT_NE(solids, std::string::npos);
    const size_t hex = text.find(' ', text.find(' ', solids + 3) + 1) + 1;
    std::string notASolid = text;
    notASolid.replace(hex, text.find('\n', hex) - hex, "6e6f20736f6c6964");
    std::string notHex = text;
    notHex[hex] = 'x';
    for (const auto& [damaged, logged] :
         {std::pair{notASolid, "is no valid solid"}, std::pair{notHex, "solids are damaged"}}) {
        {
            std::ofstream out(Dir() / "damaged.kqm", std::ios::binary);
            out << damaged;
        }
        KQLogCapture log;
        auto [model, kernel] = open("damaged.kqm");
        EXPECT_TRUE(Mentions(log, logged)) << Joined(log);
        EXPECT_NEAR(VolumeOf(kernel->ShapeOf(model->State(), plate_)), PlateVolume(12),
                    1e-9 * PlateVolume(0));
    }
}

// The solid cache: least recently used solids go first once the solids pass the bound; a
// hit makes a solid the most recent; a solid no hold names goes at the next sweep, and
// at once when the last hold that names it goes.
TEST(ShapeCacheTest, BoundedByMemoryLeastRecentlyUsedAndOnlyWhatAStateReaches) {
    // Boxes of their own (no parts shared).
    const auto newBox = [] { return BRepPrimAPI_MakeBox(1, 1, 1).Shape(); };
    const TopoDS_Shape box = newBox();
    const size_t bytes = kqgeom::detail::ShapeBytes(box);
    ASSERT_GT(bytes, 0u);
    kqgeom::detail::ShapeCache cache(3 * bytes);
    auto hold = cache.Hold({"a", "b", "c", "d"});
    cache.Put("a", box);
    cache.Put("b", newBox());
    cache.Put("c", newBox());
    EXPECT_EQ(cache.Bytes(), 3 * bytes);
    ASSERT_NE(cache.Find("a"), nullptr); // "a" is now the most recent, "b" the least
    cache.Put("d", newBox());
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(cache.Find("b"), nullptr);
    EXPECT_NE(cache.Find("a"), nullptr);
    EXPECT_NE(cache.Find("d"), nullptr);
    // A solid larger than the bound is kept alone.
    TopoDS_Shape many = box;
    for (int i = 1; i < 4; ++i) {
        many = BRepAlgoAPI_Fuse(many, BRepPrimAPI_MakeBox(gp_Pnt(0.5 * i, 0, 0), 1, 1, 1).Shape())
                   .Shape();
    }
    ASSERT_GT(kqgeom::detail::ShapeBytes(many), 3 * bytes);
    cache.Put("e", many);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_NE(cache.Find("e"), nullptr);
    // "e" is named by no hold: a sweep drops it; the last hold of "a" drops "a".
    cache.Sweep();
    EXPECT_EQ(cache.Count(), 0u);
    cache.Put("a", box);
    auto second = cache.Hold({"a"});
    hold.reset();
    EXPECT_NE(cache.Find("a"), nullptr);
    second.reset();
    EXPECT_EQ(cache.Find("a"), nullptr);
    EXPECT_EQ(cache.Bytes(), 0u);
}

// The states the model lets go take their solids with them: a change after undone steps
// drops the solids only the undone states reached.
TEST_F(GeometryKernelTest, SolidsOfStatesTheModelLetsGoAreDropped) {
    const int64_t box = Box({0, 0, 0}, {10, 10, 10});
    ASSERT_TRUE(M().BlendEdges(Num(box), List{"0"}, 1, "Round"));
    const size_t withBlend = kernel_->CachedShapes();
    ASSERT_TRUE(M().UndoRedo(0, "").ok);
    EXPECT_EQ(kernel_->CachedShapes(), withBlend); // the redo's solid stays
    ASSERT_GT(Box({20, 0, 0}, {5, 5, 5}), 0);      // the redo is gone, and its solid
    EXPECT_EQ(kernel_->CachedShapes(), withBlend); // (the new box's solid instead)
    ASSERT_TRUE(M().UndoRedo(0, "").ok);
    EXPECT_NEAR(Volume(box), 1000, 1e-9);
}

// A change that would take the client's resident memory past its bound is refused with the
// reason, and the model stays as it was.
TEST_F(GeometryKernelTest, AChangePastTheMemoryBoundIsRefused) {
    const int64_t box = Box({0, 0, 0}, {10, 10, 10});
    model_->SetShapeKernel(
        std::make_shared<kqgeom::GeometryKernel>(kqgeom::GeometryLimits::kSecondsPerChange, 1));
    const ModelState before = M().State();
    KQLogCapture log;
    EXPECT_FALSE(M().BlendEdges(Num(box), List{"0"}, 1, "Round"));
    EXPECT_TRUE(Mentions(log, "would take the client's memory to")) << Joined(log);
    EXPECT_EQ(M().State(), before);
}

namespace {

// A plate with holes cut one at a time on a grid, each step's solid.
std::vector<TopoDS_Shape> PlateSteps(int holes) {
    std::vector<TopoDS_Shape> steps{BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 50, 50, 2).Shape()};
    for (int i = 0; i < holes; ++i) {
        const gp_Ax2 axis(gp_Pnt(2.5 + 5 * (i % 10), 2.5 + 5 * (i / 10), -1), gp_Dir(0, 0, 1));
        steps.push_back(
            BRepAlgoAPI_Cut(steps.back(), BRepPrimAPI_MakeCylinder(axis, 1, 4).Shape()).Shape());
    }
    return steps;
}

} // namespace

// Successive solids of a body share most of their parts (a cut leaves the faces it does
// not meet as they were): the cache counts each part once, so 100 steps of a plate take
// about what their parts take together, not the sum of the steps' own estimates (which
// grows with the square of the steps), and dropping steps frees only what no other
// step shares.
TEST(ShapeCacheTest, PartsThatSuccessiveSolidsShareAreCountedOnce) {
    const std::vector<TopoDS_Shape> steps = PlateSteps(100);
    kqgeom::detail::ShapeCache cache(SIZE_MAX);
    std::vector<std::string> keys;
    for (size_t i = 0; i < steps.size(); ++i) {
        keys.push_back("step " + std::to_string(i));
    }
    auto hold = cache.Hold(keys);
    size_t separately = 0;
    BRep_Builder builder;
    TopoDS_Compound together;
    builder.MakeCompound(together);
    for (size_t i = 0; i < steps.size(); ++i) {
        cache.Put(keys[i], steps[i]);
        separately += kqgeom::detail::ShapeBytes(steps[i]);
        builder.Add(together, steps[i]);
    }
    // The estimate of all steps as one compound counts each shared part once; the cache
    // adds only each solid's own share.
    const size_t shared = kqgeom::detail::ShapeBytes(together);
    const size_t own = steps.size() * kqgeom::detail::kShapeBytes;
    EXPECT_LE(cache.Bytes(), shared + own);
    EXPECT_GE(cache.Bytes() + 2 * kqgeom::detail::kShapeBytes, shared);
    EXPECT_LT(5 * cache.Bytes(), separately)
        << "shared " << shared << ", separately " << separately;
    // The last step goes: its own new faces go with it, the parts it shares stay.
    const size_t before = cache.Bytes();
    auto allButLast = cache.Hold({keys.begin(), keys.end() - 1});
    hold.reset();
    EXPECT_EQ(cache.Count(), steps.size() - 1);
    EXPECT_LT(before - cache.Bytes(), kqgeom::detail::ShapeBytes(steps.back()) / 4);
    allButLast.reset();
    EXPECT_EQ(cache.Bytes(), 0u);
}

// A signal inside a call made through the catch point beside it comes back as Open
// CASCADE's exception at that point: the frames of this code above it unwind as for any
// exception (their destructors run), and the client goes on.
TEST(CaughtTest, ASignalInACallComesBackAsItsExceptionAtTheCall) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer stops at Open CASCADE's signal handler, which allocates";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer stops at Open CASCADE's signal handler, which allocates";
#endif
#endif
    const kqgeom::GeometryKernel kernel; // sets Open CASCADE's signal handlers
    for (int round = 0; round < 2; ++round) {
        bool unwound = false;
        struct Mark {
            bool& unwound;
            ~Mark() { unwound = true; }
        };
        try {
            const Mark mark{unwound};
            kqgeom::detail::Caught([] { std::raise(SIGSEGV); });
            ADD_FAILURE() << "no exception";
        } catch (const Standard_Failure& failure) {
            EXPECT_TRUE(unwound);
            EXPECT_STREQ(failure.DynamicType()->Name(), "OSD_SIGSEGV");
        }
    }
}

// Reading a shape file does not break off by itself: a large STEP file opened under a
// short bound is given up at about the bound (here a tenth of what it takes), with the
// model as it was, and under the full bound it opens.
TEST_F(GeometryKernelTest, AStepFileReadPastTheTimeBoundIsGivenUpAtTheBound) {
    BRep_Builder builder;
    TopoDS_Compound pins;
    builder.MakeCompound(pins);
    for (int i = 0; i < 600; ++i) {
        const gp_Ax2 axis(gp_Pnt(3 * (i % 30), 3 * (i / 30), 0), gp_Dir(0, 0, 1));
        builder.Add(pins, BRepPrimAPI_MakeCylinder(axis, 1, 2).Shape());
    }
    STEPControl_Writer writer;
    ASSERT_EQ(writer.Transfer(pins, STEPControl_AsIs), IFSelect_RetDone);
    ASSERT_EQ(writer.Write((Dir() / "pins.step").string().c_str()), IFSelect_RetDone);
    const auto open = [&](double bound, int32_t& entities) {
        KQKernelModel fresh(Dir().string());
        fresh.SetShapeKernel(std::make_shared<kqgeom::GeometryKernel>(bound));
        const auto start = std::chrono::steady_clock::now();
        entities = fresh.OpenFile("pins.step", "", "");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int32_t entities = 0;
    const double whole = open(kqgeom::GeometryLimits::kSecondsPerChange, entities);
    ASSERT_EQ(entities, 601); // a document and the pins
    KQLogCapture log;
    const double bounded = open(whole / 10, entities);
    EXPECT_EQ(entities, 0);
    EXPECT_TRUE(Mentions(log, "was given up")) << Joined(log);
    EXPECT_LT(bounded, whole / 2) << "the whole file opens in " << whole << " s";
}

// A model file's solid is read and checked within the time bound of the call that first
// wants it: a large one under a bound far shorter than its reading is given up at the
// bound and leaves the model as it was; under the normal bound the file opens with it.
TEST_F(GeometryKernelTest, AModelFilesSolidReadPastTheTimeBoundIsGivenUpAtTheBound) {
    const int64_t plate = Box({0, 0, 0}, {3000, 10, 5});
    const int64_t pin = M().CreateSolidCylinder({5, 5, -1}, {0, 0, 1}, 1, 7);
    ASSERT_TRUE(M().BooleanBodies(Num(plate), List{Num(pin)}, 1, "Hole"));
    int64_t hole = 0;
    for (const auto& [number, entity] : M().State().entities) {
        hole = entity.kind == Kind::Feature ? number : hole;
    }
    ASSERT_TRUE(M().LinearPattern(Num(plate), List{Num(hole)}, {1, 0, 0}, 10, 300, 1, "Holes"));
    ASSERT_TRUE(M().SaveFile("plate.kqm"));
    const double volume = 3000 * 10 * 5 - 300 * kPi * 5;
    const auto open = [&](double bound, double& opened) {
        KQKernelModel fresh(Dir().string());
        const auto kernel = std::make_shared<kqgeom::GeometryKernel>(bound);
        fresh.SetShapeKernel(kernel);
        const ModelState before = fresh.State();
        const auto start = std::chrono::steady_clock::now();
        const int32_t entities = fresh.OpenFile("plate.kqm", "", "");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (entities == 0) {
            EXPECT_EQ(fresh.State(), before);
        } else {
            opened = VolumeOf(kernel->ShapeOf(fresh.State(), plate));
        }
        return std::make_pair(entities, seconds);
    };
    double opened = 0;
    const auto [entities, whole] = open(kqgeom::GeometryLimits::kSecondsPerChange, opened);
    ASSERT_GT(entities, 0);
    EXPECT_NEAR(opened, volume, 1e-9 * volume);
    KQLogCapture log;
    const auto [none, bounded] = open(whole / 10, opened);
    EXPECT_EQ(none, 0);
    EXPECT_TRUE(Mentions(log, "was given up")) << Joined(log);
    EXPECT_FALSE(Mentions(log, "made again")) << Joined(log);
    EXPECT_LT(bounded, whole / 2) << "the file opens in " << whole << " s";
}
