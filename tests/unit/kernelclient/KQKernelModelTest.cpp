// Tests of the kernel client's in-memory model: sketches and what is made from them, curve
// evaluation and key points, refusals that leave the model untouched, the model file and
// its path rules, undo and redo, and the components' data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "KQKernelModel.h"
#include "KQModelGeometry.h"
#include "platform/KQBaseSystem.h"
#include "support/KQLogCapture.h"
#include "support/KQModelTexts.h"
#include "support/KQTestBytes.h"

namespace fs = std::filesystem;
using namespace kqmodel;

namespace {

using kqtest::List;
using kqtest::Num;

// A model over a directory of its own, removed at the end.
class KernelModelTest : public ::testing::Test {
protected:
    // Each test gets a directory named after a random number and the test itself, so tests that
    // run at the same time in separate processes do not meet in one place.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("kq-kernelmodel-" + std::to_string(std::random_device{}()) + "-" + info->name());
        // Whatever an earlier run may have left under this name goes first. The model is given the
        // inner "dir", not root_, so a test can put files beside the model's directory and still
        // have them removed with everything else.
        fs::remove_all(root_);
        fs::create_directories(root_ / "dir");
        model_ = std::make_unique<KQKernelModel>((root_ / "dir").string());
    }
    // Removing root_ takes the model's directory and its siblings along. The model object is still
    // alive at this point; it goes later, with the fixture.
    void TearDown() override { fs::remove_all(root_); }

    fs::path Dir() const { return root_ / "dir"; }

    // Each text, as a model file, is refused by a model that holds a sphere, which keeps
    // its model and history.
    void ExpectEachRefused(const std::vector<std::pair<const char*, std::string>>& texts) {
        // A second model over the same directory is used, so M() stays free for the caller to
        // compare with. The sphere gives the target one entity and one undo step, both of which a
        // refused file could destroy.
        KQKernelModel target(Dir().string());
        ASSERT_NE(target.CreateSolidSphere({0, 0, 0}, 1), 0);
        const ModelState before = target.State();
        for (const auto& [name, text] : texts) {
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before OpenFile reads the file. Truncating matters because all the texts share one
            // file name, and a short text must not keep the tail of a longer one.
            std::ofstream(Dir() / "bad.kqm", std::ios::binary | std::ios::trunc) << text;
            EXPECT_EQ(target.OpenFile("bad.kqm", {}, {}), 0) << name;
            EXPECT_EQ(target.State(), before) << name;
            // One undo followed by one redo shows that the sphere's step is still in the history.
            // The redo also brings the target back to `before` for the next text, which is why it
            // is an ASSERT: without it the later comparisons would fail for the wrong reason.
            EXPECT_TRUE(target.UndoRedo(0, {}).ok) << name;
            ASSERT_TRUE(target.UndoRedo(1, {}).ok);
        }
    }
    KQKernelModel& M() { return *model_; }

    // An ended sketch on XY with a 4 x 2 rectangle and a circle of radius 1.
    int64_t RectangleAndCircle(int64_t* rectangle = nullptr, int64_t* circle = nullptr) {
        // The checks in here are EXPECT and not ASSERT, because the fatal ones return from the
        // function without a value and so compile only in functions returning void. After a
        // failure the helper therefore goes on and may hand out 0 as a number.
        const SketchBegin begun = M().BeginSketch2dOnRefPlane("XY");
        EXPECT_TRUE(begun.ok);
        const int64_t r = M().CreateRectangle2dBy2Points(begun.sketch, {0, 0, 0}, {4, 2, 0});
        const int64_t c = M().CreateCircle2d(begun.sketch, {10, 0, 0}, 1.0);
        EXPECT_NE(r, 0);
        EXPECT_NE(c, 0);
        EXPECT_TRUE(M().EndSketch(begun.sketch, "profile"));
        // The entity numbers are handed back only to callers that ask for them; many tests need
        // just the sketch.
        if (rectangle != nullptr) {
            *rectangle = r;
        }
        if (circle != nullptr) {
            *circle = c;
        }
        return begun.sketch;
    }

    // Parent of the model's directory; anything a test creates outside the model's reach belongs
    // here.
    fs::path root_;
    std::unique_ptr<KQKernelModel> model_;
};

void ExpectNear(const Vec3& actual, const Vec3& expected) {
    // The index in the message tells which of the three coordinates is off, as the failure itself
    // shows only two numbers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "coordinate " << i;
    }
}

TEST_F(KernelModelTest, SketchWithRectangleAndCircleIsExtrudedIntoABody) {
    int64_t rectangle = 0;
    int64_t circle = 0;
    const int64_t sketch = RectangleAndCircle(&rectangle, &circle);
    EXPECT_EQ(M().Find(sketch)->name, "profile");
    EXPECT_EQ(M().Find(rectangle)->owner, sketch);

    const List none{};
    ASSERT_TRUE(M().Extrude(Num(sketch), none, {0, 0, 5}, "block"));
    // Extrude answers only with true or false. Entities are ordered by number and numbers only
    // grow, so the last entry is the body just made.
    const Entity& body = M().State().entities.rbegin()->second;
    EXPECT_EQ(body.kind, Kind::Body);
    EXPECT_EQ(body.subkind, static_cast<int32_t>(BodyShape::Extrusion));
    EXPECT_EQ(body.name, "block");
    // With an empty list of profiles the extrusion takes the closed profiles of the sketch, here
    // both. The body records the sketch first and then the profiles in the order they were drawn.
    EXPECT_EQ(body.refs, (std::vector<int64_t>{sketch, rectangle, circle}));
    // Four rectangle sides and one circle, each at the bottom, the top and along the side.
    EXPECT_EQ(body.edges, 15);

    // The body's end cap is a plane a new sketch can start on, 5 above the sketch.
    const std::vector<Frame> faces = PlanarFaces(body);
    // Only the two end caps are listed, the start at index 0 and the end at index 1; the flat
    // sides of the extruded rectangle are not among them. The size is asserted because faces[1] is
    // read right after.
    ASSERT_EQ(faces.size(), 2u);
    ExpectNear(faces[1].origin, {0, 0, 5});
    ExpectNear(faces[1].n, {0, 0, 1});
    // The face is named by its index in the PlanarFaces list, sent as text, so "1" is the end cap
    // at height 5.
    const SketchBegin onFace = M().BeginSketch2dOnPlanarFace(Num(body.number), "1");
    ASSERT_TRUE(onFace.ok);
    // The third coordinate of a 2D point is ignored: 99 goes in, and the stored point lies at z =
    // 5, the height of the sketch plane.
    const int64_t point = M().CreatePoint2d(onFace.sketch, {1, 2, 99});
    const auto& p = M().Find(point)->values;
    ExpectNear({p[0], p[1], p[2]}, {1, 2, 5});

    // A blend names edges the body has.
    const List lastEdge{"14"};
    // Edges are numbered from 0, so with 15 edges "14" is the last one and "15" is the first that
    // does not exist.
    const List pastEdges{"15"};
    EXPECT_TRUE(M().BlendEdges(Num(body.number), lastEdge, 0.5, "round"));
    EXPECT_FALSE(M().BlendEdges(Num(body.number), pastEdges, 0.5, "round"));
}

// One curve per row, made in a sketch on the YZ plane (u = y, v = z), so the plane's
// coordinates and space differ.
struct CurveCase {
    const char* name;
    // Makes the curve in the given open sketch and returns its entity number, or 0 when the model
    // refuses it.
    std::function<int64_t(KQKernelModel&, int64_t)> make;
    // Place along the curve, from 0 at its start to 1 at its end.
    double t;
    // Expected u and v at t. The expected point in space follows from them as {0, u, v}.
    std::array<double, 2> inPlane;
};

