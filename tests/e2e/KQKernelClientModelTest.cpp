// End to end through the real library and the real kernel client: a sketch is drawn,
// extruded, evaluated and saved by the client's model, and a file name outside the
// client's directory is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "platform/KQDynamicLibrary.h"
#include "support/KQLibraryHost.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestProcesses.h"

namespace fs = std::filesystem;

namespace {

class KQKernelClientModelTest : public ::testing::Test {
protected:
    KQKernelClientModelTest()
        : host_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host_.Load(error)) << error;
        // A second reference to the loaded copy, to look up the exports the host does not.
        module_ = kqplatform::LoadDynamicLibrary(
            (host_.Folder() / kqtest::KQLibraryHost::LibraryFileName()).string(), error);
        ASSERT_NE(module_, nullptr) << error;
    }
    void TearDown() override {
        if (module_ != nullptr) {
            kqplatform::UnloadDynamicLibrary(module_);
        }
    }

    // The declaration in the C header gives only the type: the test binary does not link
    // the library, so the function itself must not be named where it would be used.
    template <typename Fn> Fn Export(const char* name) {
        auto* symbol = reinterpret_cast<Fn>(kqplatform::FindLibrarySymbol(module_, name));
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    }
#define KQ_EXPORT_OF(Name) Export<decltype(&Name)>(#Name)

    kqtest::KQLibraryHost host_;
    KQHMODULE module_ = nullptr;
};

TEST_F(KQKernelClientModelTest, SketchIsExtrudedEvaluatedAndSavedByTheClientsModel) {
    const int32_t channel = kqtest::TestChannel(0);
    const auto begin = KQ_EXPORT_OF(KQWeb_BeginSketch2dOnRefPlane);
    const auto rectangle = KQ_EXPORT_OF(KQWeb_CreateRectangle2dBy2Points);
    const auto circle = KQ_EXPORT_OF(KQWeb_CreateCircle2dByCenterPoint);
    const auto end = KQ_EXPORT_OF(KQWeb_EndSketch);
    const auto extrude = KQ_EXPORT_OF(KQWeb_Extrude);
    const auto evaluate = KQ_EXPORT_OF(KQWeb_EvaluateCurve2d);
    const auto keyPoints = KQ_EXPORT_OF(KQWeb_GetSketchKeyPoints);
    const auto save = KQ_EXPORT_OF(KQWeb_SaveFile);
    const auto open = KQ_EXPORT_OF(KQWeb_OpenFile);
    ASSERT_FALSE(::testing::Test::HasFailure());

    int64_t sketch = 0;
    ASSERT_TRUE(begin(channel, channel, "YZ", &sketch));
    const double origin[3] = {0, 0, 0};
    const double corner[3] = {4, 2, 0};
    const double center[3] = {10, 0, 0};
    const int64_t box = rectangle(channel, channel, sketch, origin, corner);
    const int64_t round = circle(channel, channel, sketch, center, 1.5);
    ASSERT_NE(box, 0);
    ASSERT_NE(round, 0);
    // Geometry goes only into the open sketch.
    EXPECT_EQ(circle(channel, channel, sketch + 100, center, 1.5), 0);
    ASSERT_TRUE(end(channel, channel, sketch, "profile"));
    EXPECT_EQ(circle(channel, channel, sketch, center, 1.5), 0);

    const std::string sketchText = std::to_string(sketch);
    const double vector[3] = {5, 0, 0};
    EXPECT_TRUE(extrude(channel, channel, sketchText.c_str(), 0, nullptr, vector, "block"));

    double inPlane[2] = {0, 0};
    double inSpace[3] = {0, 0, 0};
    ASSERT_TRUE(evaluate(channel, channel, sketch, round, 0.25, inPlane, inSpace));
    EXPECT_DOUBLE_EQ(inPlane[0], 10);
    EXPECT_DOUBLE_EQ(inPlane[1], 1.5);
    EXPECT_DOUBLE_EQ(inSpace[0], 0); // the YZ plane: u along y, v along z
    EXPECT_DOUBLE_EQ(inSpace[1], 10);
    EXPECT_DOUBLE_EQ(inSpace[2], 1.5);

    double points[15] = {};
    ASSERT_TRUE(keyPoints(channel, channel, sketchText.c_str(), 15, points));
    EXPECT_EQ(points[4], 4);   // the rectangle's second corner, y in space
    EXPECT_EQ(points[13], 10); // the circle's centre

    // The client saves under its directory, the host's current one, and nowhere else.
    const std::string name = "kq_e2e_model_" + std::to_string(channel) + ".kqm";
    ASSERT_TRUE(save(channel, channel, name.c_str()));
    const fs::path saved = fs::current_path() / name;
    EXPECT_TRUE(fs::exists(saved));
    // The document, the sketch, its two profiles and the body.
    EXPECT_EQ(open(channel, channel, name.c_str(), nullptr, nullptr), 5);
    fs::remove(saved);
    const std::string outside = (host_.Folder() / "outside.kqm").string();
    EXPECT_FALSE(save(channel, channel, outside.c_str()));
    EXPECT_FALSE(save(channel, channel, ("../" + name).c_str()));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(open(channel, channel, "/etc/passwd", nullptr, nullptr), 0);
}

} // namespace
