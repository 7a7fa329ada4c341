// Modeling sessions end to end: a host loads the real shared library and drives the real
// kernel client program through the KQWeb_ functions, as a website back end does, and
// checks what the client's model answers: a sketch that is drawn, measured and extruded;
// a model that is saved, left with its client process and opened again in a fresh one;
// undo and redo through the model's history; with the geometry client, real solids, a STEP
// file and a view.
//
// The client resolves file names under the host's current directory, so every test runs
// in a working directory of its own, made and removed by the fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "platform/KQBaseSystem.h"
#include "platform/KQDynamicLibrary.h"
#include "support/KQLibraryHost.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestBytes.h"
#include "support/KQTestProcesses.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The exports the sessions call beyond the host's own three.
#define KQ_SESSION_EXPORTS(X)                                                                      \
    X(UndoRedo)                                                                                    \
    X(OpenFile)                                                                                    \
    X(SaveFile)                                                                                    \
    X(MakeNewDocument)                                                                             \
    X(InsertComponent)                                                                             \
    X(DeleteComponent)                                                                             \
    X(SetDocumentLengthUnit)                                                                       \
    X(GetComponentsDataSize)                                                                       \
    X(GetComponentsData)                                                                           \
    X(CreateSolidSphere)                                                                           \
    X(Extrude)                                                                                     \
    X(BeginSketch2dOnRefPlane)                                                                     \
    X(BeginEditSketch)                                                                             \
    X(GetSketchKeyPoints)                                                                          \
    X(EndSketch)                                                                                   \
    X(AbortSketch)                                                                                 \
    X(CreateLine2d)                                                                                \
    X(CreateCircle2dByCenterPoint)                                                                 \
    X(CreateRectangle2dBy2Points)                                                                  \
    X(EvaluateCurve2d)                                                                             \
    X(Hollow)                                                                                      \
    X(CreateSolidBox)                                                                              \
    X(CreateSolidCylinder)                                                                         \
    X(BlendEdges)                                                                                  \
    X(BooleanBodies)                                                                               \
    X(DoSimulation)                                                                                \
    X(GetSimulationData)                                                                           \
    X(Update3DViewData)

struct KQSessionExports {
#define KQ_DECLARE_EXPORT(Name) decltype(&KQWeb_##Name) Name = nullptr;
    KQ_SESSION_EXPORTS(KQ_DECLARE_EXPORT)
#undef KQ_DECLARE_EXPORT