TEST_F(KernelModelTest, CurvesAreEvaluatedWhereTheyAre) {
    // Sine and cosine of 45 degrees, the place an eighth of a turn along the unit circle.
    const double h = std::sqrt(0.5);
    const std::vector<CurveCase> cases = {
        {"line",
         [](KQKernelModel& m, int64_t s) {
             // A quarter of the way from (1, 1) to (3, 5): 1 + 0.25 * 2 = 1.5 and 1 + 0.25 * 4 =
             // 2.
             return m.CreateLine2d(s, {1, 1, 0}, {3, 5, 0});
         },
         0.25,
         {1.5, 2}},
        {"circle",
         [](KQKernelModel& m, int64_t s) {
             // A quarter of a turn from the u direction, so the point is 2 straight above the
             // centre (1, 1).
             return m.CreateCircle2d(s, {1, 1, 0}, 2);
         },
         0.25,
         {1, 3}},
        {"arc by centre, counter-clockwise",
         [](KQKernelModel& m, int64_t s) {
             return m.CreateArc2d(s, {0, 0, 0}, 2, 0, kPi, false);
         },
         0.5,
         {0, 2}},
        {"arc by centre, clockwise",
         [](KQKernelModel& m, int64_t s) {
             // The angles are the same as in the case before, but the arc runs from 0 to pi
             // through the lower half, so its middle is at (0, -2) instead of (0, 2).
             return m.CreateArc2d(s, {0, 0, 0}, 2, 0, kPi, true);
         },
         0.5,
         {0, -2}},
        {"arc from a start point",
         [](KQKernelModel& m, int64_t s) {
             // The angle here is a sweep and not an end angle: from (0, 3) a quarter turn
             // counter-clockwise ends at (-3, 0).
             return m.CreateArc2dEx(s, {0, 0, 0}, {0, 3, 0}, kPi / 2, false);
         },
         1.0,
         {-3, 0}},
        {"arc by three points",
         [](KQKernelModel& m, int64_t s) {
             // The points are start, way point and end. They span a half circle, so t = 0.25 is at
             // 45 degrees.
             return m.CreateArc2dBy3Points(s, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0});
         },
         0.25,
         {h, h}},
        {"arc by three points, the other way",
         [](KQKernelModel& m, int64_t s) {
             // The ends are those of the case before; only the way point decides which half is
             // taken.
             return m.CreateArc2dBy3Points(s, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0});
         },
         0.5,
         {0, -1}},
        {"ellipse by radii, turned a quarter",
         [](KQKernelModel& m, int64_t s) {
             // The curve starts at the end of its first radius. Unturned that would be (3, 0); the
             // quarter turn brings it to (0, 3).
             return m.CreateEllipse2d(s, {0, 0, 0}, 3, 1, kPi / 2);
         },
         0.0,
         {0, 3}},
        {"ellipse by axis end",
         [](KQKernelModel& m, int64_t s) {
             // The first radius is the distance from the centre (1, 0) to the axis end (4, 0),
             // which is 3; the second is given as 2. A quarter along, the point is 2 above the
             // centre.
             return m.CreateEllipse2dEx(s, {1, 0, 0}, {4, 0, 0}, 2);
         },
         0.25,
         {1, 2}},
        {"rectangle by two corners",
         [](KQKernelModel& m, int64_t s) {
             // Each side takes a quarter of the range whatever its length. 0.625 * 4 = 2.5 is
             // halfway along the third side, from (2, 1) to (0, 1), which gives (1, 1). Measured
             // by length along the outline it would be (1.25, 1).
             return m.CreateRectangle2dBy2Points(s, {0, 0, 0}, {2, 1, 0});
         },
         0.625,
         {1, 1}},
        {"rectangle by three points",
         [](KQKernelModel& m, int64_t s) {
             // The third point gives only the height over the first side: its v of 3 counts, its u
             // of 5 does not. Half the range is the end of the second side, the corner (2, 3).
             return m.CreateRectangle2dBy3Points(s, {0, 0, 0}, {2, 0, 0}, {5, 3, 0});
         },
         0.5,
         {2, 3}},
        {"B-spline of degree 1 is its polygon",
         [](KQKernelModel& m, int64_t s) {
             // Each of the two legs takes half the range, so 0.75 is the middle of the leg from
             // (2, 0) to (2, 2).
             const double points[] = {0, 0, 0, 2, 0, 0, 2, 2, 0};
             return m.CreateBSpline2d(s, 3, points, 1, false);
         },
         0.75,
         {2, 1}},
        {"cubic B-spline runs from first to last point",
         [](KQKernelModel& m, int64_t s) {
             const double points[] = {0, 0, 0, 1, 2, 0, 3, 2, 0, 4, 0, 0};
             return m.CreateBSpline2d(s, 4, points, 3, false);
         },
         1.0,
         {4, 0}},
        {"symmetric cubic B-spline peaks at its middle",
         [](KQKernelModel& m, int64_t s) {
             // Degree 0 is passed, and the curve still comes out cubic. At its middle the four
             // points weigh 1, 3, 3 and 1 eighths: u = (0 + 3 + 9 + 4) / 8 = 2 and v = (0 + 6 + 6
             // + 0) / 8 = 1.5. A degree 2 curve would pass through (2, 2) there.
             const double points[] = {0, 0, 0, 1, 2, 0, 3, 2, 0, 4, 0, 0};
             return m.CreateBSpline2d(s, 4, points, 0, false);
         },
         0.5,
         {2, 1.5}},
    };
    // All the cases share this one sketch, which stays open throughout, as curves can be made only
    // in an open sketch.
    const SketchBegin sketch = M().BeginSketch2dOnRefPlane("YZ");
    ASSERT_TRUE(sketch.ok);
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t curve = c.make(M(), sketch.sketch);
        ASSERT_NE(curve, 0);
        const Evaluation2d at = M().EvaluateCurve2d(sketch.sketch, curve, c.t);
        ASSERT_TRUE(at.ok);
        EXPECT_NEAR(at.inPlane[0], c.inPlane[0], 1e-9);
        EXPECT_NEAR(at.inPlane[1], c.inPlane[1], 1e-9);
        ExpectNear(at.inSpace, {0, c.inPlane[0], c.inPlane[1]});
        // The evaluation in space needs no sketch, just the curve, and has to agree with the one
        // made through the sketch plane.
        const Evaluation3d inSpace = M().EvaluateCurve3d(curve, c.t);
        ASSERT_TRUE(inSpace.ok);
        ExpectNear(inSpace.position, at.inSpace);
        // Outside [0, 1] there is no place on the curve.
        EXPECT_FALSE(M().EvaluateCurve2d(sketch.sketch, curve, 1.5).ok);
        // NaN compares false with everything, so a plain test for t below 0 or above 1 would let
        // it pass; it needs a check of its own.
        EXPECT_FALSE(M().EvaluateCurve2d(sketch.sketch, curve, std::nan("")).ok);
    }
}

TEST_F(KernelModelTest, CurvesOfThreeDimensionalSketchesAndHelicesAreEvaluatedInSpace) {
    const SketchBegin sketch = M().BeginSketch3d();
    ASSERT_TRUE(sketch.ok);
    // A circle in the plane x = 2 (normal along x, u axis along z).
    const int64_t circle = M().CreateCircle3d(sketch.sketch, {1, 0, 0, 0, 0, 1}, {2, 0, 0}, 1.5);
    // The six plane values are the normal and then the u axis. With normal z and u along x, the
    // arc starts at (2, 0, 4) and ends a quarter turn later at (0, 2, 4).
    const int64_t arc =
        M().CreateArc3d(sketch.sketch, {0, 0, 1, 1, 0, 0}, {0, 0, 4}, 2, 0, kPi / 2, false);
    const int64_t spline = [&] {
        const double points[] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
        return M().CreateBSpline3d(sketch.sketch, 3, points, 2, false);
    }();
    ExpectNear(M().EvaluateCurve3d(circle, 0.0).position, {2, 0, 1.5});
    // The second axis of the plane is normal cross u, here x cross z, which is -y. A quarter turn
    // from (2, 0, 1.5) therefore goes to negative y.
    ExpectNear(M().EvaluateCurve3d(circle, 0.25).position, {2, -1.5, 0});
    ExpectNear(M().EvaluateCurve3d(arc, 1.0).position, {0, 2, 4});
    ExpectNear(M().EvaluateCurve3d(spline, 0.5).position, {1, 1, 1});
    // Curves of a 3D sketch are not evaluated in a sketch plane.
    EXPECT_FALSE(M().EvaluateCurve2d(sketch.sketch, circle, 0.0).ok);
    ASSERT_TRUE(M().EndSketch(sketch.sketch, {}));

    // Radius, pitch and number of turns, in this order.
    const double helixValues[] = {2.0, 0.5, 4.0};
    const int64_t helix = M().CreateHelix({}, {}, {}, false, helixValues, "spring");
    ASSERT_NE(helix, 0);
    const Vec3 end = M().EvaluateCurve3d(helix, 1.0).position;
    EXPECT_NEAR(end[2], 2.0, 1e-9); // four turns of pitch 0.5
    EXPECT_NEAR(std::hypot(end[0], end[1]), 2.0, 1e-9);
    // A sixteenth of four turns is a quarter turn, which climbs a quarter of the pitch, 0.125. As
    // at the end, only the distance from the axis is checked, so the test does not fix the angle
    // at which the helix starts.
    const Vec3 quarter = M().EvaluateCurve3d(helix, 1.0 / 16).position;
    EXPECT_NEAR(quarter[2], 0.125, 1e-9);
    EXPECT_NEAR(std::hypot(quarter[0], quarter[1]), 2.0, 1e-9);
}