    // Looks every function up in `module`; false with the first missing name.
    bool Resolve(KQHMODULE module, std::string& missing) {
#define KQ_RESOLVE_EXPORT(Name)                                                                    \
    Name =                                                                                         \
        reinterpret_cast<decltype(Name)>(kqplatform::FindLibrarySymbol(module, "KQWeb_" #Name));   \
    if (Name == nullptr) {                                                                         \
        missing = "KQWeb_" #Name;                                                                  \
        return false;                                                                              \
    }
        KQ_SESSION_EXPORTS(KQ_RESOLVE_EXPORT)
#undef KQ_RESOLVE_EXPORT
        return true;
    }
};

#undef KQ_SESSION_EXPORTS

std::string Name(int64_t number) {
    return std::to_string(number);
}

// A placement that only moves, row by row with the translation in elements 3, 7 and 11.
std::vector<double> Translation(double x, double y, double z) {
    return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

class KQModelingSessionTest : public ::testing::Test {
protected:
    KQModelingSessionTest() : host_(TestName()) {}

    static std::string TestName() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    void SetUp() override {
        kqtest::NextChannelBlock();
        std::error_code error;
        previousDirectory_ = fs::current_path(error);
        workDirectory_ =
            fs::temp_directory_path() /
            ("kq_session_" + std::to_string(kqbase::CurrentProcessId()) + "_" + TestName());
        fs::remove_all(workDirectory_, error);
        ASSERT_TRUE(fs::create_directories(workDirectory_, error)) << error.message();
        // Before the first call: the library hands its current directory to every client
        // it launches.
        fs::current_path(workDirectory_, error);
        ASSERT_FALSE(error) << error.message();

        std::string reason;
        ASSERT_TRUE(host_.Load(reason)) << reason;
        // A second reference to the loaded copy, to look up the exports the host does not.
        module_ = kqplatform::LoadDynamicLibrary(
            (host_.Folder() / kqtest::KQLibraryHost::LibraryFileName()).string(), reason);
        ASSERT_NE(module_, nullptr) << reason;
        ASSERT_TRUE(kq_.Resolve(module_, reason)) << reason << " is not exported";
    }

    void TearDown() override {
        if (module_ != nullptr) {
            kqplatform::UnloadDynamicLibrary(module_);
        }
        // The unload ends this test's clients before their directory goes.
        host_.Unload();
        std::error_code error;
        fs::current_path(previousDirectory_, error);
        fs::remove_all(workDirectory_, error);
    }

    // The components' data as the library hands it back: 19 elements per component.
    std::vector<double> ComponentsData(int32_t user) {
        int32_t size = -1;
        if (!kq_.GetComponentsDataSize(user, user, &size) || size < 0) {
            ADD_FAILURE() << "GetComponentsDataSize failed";
            return {};
        }
        std::vector<double> data(static_cast<size_t>(size));
        if (size > 0 && !kq_.GetComponentsData(user, user, size, data.data())) {
            ADD_FAILURE() << "GetComponentsData failed";
        }
        return data;
    }

    // The numbers of the model's components, in number order.
    std::vector<int64_t> ComponentNumbers(int32_t user) {
        const std::vector<double> data = ComponentsData(user);
        std::vector<int64_t> numbers;
        for (size_t at = 0; at < data.size(); at += 19) {
            numbers.push_back(static_cast<int64_t>(data[at]));
        }
        return numbers;
    }

    std::vector<double> KeyPoints(int32_t user, int64_t sketch, int32_t count) {
        std::vector<double> values(static_cast<size_t>(count), -1.0);
        EXPECT_TRUE(kq_.GetSketchKeyPoints(user, user, Name(sketch).c_str(), count, values.data()));
        return values;
    }

    int64_t InsertComponent(int32_t user, const char* name, const std::string& document,
                            const std::vector<double>& placement) {
        return kq_.InsertComponent(user, user, name, document.c_str(), placement.data(), "");
    }

    kqtest::KQLibraryHost host_;
    KQHMODULE module_ = nullptr;
    KQSessionExports kq_;
    fs::path workDirectory_;
    fs::path previousDirectory_;
};

TEST_F(KQModelingSessionTest, SketchOnAReferencePlaneIsDrawnEvaluatedAndExtruded) {
    const int32_t user = kqtest::TestChannel(0);
    ASSERT_TRUE(host_.StartModeler(user, user, 0));

    KQWebWideChar documentName[KQWEB_DOCUMENT_NAME_UNITS];
    std::fill(std::begin(documentName), std::end(documentName), u'#');
    const int64_t document = kq_.MakeNewDocument(user, user, 0, documentName, "Bracket");
    EXPECT_GT(document, 0);
    EXPECT_EQ(kqtest::WideText(documentName), u"Bracket");
    EXPECT_TRUE(kq_.SetDocumentLengthUnit(user, user, "cm"));

    int64_t sketch = 0;
    ASSERT_TRUE(kq_.BeginSketch2dOnRefPlane(user, user, "ZX", &sketch));
    EXPECT_GT(sketch, document);
    const double corner[3] = {0, 0, 0};
    const double opposite[3] = {40, 20, 0};
    const double centre[3] = {60, 10, 0};
    const int64_t rectangle = kq_.CreateRectangle2dBy2Points(user, user, sketch, corner, opposite);
    const int64_t circle = kq_.CreateCircle2dByCenterPoint(user, user, sketch, centre, 5);
    ASSERT_GT(rectangle, sketch);
    ASSERT_GT(circle, rectangle);

    // On the ZX plane the sketch's u axis is z and its v axis x: (a, b) lies at (b, 0, a).
    // The rectangle's four corners, then the circle's centre; the buffer's last point is
    // cleared, since the answer holds five.
    const std::vector<double> keyPoints{0, 0, 0, 0, 0, 40, 20, 0, 40, 20, 0, 0, 10, 0, 60, 0, 0, 0};
    EXPECT_EQ(KeyPoints(user, sketch, 18), keyPoints);
    // A smaller buffer gets no more than it holds.
    std::vector<double> firstCorner = KeyPoints(user, sketch, 4);
    EXPECT_EQ(firstCorner, std::vector<double>({0, 0, 0, 0}));

    // The circle runs once round from the u axis.
    const struct {
        double t, a, b;
    } onCircle[] = {{0, 65, 10}, {0.25, 60, 15}, {0.5, 55, 10}, {0.75, 60, 5}};
    for (const auto& point : onCircle) {
        double inPlane[2] = {-1, -1};
        double inSpace[3] = {-1, -1, -1};
        ASSERT_TRUE(kq_.EvaluateCurve2d(user, user, sketch, circle, point.t, inPlane, inSpace))
            << "t " << point.t;
        EXPECT_NEAR(inPlane[0], point.a, 1e-9) << "t " << point.t;
        EXPECT_NEAR(inPlane[1], point.b, 1e-9) << "t " << point.t;
        EXPECT_NEAR(inSpace[0], point.b, 1e-9) << "t " << point.t;
        EXPECT_NEAR(inSpace[1], 0, 1e-9) << "t " << point.t;
        EXPECT_NEAR(inSpace[2], point.a, 1e-9) << "t " << point.t;
    }
    EXPECT_TRUE(kq_.EvaluateCurve2d(user, user, sketch, circle, 0.5, nullptr, nullptr));

    ASSERT_TRUE(kq_.EndSketch(user, user, sketch, "Profile"));
    EXPECT_EQ(kq_.CreateCircle2dByCenterPoint(user, user, sketch, centre, 2), 0)
        << "geometry went into an ended sketch";
    const std::string sketchName = Name(sketch);
    const std::string circleName = Name(circle);
    const char* circleOnly[1] = {circleName.c_str()};
    // Along the ZX plane's normal (y): a vector in the plane would make no solid.
    const double up[3] = {0, 10, 0};
    EXPECT_TRUE(kq_.Extrude(user, user, sketchName.c_str(), 0, nullptr, up, "Plate"));
    EXPECT_TRUE(kq_.Extrude(user, user, sketchName.c_str(), 1, circleOnly, up, "Pin"));

    // Opened for editing, the sketch shows its plane; aborted, it is as it was.
    int32_t keyPointCount = -1;
    double origin[3] = {-1, -1, -1};
    double normal[3] = {-1, -1, -1};
    ASSERT_TRUE(
        kq_.BeginEditSketch(user, user, sketchName.c_str(), &keyPointCount, origin, normal));
    EXPECT_EQ(keyPointCount, 5);
    EXPECT_EQ(std::vector<double>(origin, origin + 3), std::vector<double>({0, 0, 0}));
    EXPECT_EQ(std::vector<double>(normal, normal + 3), std::vector<double>({0, 1, 0}));
    EXPECT_NE(kq_.CreateLine2d(user, user, sketch, corner, centre), 0);
    ASSERT_TRUE(kq_.AbortSketch(user, user, sketch));
    EXPECT_EQ(KeyPoints(user, sketch, 18), keyPoints);

    // Operations on entities that do not exist, or out of their range, fail.
    const int64_t missing = circle + 100000;
    const std::string missingName = Name(missing);
    const char* missingList[1] = {missingName.c_str()};
    double values[3] = {};
    int64_t another = 0;
    const std::vector<std::pair<const char*, std::function<bool()>>> refused{
        {"a circle in a sketch that does not exist",
         [&] { return kq_.CreateCircle2dByCenterPoint(user, user, missing, centre, 5) != 0; }},
        {"evaluating a curve that does not exist",
         [&] { return kq_.EvaluateCurve2d(user, user, sketch, missing, 0.5, nullptr, nullptr); }},
        {"evaluating past the curve's end",
         [&] { return kq_.EvaluateCurve2d(user, user, sketch, circle, 1.5, nullptr, nullptr); }},
        {"key points of a sketch that does not exist",
         [&] { return kq_.GetSketchKeyPoints(user, user, missingName.c_str(), 3, values); }},
        {"a sketch on a plane that does not exist",
         [&] { return kq_.BeginSketch2dOnRefPlane(user, user, missingName.c_str(), &another); }},
        {"ending a sketch that does not exist",
         [&] { return kq_.EndSketch(user, user, missing, ""); }},
        {"extruding a sketch that does not exist",
         [&] { return kq_.Extrude(user, user, missingName.c_str(), 0, nullptr, up, "X"); }},
        {"extruding a profile that does not exist",
         [&] { return kq_.Extrude(user, user, sketchName.c_str(), 1, missingList, up, "X"); }},
        {"hollowing a body that does not exist",
         [&] { return kq_.Hollow(user, user, missingName.c_str(), 0, nullptr, 1, "X"); }},
    };
    for (const auto& [what, call] : refused) {
        EXPECT_FALSE(call()) << what;
    }
    // Refused operations leave the model as it was.
    EXPECT_EQ(KeyPoints(user, sketch, 18), keyPoints);

    // A document name beyond ASCII comes back with the characters that were sent.
    if (const auto name = kqtest::NonAsciiName(kqbase::NarrowTextCodePage())) {
        std::fill(std::begin(documentName), std::end(documentName), u'#');
        EXPECT_GT(kq_.MakeNewDocument(user, user, 0, documentName, name->narrow.c_str()), 0);
        EXPECT_EQ(kqtest::WideText(documentName), name->wide);
    }
}

TEST_F(KQModelingSessionTest, SavedModelIsBackInAFreshClientAndNamesOutsideItsDirectoryAreRefused) {
    const int32_t user = kqtest::TestChannel(1);
    ASSERT_TRUE(host_.StartModeler(user, user, 0));
    const uint32_t firstClient = kqtest::ClientWindowPid(user);
    ASSERT_NE(firstClient, 0u);

    KQWebWideChar documentName[KQWEB_DOCUMENT_NAME_UNITS];
    const int64_t wheel = kq_.MakeNewDocument(user, user, 0, documentName, "Wheel");
    const int64_t cart = kq_.MakeNewDocument(user, user, 1, documentName, "Cart");
    ASSERT_GT(wheel, 0);
    ASSERT_GT(cart, wheel);
    const int64_t left = InsertComponent(user, "Left", Name(wheel), Translation(10, 0, 0));
    const int64_t right = InsertComponent(user, "Right", Name(wheel), Translation(-10, 5, 2));
    ASSERT_GT(left, cart);
    ASSERT_GT(right, left);
    int64_t sketch = 0;
    ASSERT_TRUE(kq_.BeginSketch2dOnRefPlane(user, user, "XY", &sketch));
    const double start[3] = {0, 0, 0};
    const double end[3] = {30, 0, 0};
    const double centre[3] = {15, 10, 0};
    ASSERT_NE(kq_.CreateLine2d(user, user, sketch, start, end), 0);
    const int64_t circle = kq_.CreateCircle2dByCenterPoint(user, user, sketch, centre, 4);
    ASSERT_NE(circle, 0);
    ASSERT_TRUE(kq_.EndSketch(user, user, sketch, "Axle"));

    const std::vector<double> components = ComponentsData(user);
    ASSERT_EQ(components.size(), 38u);
    // Per component: its number, its document, the document it shows, then the placement.
    EXPECT_EQ(std::vector<double>(components.begin(), components.begin() + 7),
              std::vector<double>({double(left), double(cart), double(wheel), 1, 0, 0, 10}));
    EXPECT_EQ(components[19], double(right));
    EXPECT_EQ(components[19 + 3 + 7], 5);
    const std::vector<double> keyPoints = KeyPoints(user, sketch, 9);
    EXPECT_EQ(keyPoints, std::vector<double>({0, 0, 0, 30, 0, 0, 15, 10, 0}));

    // The file lands in the client's directory, the host's current one.
    ASSERT_TRUE(kq_.SaveFile(user, user, "cart.kqm"));
    EXPECT_TRUE(fs::is_regular_file(workDirectory_ / "cart.kqm"));
    // Names that leave that directory, or name a place in it absolutely, are refused.
    const std::string escaped = "kq_session_escaped_" + std::to_string(user) + ".kqm";
    const std::vector<std::string> outside{(workDirectory_ / escaped).string(), "../" + escaped,
                                           "sub/../../" + escaped,
                                           (workDirectory_ / ".." / escaped).string()};
    for (const std::string& name : outside) {
        EXPECT_FALSE(kq_.SaveFile(user, user, name.c_str())) << name;
    }
    EXPECT_FALSE(fs::exists(workDirectory_ / escaped));
    EXPECT_FALSE(fs::exists(workDirectory_.parent_path() / escaped));
    const std::string savedAbsolutely = (workDirectory_ / "cart.kqm").string();
    EXPECT_EQ(kq_.OpenFile(user, user, savedAbsolutely.c_str(), "", ""), 0);
    EXPECT_EQ(kq_.OpenFile(user, user, "../cart.kqm", "", ""), 0);

    // The modeler stops and its client process ends; the next start launches a fresh one
    // with an empty model.
    ASSERT_TRUE(host_.StopModeler(user, user, 0));
    ASSERT_TRUE(kqtest::WaitUntil([&] { return kqtest::ProcessState(firstClient) == 0; }, 20s));
    ASSERT_TRUE(host_.StartModeler(user, user, 0));
    const uint32_t secondClient = kqtest::ClientWindowPid(user);
    EXPECT_NE(secondClient, 0u);
    EXPECT_NE(secondClient, firstClient);
    EXPECT_TRUE(ComponentsData(user).empty());

    // Its first document, the two made, two components, the sketch and its two curves.
    EXPECT_EQ(kq_.OpenFile(user, user, "cart.kqm", "", ""), 8);
    EXPECT_EQ(ComponentsData(user), components);
    EXPECT_EQ(KeyPoints(user, sketch, 9), keyPoints);
    double onCircle[2] = {};
    EXPECT_TRUE(kq_.EvaluateCurve2d(user, user, sketch, circle, 0.25, onCircle, nullptr));
    EXPECT_EQ(std::vector<double>(onCircle, onCircle + 2), std::vector<double>({15, 14}));
    // Numbering goes on after the file's entities.
    EXPECT_GT(kq_.CreateSolidSphere(user, user, centre, 1), circle);

    // A missing or damaged file is refused and leaves the model as it was.
    std::ofstream(workDirectory_ / "damaged.kqm") << "KQMODEL 1\nnext 3 active 1\nE 1 x\n";
    EXPECT_EQ(kq_.OpenFile(user, user, "damaged.kqm", "", ""), 0);
    EXPECT_EQ(kq_.OpenFile(user, user, "missing.kqm", "", ""), 0);
    EXPECT_EQ(ComponentsData(user), components);
}

TEST_F(KQModelingSessionTest, UndoAndRedoWalkTheModelsHistory) {
    const int32_t user = kqtest::TestChannel(2);
    ASSERT_TRUE(host_.StartModeler(user, user, 0));
    const std::vector<double> identity = Translation(0, 0, 0);

    // The two values: steps that can still be undone, steps that can be redone.
    std::vector<int32_t> steps{-1, -1};
    EXPECT_FALSE(kq_.UndoRedo(user, user, 0, steps.data(), "")) << "a fresh model has no history";
    EXPECT_EQ(steps, std::vector<int32_t>({0, 0}));

    const int64_t a = InsertComponent(user, "A", "", identity);
    const int64_t b = InsertComponent(user, "B", "", identity);
    ASSERT_NE(a, 0);
    ASSERT_GT(b, a);
    EXPECT_EQ(ComponentNumbers(user), std::vector<int64_t>({a, b}));

    ASSERT_TRUE(kq_.UndoRedo(user, user, 0, steps.data(), ""));
    EXPECT_EQ(steps, std::vector<int32_t>({1, 1}));
    EXPECT_EQ(ComponentNumbers(user), std::vector<int64_t>({a}));
    ASSERT_TRUE(kq_.UndoRedo(user, user, 1, steps.data(), ""));
    EXPECT_EQ(steps, std::vector<int32_t>({2, 0}));
    EXPECT_EQ(ComponentNumbers(user), std::vector<int64_t>({a, b}));
    EXPECT_FALSE(kq_.UndoRedo(user, user, 1, steps.data(), "")) << "nothing to redo";
    EXPECT_EQ(steps, std::vector<int32_t>({2, 0}));

    // A new step after an undo drops what could have been redone; numbers are not reused.
    ASSERT_TRUE(kq_.UndoRedo(user, user, 0, nullptr, ""));
    const int64_t c = InsertComponent(user, "C", "", identity);
    EXPECT_GT(c, b);
    EXPECT_FALSE(kq_.UndoRedo(user, user, 1, steps.data(), ""));
    EXPECT_EQ(steps, std::vector<int32_t>({2, 0}));
    EXPECT_EQ(ComponentNumbers(user), std::vector<int64_t>({a, c}));

    // A refused operation is no step of the history, and an unknown action is refused.
    const std::string missing = Name(c + 100000);
    const char* missingList[1] = {missing.c_str()};
    EXPECT_FALSE(kq_.DeleteComponent(user, user, 1, missingList, ""));
    EXPECT_FALSE(kq_.UndoRedo(user, user, 2, steps.data(), ""));
    EXPECT_EQ(steps, std::vector<int32_t>({2, 0}));
    ASSERT_TRUE(kq_.UndoRedo(user, user, 0, steps.data(), ""));
    EXPECT_EQ(steps, std::vector<int32_t>({1, 1}));
    EXPECT_EQ(ComponentNumbers(user), std::vector<int64_t>({a}));
}

} // namespace

// The geometry client (when it is the program named KQWebKernelClient.exe): a box united
// with a pin, its vertical edges blended, and what the solids weigh, through the library;
// the STEP file and the view it writes; undo back to the plain box.
TEST_F(KQModelingSessionTest, GeometryClientMakesSolidsFilesAndAView) {
#if !KQ_GEOMETRY_CLIENT_INSTALLED
    GTEST_SKIP() << "KQWebKernelClient.exe is the reference client in this build";
#else
    const double pi = 3.14159265358979323846;
    const int32_t user = kqtest::TestChannel(3);
    ASSERT_TRUE(host_.StartModeler(user, user, 0));
    const double origin[3] = {0, 0, 0};
    const double x[3] = {10, 0, 0};
    const double y[3] = {0, 10, 0};
    const double z[3] = {0, 0, 10};
    const int64_t box = kq_.CreateSolidBox(user, user, origin, x, y, z);
    ASSERT_GT(box, 0);
    const double base[3] = {5, 5, -5};
    const int64_t pin = kq_.CreateSolidCylinder(user, user, base, z, 2, 20);
    ASSERT_GT(pin, box);
    const std::string boxName = Name(box);
    const std::string pinName = Name(pin);
    const char* tools[1] = {pinName.c_str()};
    ASSERT_TRUE(kq_.BooleanBodies(user, user, boxName.c_str(), 1, tools, 0, "Pinned"));

    // Mass properties: number, volume, area, centre, inertia; 12 values per body.
    auto weigh = [&](int32_t bodies) {
        std::vector<double> data(12 * static_cast<size_t>(bodies), -1);
        EXPECT_EQ(kq_.DoSimulation(user, user, 0, nullptr), 12 * bodies);
        EXPECT_TRUE(kq_.GetSimulationData(user, user, 12 * bodies, data.data()));
        return data;
    };
    const double united = 1000 + pi * 4 * 10;
    std::vector<double> data = weigh(1);
    EXPECT_EQ(data[0], static_cast<double>(box));
    EXPECT_NEAR(data[1], united, 1e-6 * united);

    // A solid that is not the box's any more: its edge count is the real one, so edges
    // beyond the box's twelve can be named; a radius far too large is refused.
    const char* edges[1] = {"0"};
    EXPECT_FALSE(kq_.BlendEdges(user, user, boxName.c_str(), 1, edges, 50, "TooLarge"));
    data = weigh(1);
    EXPECT_NEAR(data[1], united, 1e-6 * united) << "a refused blend changed the solid";
    int32_t steps[2] = {-1, -1};
    ASSERT_TRUE(kq_.UndoRedo(user, user, 0, steps, ""));
    // The plain box is back; its vertical edges (0, 2, 4, 6) take blends of radius 1.
    const char* vertical[4] = {"0", "2", "4", "6"};
    ASSERT_TRUE(kq_.BlendEdges(user, user, boxName.c_str(), 4, vertical, 1, "Round"));
    const double rounded = 1000 - 4 * (1 - pi / 4) * 10;
    const std::vector<double> both = weigh(2); // the pin stands alone again
    EXPECT_NEAR(both[1], rounded, 1e-6 * rounded);
    EXPECT_NEAR(both[13], pi * 4 * 20, 1e-6 * 250);

    ASSERT_TRUE(kq_.SaveFile(user, user, "part.step"));
    ASSERT_TRUE(kq_.Update3DViewData(user, user, ""));
    std::ifstream view(workDirectory_ / "view" / "model.glb", std::ios::binary);
    char magic[4] = {};
    view.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "glTF");
    // Opened again, the STEP file gives a document of the two solids.
    EXPECT_EQ(kq_.OpenFile(user, user, "part.step", "Back", ""), 3);
    data = weigh(2);
    EXPECT_NEAR(data[1], rounded, 1e-6 * rounded);
#endif
}