TEST_F(KernelModelTest, KeyPointsListTheSketchGeometryAndFitTheRoomAsked) {
    const SketchBegin sketch = M().BeginSketch2dOnRefPlane("XY");
    M().CreateLine2d(sketch.sketch, {0, 0, 0}, {1, 0, 0});
    M().CreateCircle2d(sketch.sketch, {5, 5, 0}, 1);
    M().CreateRectangle2dBy2Points(sketch.sketch, {0, 0, 0}, {2, 1, 0});
    ASSERT_TRUE(M().EndSketch(sketch.sketch, {}));

    // Seven points in the order the curves were made: the two ends of the line, the centre of the
    // circle, the four corners of the rectangle. The corner (0, 0, 0) is listed although the line
    // already gave the same place, so duplicates are kept.
    const std::vector<double> expected = {0, 0, 0, 1, 0, 0, 5, 5, 0, 0, 0,
                                          0, 2, 0, 0, 2, 1, 0, 0, 1, 0};
    const Elements all = M().GetSketchKeyPoints(Num(sketch.sketch), 100);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.values, expected);
    // The room is counted in values and not in points, so 4 cuts inside the second point. A room
    // below zero is treated as none.
    const Elements some = M().GetSketchKeyPoints(Num(sketch.sketch), 4);
    EXPECT_EQ(some.values, std::vector<double>(expected.begin(), expected.begin() + 4));
    EXPECT_TRUE(M().GetSketchKeyPoints(Num(sketch.sketch), -3).values.empty());

    const SketchEdit edit = M().BeginEditSketch(Num(sketch.sketch));
    ASSERT_TRUE(edit.ok);
    // Here the count is in points: 21 values make 7.
    EXPECT_EQ(edit.keyPoints, 7);
    ExpectNear(edit.normal, {0, 0, 1});
}

TEST_F(KernelModelTest, RefusedRequestsLeaveTheModelUntouched) {
    int64_t rectangle = 0;
    const int64_t sketch = RectangleAndCircle(&rectangle);
    const int64_t box = M().CreateSolidBox({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    ASSERT_NE(box, 0);
    // Every refusal is compared with this one snapshot, which covers all of the state and not just
    // the entities. For that reason nothing between here and the end of the loop may change the
    // model successfully.
    const ModelState before = M().State();
    const List missing{"999"};
    // The text begins with digits on purpose: a lenient conversion would stop at the letter and
    // take it as entity 12.
    const List notANumber{"12abc"};
    const List boxList{Num(box)};
    const double two[] = {0, 0, 0, 1, 1, 0};

    KQLogCapture capture;
    const std::vector<std::pair<const char*, std::function<bool()>>> refusals = {
        {"extrude of a missing sketch",
         [&] {
             return M().Extrude("999", {}, {0, 0, 1}, {});
         }},
        {"extrude of a sketch that names no closed profile",
         [&] {
             return M().Extrude(Num(sketch), missing, {0, 0, 1}, {});
         }},
        {"extrude of a box as a sketch",
         [&] {
             return M().Extrude(Num(box), {}, {0, 0, 1}, {});
         }},
        {"delete of a missing entity", [&] { return M().DeleteEntities(missing, {}); }},
        {"delete of a text that is no number", [&] { return M().DeleteEntities(notANumber, {}); }},
        {"delete of a body as a component", [&] { return M().DeleteComponent(boxList, {}); }},
        {"blend of a missing body", [&] { return M().BlendEdges("999", boxList, 1, {}); }},
        {"edit of a missing sketch", [&] { return M().BeginEditSketch("999").ok; }},
        {"end of a sketch that is not open", [&] { return M().EndSketch(sketch, {}); }},
        {"evaluation of a missing curve", [&] { return M().EvaluateCurve2d(sketch, 999, 0).ok; }},
        {"evaluation of a box", [&] { return M().EvaluateCurve3d(box, 0).ok; }},
        {"sketch on a missing plane", [&] { return M().BeginSketch2dOnRefPlane("XZ").ok; }},
        {"sketch on a face the box lacks",
         [&] { return M().BeginSketch2dOnPlanarFace(Num(box), "6").ok; }},
        {"line with no sketch open",
         [&] {
             // The sketch exists but was ended by the helper, so this differs from the case of a
             // sketch number that nothing has.
             return M().CreateLine2d(sketch, {0, 0, 0}, {1, 1, 0}) != 0;
         }},
        {"point into a missing sketch",
         [&] {
             return M().CreatePoint2d(999, {0, 0, 0}) != 0;
         }},
        {"3D point with no sketch open",
         [&] {
             return M().CreatePoint3d(sketch, {0, 0, 0}) != 0;
         }},
        {"B-spline with no sketch open",
         [&] { return M().CreateBSpline2d(sketch, 2, two, 1, false) != 0; }},
        {"trim with no sketch open",
         [&] {
             return M().TrimCurve2d(sketch, rectangle, {1, 0, 0});
         }},
        {"constraint with no sketch open",
         [&] { return M().CreateConstraint2d(Num(rectangle), {}, 1, {}, {}) != 0; }},
        {"unknown length unit", [&] { return M().SetDocumentLengthUnit("furlong"); }},
        {"undo action 7", [&] { return M().UndoRedo(7, {}).ok; }},
        {"flat box",
         [&] {
             // The second edge is parallel to the first, so the three edges span no volume even
             // though none of them has length zero.
             return M().CreateSolidBox({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}) != 0;
         }},
        {"sphere of radius 0",
         [&] {
             return M().CreateSolidSphere({0, 0, 0}, 0) != 0;
         }},
        {"pattern of 1001 instances",
         [&] {
             return M().LinearPattern(Num(box), {}, {1, 0, 0}, 2, 1001, 0, {});
         }},
        {"circular pattern of INT32_MIN instances over a part turn",
         [&] {
             // Negating INT32_MIN or taking 1 from it overflows an int32, so such a count has to
             // be turned down before any arithmetic is done with it.
             return M().CircularPattern(Num(box), {}, {0, 0, 0}, {0, 0, 1}, 90, INT32_MIN, 0, {});
         }},
        {"component of a missing document",
         [&] {
             return M().InsertComponent("c", "999",
                                        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}) != 0;
         }},
        {"component placement without 0 0 0 1",
         [&] {
             // The matrix is written row by row. Its last row is 0 0 1 1 here, while the rest is
             // the identity, so nothing but that row can be the reason.
             return M().InsertComponent("c", {}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1},
                                        {}) != 0;
         }},
        {"simulation without components",
         [&] {
             return M().DoSimulation(std::vector<double>{0.1, 10}) != 0;
         }},
        {"feature number of a missing feature",
         [&] { return M().ApplyFeature(0, "999").value != 0; }},
    };
    // The state is compared after each call, so a change that slipped through is reported under
    // the name of the request that made it.
    for (const auto& [name, refuse] : refusals) {
        EXPECT_FALSE(refuse()) << name;
        EXPECT_EQ(M().State(), before) << name;
    }
    // The capture has been running since before the loop, so these lines may come from any of the
    // calls above.
    EXPECT_TRUE(capture.Contains("\tModel: sketch 999 does not exist."));
    EXPECT_TRUE(capture.Contains("\tModel: entity \"12abc\" is not an entity number."));
}

// A value that is not finite, wherever it comes, is refused with its reason line.
TEST_F(KernelModelTest, EveryValueThatIsNotFiniteIsRefusedWithAReason) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    const int64_t sketch = RectangleAndCircle();
    const int64_t box = M().CreateSolidBox({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    ASSERT_NE(box, 0);
    // This sketch is left open, so the 2D requests below have somewhere to draw and fail for their
    // value. The sketch from the helper is ended and serves the features.
    const SketchBegin flat = M().BeginSketch2dOnRefPlane("XY");
    ASSERT_TRUE(flat.ok);
    // A valid line, so that evaluation and trimming have a curve to work on and only the place
    // they are given is wrong.
    const int64_t line = M().CreateLine2d(flat.sketch, {0, 0, 0}, {1, 0, 0});
    ASSERT_NE(line, 0);
    const int64_t s = flat.sketch;
    const std::array<double, 6> up{0, 0, 1, 1, 0, 0};
    const std::vector<std::pair<const char*, std::function<bool()>>> refusals = {
        {"sphere centre",
         [&] {
             return M().CreateSolidSphere({nan, 0, 0}, 1) != 0;
         }},
        {"sphere radius",
         [&] {
             // Infinity is greater than zero, so a check that the radius is positive does not
             // catch it.
             return M().CreateSolidSphere({0, 0, 0}, inf) != 0;
         }},
        {"box corner",
         [&] {
             return M().CreateSolidBox({nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}) != 0;
         }},
        {"cylinder base",
         [&] {
             return M().CreateSolidCylinder({0, inf, 0}, {0, 0, 1}, 1, 1) != 0;
         }},
        {"cylinder axis",
         [&] {
             return M().CreateSolidCylinder({0, 0, 0}, {0, 0, nan}, 1, 1) != 0;
         }},
        {"cylinder height",
         [&] {
             return M().CreateSolidCylinder({0, 0, 0}, {0, 0, 1}, 1, nan) != 0;
         }},
        {"blend radius", [&] { return M().BlendEdges(Num(box), List{"0"}, nan, ""); }},
        {"chamfer distance", [&] { return M().ChamferEdges(Num(box), List{"0"}, 1, inf, ""); }},
        {"extrusion vector",
         [&] {
             return M().Extrude(Num(sketch), {}, {0, 0, nan}, "");
         }},
        {"spin axis point",
         [&] {
             return M().Spin(Num(sketch), {}, {nan, 0, 0}, {0, 1, 0}, 90, "");
         }},
        {"spin angle",
         [&] {
             // The axis runs along x at y = -5, clear of the rectangle and the circle, which
             // leaves the angle as the only thing wrong.
             return M().Spin(Num(sketch), {}, {0, -5, 0}, {1, 0, 0}, nan, "");
         }},
        {"pattern spacing",
         [&] {
             return M().LinearPattern(Num(box), {}, {1, 0, 0}, inf, 2, 0, "");
         }},
        {"pattern axis point",
         [&] {
             return M().CircularPattern(Num(box), {}, {0, nan, 0}, {0, 0, 1}, 90, 2, 0, "");
         }},
        {"hollow wall", [&] { return M().Hollow(Num(box), List{"0"}, nan, ""); }},
        {"taper angle", [&] { return M().Taper(Num(box), "XY", "", List{"0"}, nan, {}, 0, ""); }},
        {"route start",
         [&] {
             return M().Route({nan, 0, 0}, List{"1"}, std::vector<double>{1}, {}, "");
         }},
        {"loft directions",
         [&] {
             // Six values are the right number for two profiles, three for each, so the count
             // check passes and the NaN itself has to be found.
             const double directions[6] = {0, 0, nan, 0, 0, 1};
             return M().Loft(List{Num(sketch), Num(sketch)}, directions, {}, "") != 0;
         }},
        {"helix pitch",
         [&] {
             return M().CreateHelix("", {}, "", false, std::vector<double>{1, nan, 1}, "") != 0;
         }},
        {"reference plane",
         [&] {
             return M().CreateRefEntity(0, {}, {0, 0, inf, 0, 0, 1}, "") != 0;
         }},
        {"connector origin",
         [&] {
             return M().CreateMateConnector(List{Num(box)}, {}, {nan, 0, 0}, "") != 0;
         }},
        {"simulation step",
         [&] {
             return M().DoSimulation(std::vector<double>{nan, 10}) != 0;
         }},
        {"component placement",
         [&] {
             // An identity placement but for its fourth value, the shift along x.
             return M().InsertComponent("c", {}, {1, 0, 0, nan, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                                        {}) != 0;
         }},
        {"2D point",
         [&] {
             return M().CreatePoint2d(s, {nan, 0, 0}) != 0;
         }},
        {"2D line",
         [&] {
             return M().CreateLine2d(s, {0, 0, 0}, {inf, 0, 0}) != 0;
         }},
        {"2D circle radius",
         [&] {
             return M().CreateCircle2d(s, {0, 0, 0}, nan) != 0;
         }},
        {"2D arc angle",
         [&] {
             return M().CreateArc2d(s, {0, 0, 0}, 1, 0, nan, false) != 0;
         }},
        {"2D arc through three points",
         [&] {
             return M().CreateArc2dBy3Points(s, {0, 0, 0}, {nan, 1, 0}, {2, 0, 0}) != 0;
         }},
        {"2D ellipse",
         [&] {
             return M().CreateEllipse2d(s, {0, 0, 0}, inf, 1, 0) != 0;
         }},
        {"2D rectangle by three points",
         [&] {
             return M().CreateRectangle2dBy3Points(s, {0, 0, 0}, {1, 0, 0}, {0, nan, 0}) != 0;
         }},
        {"2D B-spline",
         [&] {
             const double points[6] = {0, 0, 0, nan, 1, 0};
             return M().CreateBSpline2d(s, 2, points, 1, false) != 0;
         }},
        {"2D evaluation", [&] { return M().EvaluateCurve2d(s, line, inf).ok; }},
        {"2D trim",
         [&] {
             return M().TrimCurve2d(s, line, {nan, 0, 0});
         }},
        {"3D circle plane",
         [&] {
             return M().CreateCircle3d(s, {0, 0, nan, 1, 0, 0}, {0, 0, 0}, 1) != 0;
         }},
        {"3D arc through three points",
         [&] {
             return M().CreateArc3dBy3Points(s, up, {0, 0, 0}, {1, inf, 0}, {2, 0, 0}) != 0;
         }},
    };
    for (const auto& [name, refuse] : refusals) {
        // Snapshot and capture are made anew for each request, so the reason line counted below
        // must come from that very call and not from an earlier one.
        const ModelState before = M().State();
        KQLogCapture capture;
        EXPECT_FALSE(refuse()) << name;
        EXPECT_GT(capture.CountPrefix("\tModel: "), 0u) << name;
        EXPECT_EQ(M().State(), before) << name;
    }
}

// A count that arrives beside a list can disagree with it. These calls show that the model
// believes neither side alone and refuses the request before it reads past the values.
TEST_F(KernelModelTest, CountsAreCheckedAgainstTheValuesThatCameWithThem) {
    const SketchBegin sketch = M().BeginSketch2dOnRefPlane("XY");
    const double six[] = {0, 0, 0, 1, 1, 0};
    // Two points announced, one brought; two brought, three announced; a count past the cap.
    EXPECT_EQ(M().CreateBSpline2d(sketch.sketch, 2, std::span(six, 3), 1, false), 0);
    EXPECT_EQ(M().CreateBSpline2d(sketch.sketch, 3, six, 1, false), 0);
    // Three coordinates for each of 2^30 points make 3221225472 values, more than an int32 holds,
    // so a product taken in 32 bits would overflow before it could be compared with the six that
    // came.
    EXPECT_EQ(M().CreateBSpline2d(sketch.sketch, 1 << 30, six, 1, false), 0);
    EXPECT_EQ(M().CreateBSpline2d(sketch.sketch, -2, six, 1, false), 0);
    EXPECT_EQ(M().CreateBSpline2d(sketch.sketch, 2, six, 2, false), 0); // degree past the points
    // The same values with a count and a degree that fit are accepted, so the refusals above were
    // not due to the sketch or the points.
    EXPECT_NE(M().CreateBSpline2d(sketch.sketch, 2, six, 1, false), 0);
    // The circle gives the sketch the closed profile that the extrusions and lofts below need.
    const int64_t circle = M().CreateCircle2d(sketch.sketch, {0, 0, 0}, 1);
    ASSERT_TRUE(M().EndSketch(sketch.sketch, {}));

    // The two-sided extrusion takes exactly its two texts.
    const List noTexts{};
    const List twoTexts{"", ""};
    // This call and the next differ only in the list of texts, and two empty texts are enough for
    // it to pass.
    EXPECT_FALSE(
        M().Extrude3(Num(sketch.sketch), {}, {}, {1, 1}, {2, 3}, {false, false}, noTexts, {}));
    ASSERT_TRUE(
        M().Extrude3(Num(sketch.sketch), {}, {}, {1, 1}, {2, 3}, {false, false}, twoTexts, {}));
    const Entity& body = M().State().entities.rbegin()->second;
    // The distances 2 and 3 go to opposite sides of the sketch plane: the start cap lies 3 below
    // it and the end cap 2 above.
    ExpectNear(PlanarFaces(body)[0].origin, {0, 0, -3});
    ExpectNear(PlanarFaces(body)[1].origin, {0, 0, 2});

    // A connector's second list is empty or as long as the first.
    const int64_t box = M().CreateSolidBox({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const List one{Num(box)};
    const List twoLabels{"top", "bottom"};
    EXPECT_NE(M().CreateMateConnector(one, {}, {0, 0, 1}, "c"), 0);
    EXPECT_EQ(M().CreateMateConnector(one, twoLabels, {0, 0, 1}, "c"), 0);
    // A loft brings three direction values per profile.
    const List profiles{Num(sketch.sketch), Num(sketch.sketch)};
    // The same sketch stands in for both profiles, so six values are wanted. Five are refused,
    // while six zeros pass: a zero direction is allowed.
    EXPECT_EQ(M().Loft(profiles, std::vector<double>(5, 0.0), {}, {}), 0);
    EXPECT_NE(M().Loft(profiles, std::vector<double>(6, 0.0), {}, {}), 0);
    (void)circle;
}

TEST_F(KernelModelTest, SavedModelOpensIntoAFreshModel) {
    int64_t rectangle = 0;
    const int64_t sketch = RectangleAndCircle(&rectangle);
    // The model file is made of lines with fields between spaces, so a name with a line break, a
    // tab and spaces would break the record apart if it were written as it stands.
    ASSERT_TRUE(M().Extrude(Num(sketch), {}, {0, 0, 5}, "block \n with odd\tname"));
    ASSERT_TRUE(M().SetDocumentLengthUnit("in"));
    // 1/3 and 0.1 have no exact binary form and -7e-300 is extremely small. The states are
    // compared for equality below, so the file has to carry enough digits to give back the very
    // same doubles.
    ASSERT_NE(M().CreateSolidSphere({1.0 / 3, 0.1, -7e-300}, 2.5), 0);
    // The folder must exist beforehand, because SaveFile refuses a path through a missing folder.
    fs::create_directories(Dir() / "sub");
    ASSERT_TRUE(M().SaveFile("sub/part.kqm"));

    KQKernelModel fresh(Dir().string());
    // OpenFile answers with the number of entities in the model, and with 0 when it refuses the
    // file.
    const int32_t count = fresh.OpenFile("sub/part.kqm", {}, {});
    EXPECT_EQ(count, static_cast<int32_t>(M().State().entities.size()));
    EXPECT_EQ(fresh.State(), M().State());
    // The first side of the 4 x 2 rectangle takes the first quarter of the range, so 0.25 is the
    // corner at u = 4.
    const Evaluation2d at = fresh.EvaluateCurve2d(sketch, rectangle, 0.25);
    ASSERT_TRUE(at.ok);
    EXPECT_NEAR(at.inPlane[0], 4, 1e-12);
    // Numbering goes on after the opened entities, and an undo goes back to them.
    EXPECT_EQ(fresh.CreateSolidSphere({0, 0, 0}, 1), M().State().nextNumber);
    ASSERT_TRUE(fresh.UndoRedo(0, {}).ok);
    // Only the entities are compared, because the undone sphere has used up a number and the next
    // one to be given out now differs.
    EXPECT_EQ(fresh.State().entities, M().State().entities);

    // A document of its own, saved alone.
    const NewDocument second = M().MakeNewDocument(1, "assembly");
    ASSERT_NE(second.number, 0);
    EXPECT_EQ(second.name, u"assembly");
    // The new document is the active one, so the component is placed in it, while it refers to
    // document 1.
    const int64_t component =
        M().InsertComponent("c", "1", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {});
    ASSERT_TRUE(M().SaveFileWithModel("assembly.kqm", static_cast<int32_t>(second.number)));
    KQKernelModel alone(Dir().string());
    // The second argument gives the opened document a new name in place of the one in the file.
    ASSERT_GT(alone.OpenFile("assembly.kqm", "renamed", {}), 0);
    EXPECT_EQ(alone.State().activeDocument, second.number);
    EXPECT_EQ(alone.Find(second.number)->name, "renamed");
    // The component referred to document 1, which is not in this file, so it stays out.
    EXPECT_EQ(alone.Find(component), nullptr);
    EXPECT_EQ(alone.Find(sketch), nullptr);
}

// Every state undo and then redo step through, from the model as it is: what a model's
// history holds, seen from outside. The model ends where it began.
std::vector<ModelState> HistoryWalk(KQKernelModel& model) {
    // The list starts with the present state, then runs down to the oldest and up to the newest.
    // With 2 undo steps and 1 redo step that is 1 + 2 + 3 = 6 states. Two models with equal lists
    // agree in the present state and in both directions of the history.
    std::vector<ModelState> states{model.State()};
    int undone = 0;
    while (model.UndoRedo(0, {}).ok) {
        states.push_back(model.State());
        ++undone;
    }
    // UndoRedo answers not ok when there is nothing left in that direction, which ends both loops.
    // This one goes on past the starting state and so takes in the redo steps as well.
    while (model.UndoRedo(1, {}).ok) {
        states.push_back(model.State());
    }
    for (int i = 0; i < undone; ++i) {
        model.UndoRedo(0, {});
    }
    // Back at the start of the walk, with the redo steps it had.
    return states;
}

TEST_F(KernelModelTest, ModelFileBringsBackTheHistoryAndTheNumbering) {
    // A session with states of every kind in its history: sketches begun new and opened
    // for editing, features, a deletion, undone steps that can be redone.
    int64_t rectangle = 0;
    const int64_t sketch = RectangleAndCircle(&rectangle);
    ASSERT_TRUE(M().Extrude(Num(sketch), {}, {0, 0, 5}, "block"));
    // The box is blended and later deleted, so the history holds states in which it exists, is
    // changed and is gone.
    const int64_t box = M().CreateSolidBox({0, 0, 10}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3});
    ASSERT_NE(box, 0);
    ASSERT_TRUE(M().BlendEdges(Num(box), List{"1", "2"}, 0.5, "round"));
    // Opening an ended sketch again puts states with an open sketch into the history. The history
    // may hold them, although a model cannot be saved while its present state has a sketch open.
    ASSERT_TRUE(M().BeginEditSketch(Num(sketch)).ok);
    ASSERT_NE(M().CreateLine2d(sketch, {0, 0, 0}, {1, 1, 0}), 0);
    ASSERT_TRUE(M().SketchReverseConstructions(List{Num(rectangle)}, {}));
    ASSERT_TRUE(M().EndSketch(sketch, "edited"));
    ASSERT_NE(M().CreateSolidSphere({1.0 / 3, 0.1, -7e-300}, 2.5), 0);
    ASSERT_TRUE(M().DeleteEntities(List{Num(box)}, {}));
    ASSERT_TRUE(M().SetDocumentLengthUnit("in"));
    // The three undos take back the unit, the deletion and the sphere. The model is saved as it
    // was when the edited sketch was ended, with three steps that can be redone.
    ASSERT_TRUE(M().UndoRedo(0, {}).ok);
    ASSERT_TRUE(M().UndoRedo(0, {}).ok);
    ASSERT_TRUE(M().UndoRedo(0, {}).ok);
    ASSERT_TRUE(M().SaveFile("session.kqm"));

    // A model that took a stray call, with a sketch left open, is replaced as a whole.
    KQKernelModel restored(Dir().string());
    ASSERT_NE(restored.CreateSolidSphere({0, 0, 0}, 9), 0);
    // Left open on purpose: opening a file has to clear the open sketch along with the entities
    // and the history.
    const SketchBegin stray = restored.BeginSketch2dOnRefPlane("YZ");
    ASSERT_TRUE(stray.ok);
    ASSERT_EQ(restored.OpenFile("session.kqm", {}, {}),
              static_cast<int32_t>(M().State().entities.size()));
    EXPECT_EQ(restored.State(), M().State());
    EXPECT_EQ(HistoryWalk(restored), HistoryWalk(M()));

    // Both go on alike: the same numbers, and undo and redo from there.
    const int64_t next = M().State().nextNumber;
    // A redo gives out no number, so the sphere gets the number read before the loop, and gets it
    // in both models.
    for (KQKernelModel* model : {&M(), &restored}) {
        EXPECT_TRUE(model->UndoRedo(1, {}).ok);
        EXPECT_EQ(model->CreateSolidSphere({5, 5, 5}, 1), next);
    }
    EXPECT_EQ(restored.State(), M().State());
    EXPECT_EQ(HistoryWalk(restored), HistoryWalk(M()));

    // Saved again, the file is the same text.
    ASSERT_TRUE(M().SaveFile("first.kqm"));
    ASSERT_TRUE(restored.SaveFile("second.kqm"));
    // Binary mode keeps the line ends as they are on every platform, so the comparison is byte for
    // byte.
    auto read = [&](const char* name) {
        std::ifstream in(Dir() / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(read("first.kqm"), read("second.kqm"));
    // A document saved alone carries no history: it would name entities of other documents.
    ASSERT_TRUE(M().SaveFileWithModel("document.kqm", 1));
    // Every extra part of the file starts with a SECTION line, so its absence shows that only
    // entities were written.
    EXPECT_EQ(read("document.kqm").find("SECTION"), std::string::npos);
}

// A model file as the first version of the model file wrote it: a sketch extruded, a box
// with a blend, the unit changed to centimetres; no history.
constexpr const char* kFirstVersionFile =
    "KQMODEL 1\n"
    "next 8 active 1\n"
    "E 1 1 0 0 0 0 446f63756d656e7431 0 0 1 636d\n"
    "E 2 5 1 0 0 0 70726f66696c65 12 0 0 0 1 0 0 0 1 0 0 0 1 0 0\n"
    "E 3 11 2 0 0 0 - 12 0 0 0 4 0 0 4 2 0 0 2 0 0 0\n"
    "E 4 8 2 0 0 0 - 10 10 0 0 1 0 0 0 1 0 1 0 0\n"
    "E 5 3 1 4 0 15 626c6f636b 15 0 0 0 1 0 0 0 1 0 0 0 1 0 0 5 3 2 3 4 0\n"
    "E 6 3 1 1 0 12 - 12 0 0 10 3 0 -10 0 3 -10 0 0 -7 0 0\n"
    "E 7 4 6 1 0 0 726f756e64 2 0.5 1 0 0\n"
    "END\n";

TEST_F(KernelModelTest, ModelFilesOfTheFirstVersionStillOpen) {
    std::ofstream(Dir() / "old.kqm", std::ios::binary) << kFirstVersionFile;
    // One for each of the seven entity lines in the text.
    ASSERT_EQ(M().OpenFile("old.kqm", {}, {}), 7);
    EXPECT_EQ(M().Find(1)->labels, std::vector<std::string>{"cm"});
    EXPECT_EQ(M().Find(5)->name, "block");
    EXPECT_EQ(M().Find(7)->kind, Kind::Feature);
    EXPECT_FALSE(M().UndoRedo(0, {}).ok); // it held no history
    // The number comes from "next 8" in the file's second line.
    EXPECT_EQ(M().CreateSolidSphere({0, 0, 0}, 1), 8);
    // Written again in the current version, it reads back the same.
    ASSERT_TRUE(M().SaveFile("new.kqm"));
    KQKernelModel again(Dir().string());
    ASSERT_EQ(again.OpenFile("new.kqm", {}, {}), 8);
    EXPECT_EQ(again.State(), M().State());
    // The sphere made after opening is the one undo step, and it must come back through the new
    // file.
    EXPECT_EQ(HistoryWalk(again), HistoryWalk(M()));
}

TEST_F(KernelModelTest, DamagedHistoriesAreRefusedAndUnknownSectionsSkipped) {
    const int64_t sketch = RectangleAndCircle();
    ASSERT_TRUE(M().BeginEditSketch(Num(sketch)).ok);
    ASSERT_NE(M().CreateLine2d(sketch, {0, 0, 0}, {1, 1, 0}), 0);
    ASSERT_TRUE(M().EndSketch(sketch, {}));
    ASSERT_NE(M().CreateSolidBox({0, 0, 10}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}), 0);
    // One step is undone so that the file holds both kinds: eight calls have changed the model,
    // which leaves seven undo steps and one redo step.
    ASSERT_TRUE(M().UndoRedo(0, {}).ok);
    ASSERT_TRUE(M().SaveFile("good.kqm"));
    std::ifstream in(Dir() / "good.kqm", std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    const size_t section = good.find("SECTION history 1 ");
    ASSERT_NE(section, std::string::npos);
    // The text searched for has 18 characters, so the number of lines starts right behind it;
    // stoul stops at the line end.
    const size_t lines = std::stoul(good.substr(section + 18));
    const std::string sectionLine = "SECTION history 1 " + std::to_string(lines) + "\n";
    // The steps: "undo 7 redo 1", the newest undo state first.
    const size_t firstStep = good.find("\nS ", section) + 1;
    const std::string stepLine = good.substr(firstStep, good.find('\n', firstStep) - firstStep);

    // Changes the first occurrence at or after the given position. A text that is not found is
    // reported and the file is returned undamaged, since replacing at npos would throw and end the
    // test.
    auto replaced = [&](const std::string& from, const std::string& to, size_t after = 0) {
        std::string text = good;
        const size_t at = text.find(from, after);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // Each entry spoils one thing in a file that is otherwise good. The step counts are changed by
    // putting a digit in front: "undo 7" becomes "undo 17", more than were written, or "undo 67",
    // more than a history may hold. In the last entry the 4 taken from the size is the length of
    // "END" and its line end, so the whole section is copied and placed before the end a second
    // time.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"a later version of the history",
         replaced(sectionLine, "SECTION history 2 " + std::to_string(lines) + "\n")},
        {"a section longer than the file", replaced(sectionLine, "SECTION history 1 999\n")},
        {"a section shorter than its steps",
         replaced(sectionLine, "SECTION history 1 " + std::to_string(lines - 1) + "\n")},
        {"more steps than are written", replaced("\nundo ", "\nundo 1", section)},
        {"more steps than a history may hold", replaced("\nundo ", "\nundo 6", section)},
        {"a step that drops what is not there", replaced(stepLine, "S 99 1 0 0 1 77 0 0")},
        {"a step whose active document is gone", replaced(stepLine, "S 99 1 0 0 1 1 0 0")},
        {"a step whose open sketch is no sketch", replaced(stepLine, "S 99 1 1 1 0 0 0")},
        {"a step that is no step", replaced(stepLine, "E " + stepLine)},
        {"a file that ends in an empty section without its line end",
         good.substr(0, section) + "SECTION solids 1 0"},
        {"an entity line after a section",
         replaced("END\n", "E 99 6 1 0 0 0 - 3 0 0 0 0 0\nEND\n")},
        {"two histories",
         replaced("END\n", sectionLine +
                               good.substr(section + sectionLine.size(),
                                           good.size() - 4 - section - sectionLine.size()) +
                               "END\n")},
    };
    ExpectEachRefused(damaged);
    // A section this client does not know is skipped; the rest is read as it is.
    KQKernelModel target(Dir().string());
    // The 2 in the section line counts the lines that follow. That is all a reader needs to step
    // over a section it does not know and find END behind it.
    std::ofstream(Dir() / "later.kqm", std::ios::binary)
        << replaced("END\n", "SECTION solids 3 2\nanything\nat all\nEND\n");
    ASSERT_GT(target.OpenFile("later.kqm", {}, {}), 0);
    EXPECT_EQ(target.State(), M().State());
    EXPECT_EQ(HistoryWalk(target), HistoryWalk(M()));
}

TEST_F(KernelModelTest, FileNamesStayInsideTheClientDirectory) {
    ASSERT_NE(M().CreateSolidSphere({0, 0, 0}, 1), 0);
    // A sibling of the model's directory and still below root_, so a name that gets out has a real
    // place to reach, and the clean-up removes it.
    fs::create_directories(root_ / "outside");
    // Links are made where the system makes them: always on Linux; Wine has none.
    std::error_code linkError;
    // The overload with an error code does not throw where links cannot be made; the link cases
    // are then left out further down.
    fs::create_symlink(root_ / "outside", Dir() / "escape", linkError);
    if (!linkError) {
        fs::create_symlink(root_ / "outside" / "target.kqm", Dir() / "link.kqm", linkError);
    }
#ifndef _WIN32
    // Without this a failure to make links on such a system would drop those cases silently.
    ASSERT_FALSE(linkError) << linkError.message();
#endif
    {
        KQKernelModel other((root_ / "outside").string());
        // The target holds a real model, so opening it through the link cannot fail because of its
        // content; only the path can be the reason.
        ASSERT_TRUE(other.SaveFile("target.kqm"));
    }
    // The forms of both systems are refused on both. A backslash, a drive letter and a colon are
    // ordinary characters in a Linux file name, but a name with them would lead elsewhere on
    // Windows. "sub/../../outside" starts inside the directory and leaves it only once the steps
    // up are worked out.
    std::vector<std::string> refused = {
        "",
        (root_ / "dir" / "abs.kqm").string(),
        "/tmp/abs.kqm",
        "../outside/x.kqm",
        "sub/../../outside/x.kqm",
        "..\\outside\\x.kqm",
        "C:x.kqm",
        "file.kqm:stream",
        "missing/x.kqm", // a folder that does not exist
        "sub/",
        std::string(2000, 'a'),
    };
    if (!linkError) {
        refused.push_back("escape/x.kqm"); // a folder link that leaves the directory
        refused.push_back("link.kqm");     // a file link that leaves the directory
    }
    for (const std::string& name : refused) {
        EXPECT_FALSE(M().SaveFile(name)) << name;
        EXPECT_EQ(M().OpenFile(name, {}, {}), 0) << name;
    }
    // A refusal alone would not show that nothing had been written before it, so the place outside
    // is looked at too.
    EXPECT_FALSE(fs::exists(root_ / "outside" / "x.kqm"));
    EXPECT_EQ(fs::file_size(root_ / "outside" / "target.kqm"),
              fs::file_size(fs::canonical(root_ / "outside" / "target.kqm")));
    // A model made without a directory has no place for files, so even a plain name is refused.
    KQKernelModel noDirectory;
    EXPECT_FALSE(noDirectory.SaveFile("x.kqm"));
    // A plain name and "./" are fine; a folder is not a file.
    EXPECT_TRUE(M().SaveFile("./plain.kqm"));
    // The name without "./" leads to the file saved with it.
    EXPECT_GT(M().OpenFile("plain.kqm", {}, {}), 0);
    fs::create_directories(Dir() / "folder");
    EXPECT_FALSE(M().SaveFile("folder"));
    EXPECT_EQ(M().OpenFile("folder", {}, {}), 0);
}

TEST_F(KernelModelTest, DamagedModelFilesAreRefusedWithoutPartialState) {
    const int64_t sketch = RectangleAndCircle();
    ASSERT_TRUE(M().SaveFile("good.kqm"));
    std::ifstream in(Dir() / "good.kqm", std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), {});
    // The cases below cut the last 4 characters or append after them, which makes sense only if
    // the file ends this way.
    ASSERT_NE(good.find("\nEND\n"), std::string::npos);

    // If the text to change is missing, find gives npos and replace throws, so a case cannot run
    // on an undamaged file unnoticed.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // A model file of one document and the given entity lines.
    auto OneDocumentAnd = [](const std::string& lines) {
        return "KQMODEL 1\nnext 9 active 1\nE 1 1 0 0 0 0 - 0 0 1 6d6d\n" + lines + "END\n";
    };
    // A model file of one document and n - 1 points.
    auto Points = [](size_t n) {
        std::string text = "KQMODEL 1\nnext 30000 active 1\nE 1 1 0 0 0 0 - 0 0 1 6d6d\n";
        // Document 1 and the points 2 to n make n entities. The "next 30000" in the header has to
        // lie above n, or the file would be refused for its numbering and not for its size.
        for (size_t number = 2; number <= n; ++number) {
            text += "E " + std::to_string(number) + " 6 1 0 0 0 - 3 0 0 0 0 0\n";
        }
        return text + "END\n";
    };
    // Each entry breaks one rule. In the owner cycle, entities 2 and 3 own each other: both owners
    // exist, so a check for existence alone would pass it, and a walk up the owners would never
    // end.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"empty", ""},
        {"another format", "PNG\n"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"without its end", good.substr(0, good.size() - 4)},
        {"an unknown kind", replaced("E 2 5 ", "E 2 99 ")},
        {"an owner that does not exist", replaced("E 2 5 1 ", "E 2 5 77 ")},
        {"an entity owning itself", replaced("E 2 5 1 ", "E 2 5 2 ")},
        {"an owner whose owner does not exist",
         OneDocumentAnd("E 2 4 3 0 0 0 - 0 0 0\nE 3 4 8 0 0 0 - 0 0 0\n")},
        {"an owner cycle", OneDocumentAnd("E 2 4 3 0 0 0 - 0 0 0\nE 3 4 2 0 0 0 - 0 0 0\n")},
        {"a repeated number", replaced("E 3 ", "E 2 ")},
        {"a count past the values", replaced(" 12 0 0 0", " 13 0 0 0")},
        {"a huge count", replaced(" 12 0 0 0", " 99999999999 0 0 0")},
        {"a value that is not finite", replaced(" 12 0 0 0", " 12 nan 0 0")},
        {"a broken name", replaced("70726f66696c65", "7g")},
        {"a number past the next one",
         replaced("next " + std::to_string(M().State().nextNumber), "next 3")},
        {"an active entity that is no document", replaced("active 1", "active 2")},
        {"trailing junk", good + "E"},
        {"a line with the values of a point", OneDocumentAnd("E 2 7 1 0 0 0 - 3 0 0 0 0 0\n")},
        {"a parallel constraint of no lines", OneDocumentAnd("E 2 14 1 3 0 0 - 0 0 0\n")},
        {"more entities than a model may hold", Points(Limits::kMaxEntities + 1)},
    };
    ExpectEachRefused(damaged);
    KQKernelModel target(Dir().string());
    // Counterpart of the damaged line above: with six values, three for each end, the same entity
    // is accepted, so the refusal there was due to the number of values.
    std::ofstream(Dir() / "line.kqm", std::ios::binary)
        << OneDocumentAnd("E 2 7 1 0 0 0 - 6 0 0 0 1 0 0 0 0\n");
    EXPECT_EQ(target.OpenFile("line.kqm", {}, {}), 2);
    // Exactly as many entities as the limit still open, while the damaged list has one more. A
    // full model takes no new entity, yet another file can be opened in its place.
    std::ofstream(Dir() / "full.kqm", std::ios::binary) << Points(Limits::kMaxEntities);
    EXPECT_EQ(target.OpenFile("full.kqm", {}, {}), static_cast<int32_t>(Limits::kMaxEntities));
    EXPECT_EQ(target.CreateSolidSphere({0, 0, 0}, 1), 0); // the model is full
    EXPECT_GT(target.OpenFile("good.kqm", {}, {}), 0);
    EXPECT_NE(target.Find(sketch), nullptr);
}

TEST_F(KernelModelTest, UndoAndRedoStepThroughTheHistory) {
    const ModelState start = M().State();
    const int64_t box = M().CreateSolidBox({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const ModelState withBox = M().State();
    const int64_t sphere = M().CreateSolidSphere({0, 0, 0}, 1);
    ASSERT_NE(sphere, 0);

    // Two changes were made and one is taken back, so one step is left in each direction.
    UndoRedoAnswer answer = M().UndoRedo(0, {});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.undoSteps, 1);
    EXPECT_EQ(answer.redoSteps, 1);
    // Each state comes back as it was, but for the next number: numbers are never handed
    // out twice.
    ModelState expected = withBox;
    // The sphere got the last number handed out, so the next one is one above it, even in states
    // from before the sphere existed.
    expected.nextNumber = sphere + 1;
    EXPECT_EQ(M().State(), expected);
    EXPECT_TRUE(M().UndoRedo(0, {}).ok);
    expected = start;
    expected.nextNumber = sphere + 1;
    EXPECT_EQ(M().State(), expected);
    // Nothing is left to undo, and the answer still reports how many steps can be redone.
    answer = M().UndoRedo(0, {});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.redoSteps, 2);
    EXPECT_TRUE(M().UndoRedo(1, {}).ok);
    EXPECT_NE(M().Find(box), nullptr);
    EXPECT_EQ(M().Find(sphere), nullptr);
    // A new change drops what could be redone; refusals are no step.
    EXPECT_FALSE(M().SetDocumentLengthUnit("parsec"));
    ASSERT_TRUE(M().SetDocumentLengthUnit("cm"));
    answer = M().UndoRedo(1, {});
    EXPECT_FALSE(answer.ok);
    // The box, which was redone, and the change to centimetres. The refused unit added nothing,
    // and the sphere's redo step is gone.
    EXPECT_EQ(answer.undoSteps, 2);
    EXPECT_EQ(answer.redoSteps, 0);

    // The history keeps a bounded number of steps.
    for (size_t i = 0; i < Limits::kMaxHistorySteps + 10; ++i) {
        // The unit alternates so that every call is a real change.
        ASSERT_TRUE(M().SetDocumentLengthUnit(i % 2 ? "mm" : "m"));
    }
    // More steps were made than the history keeps, so the oldest have dropped out. This undo uses
    // one of the steps kept, which leaves one less than the limit.
    EXPECT_EQ(M().UndoRedo(0, {}).undoSteps, static_cast<int32_t>(Limits::kMaxHistorySteps) - 1);
}

TEST_F(KernelModelTest, AbortUndoesTheSketchSinceItsBegin) {
    int64_t rectangle = 0;
    const int64_t sketch = RectangleAndCircle(&rectangle);
    const ModelState ended = M().State();
    ASSERT_TRUE(M().BeginEditSketch(Num(sketch)).ok);
    const List list{Num(rectangle)};
    ASSERT_TRUE(M().SketchReverseConstructions(list, {}));
    // The rectangle was an ordinary curve; the call flips its construction flag, and the abort has
    // to flip it back along with removing the line.
    EXPECT_NE(M().Find(rectangle)->flags & kConstruction, 0u);
    ASSERT_NE(M().CreateLine2d(sketch, {0, 0, 0}, {1, 1, 0}), 0);
    ASSERT_TRUE(M().AbortSketch(sketch));
    // Everything is as it was at the end, except that numbers once handed out stay used.
    EXPECT_EQ(M().State().entities, ended.entities);
    EXPECT_EQ(M().State().openSketch, 0);

    const SketchBegin fresh = M().BeginSketch2dOnRefPlane("ZX");
    ASSERT_NE(M().CreateCircle2d(fresh.sketch, {0, 0, 0}, 1), 0);
    EXPECT_FALSE(M().SaveFile("open.kqm")); // a sketch is open
    ASSERT_TRUE(M().AbortSketch(fresh.sketch));
    // For a sketch begun new, the state before its begin had no such sketch, so the abort removes
    // the sketch itself and not just its curves.
    EXPECT_EQ(M().Find(fresh.sketch), nullptr);
    EXPECT_EQ(M().State().entities, ended.entities);
}

TEST_F(KernelModelTest, ConstraintsAreResolvedInTheOpenSketch) {
    const SketchBegin sketch = M().BeginSketch2dOnRefPlane("XY");
    const int64_t line = M().CreateLine2d(sketch.sketch, {0, 0, 0}, {3, 4, 0});
    const int64_t circle = M().CreateCircle2d(sketch.sketch, {0, 0, 0}, 1);
    const int64_t fixed = M().CreateLine2d(sketch.sketch, {0, 0, 0}, {1, 1, 0});
    const int64_t horizontal = M().CreateConstraint2d(Num(line), {}, 1, {}, "flat");
    ASSERT_NE(horizontal, 0);
    ASSERT_NE(M().CreateConstraint2d(Num(circle), {}, 10, "2.5", {}), 0);
    // The line from (0, 0) to (3, 4) is 5 long, so neither this constraint nor the first one holds
    // yet. Creating them moves nothing; the geometry changes when they are resolved.
    const int64_t length = M().CreateConstraint2d(Num(line), {}, 9, "10", {});
    ASSERT_NE(length, 0);
    EXPECT_EQ(M().CreateConstraint2d(Num(line), {}, 9, "ten", {}), 0);
    EXPECT_EQ(M().CreateConstraint2d(Num(line), {}, 99, {}, {}), 0);
    // The length of 10 becomes 6 before anything is resolved.
    ASSERT_TRUE(M().EditConstraint2d(Num(length), 6, {}));
    ASSERT_TRUE(M().ResolveSketchConstraint2ds({}));
    // The line keeps its start, is laid flat by the first constraint and gets the edited length,
    // so its end is at (6, 0).
    ExpectNear(*EvaluateCurve(*M().Find(line), 1.0), {6, 0, 0});
    // The tenth value of a circle is its radius, set here from the text "2.5".
    EXPECT_DOUBLE_EQ(M().Find(circle)->values[9], 2.5);

    // A fixed line is not moved, so a constraint on it cannot be resolved.
    const List fix{Num(fixed)};
    ASSERT_TRUE(M().SketchReverseFixed(fix, Num(sketch.sketch)));
    // The constraint itself is accepted; that it cannot be met shows only when the sketch is
    // resolved. The whole resolve then fails and leaves the model as it was.
    ASSERT_NE(M().CreateConstraint2d(Num(fixed), {}, 2, {}, {}), 0);
    const ModelState before = M().State();
    EXPECT_FALSE(M().ResolveSketchConstraint2ds(Num(sketch.sketch)));
    EXPECT_EQ(M().State(), before);
    EXPECT_FALSE(M().TrimCurve2d(sketch.sketch, fixed, {0.5, 0.5, 0}));

    // Trimming cuts at the point and drops the shorter piece.
    ASSERT_TRUE(M().TrimCurve2d(sketch.sketch, line, {4.5, 1, 0}));
    // The point (4.5, 1) is not on the line and is taken to the nearest place on it, (4.5, 0).
    // That cuts the 6 long line into 4.5 and 1.5, and the longer piece from the start remains.
    ExpectNear(*EvaluateCurve(*M().Find(line), 0.0), {0, 0, 0});
    ExpectNear(*EvaluateCurve(*M().Find(line), 1.0), {4.5, 0, 0});
    EXPECT_FALSE(M().TrimCurve2d(sketch.sketch, circle, {1, 0, 0}));
}

// A document name goes back with the characters that were sent, read from the narrow text
// as the system reads narrow texts, and the model keeps the narrow text as it came.
TEST_F(KernelModelTest, DocumentNamesGoBackWithTheCharactersSent) {
    const auto name = kqtest::NonAsciiName(kqbase::NarrowTextCodePage());
    if (!name) {
        GTEST_SKIP() << "no name beyond ASCII for code page " << kqbase::NarrowTextCodePage();
    }
    const NewDocument document = M().MakeNewDocument(0, name->narrow);
    ASSERT_NE(document.number, 0);
    EXPECT_EQ(document.name, name->wide);
    EXPECT_EQ(M().Find(document.number)->name, name->narrow);
}

TEST_F(KernelModelTest, ComponentsDataDescribesEveryComponent) {
    EXPECT_EQ(M().ComponentsDataSize(), 0);
    const NewDocument part = M().MakeNewDocument(0, {});
    // A document made without a name is called after its number. Adding the number to u'0' gives
    // the right character only while it is a single digit, which holds in a fresh model.
    EXPECT_EQ(part.name, u"Document" + std::u16string(1, u'0' + part.number));
    const NewDocument assembly = M().MakeNewDocument(1, "assembly");
    // Written row by row, so the shift (10, 20, 30) is at the indices 3, 7 and 11.
    const Matrix moved{1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    const int64_t first = M().InsertComponent("first", Num(part.number), moved, {});
    const int64_t second = M().InsertComponent2("second", Num(part.number), Num(first), Num(first));
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_EQ(M().Find(second)->owner, first);
    // Each component takes 19 values: three numbers and the 16 of its placement. Two components
    // make 38.
    EXPECT_EQ(M().ComponentsDataSize(), 38);

    const Elements data = M().ComponentsData(100);
    ASSERT_TRUE(data.ok);
    ASSERT_EQ(data.values.size(), 38u);
    const std::vector<double> record(data.values.begin(), data.values.begin() + 19);
    // A record begins with the component's own number, the document it stands in, which is the one
    // made last, and the document it shows.
    std::vector<double> expected{static_cast<double>(first), static_cast<double>(assembly.number),
                                 static_cast<double>(part.number)};
    expected.insert(expected.end(), moved.begin(), moved.end());
    EXPECT_EQ(record, expected);
    // The room is counted in values, so 5 ends within the first record.
    EXPECT_EQ(M().ComponentsData(5).values.size(), 5u);
    EXPECT_TRUE(M().ComponentsData(-1).values.empty());

    // Moving composes with the placement unless it replaces it; deleting the parent takes
    // its child along.
    const List both{Num(first), Num(second)};
    ASSERT_TRUE(M().TransformComponent(both, moved, false));
    // The shift along x was 10 and another 10 is added. Had the matrix replaced the placement, it
    // would still be 10.
    EXPECT_EQ(M().Find(first)->values[3], 20);
    const List parent{Num(first)};
    ASSERT_TRUE(M().DeleteComponent(parent, {}));
    EXPECT_EQ(M().Find(second), nullptr);
    EXPECT_EQ(M().ComponentsDataSize(), 0);
}

} // namespace
