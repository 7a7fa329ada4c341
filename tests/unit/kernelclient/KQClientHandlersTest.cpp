// Tests of the kernel client's handlers of the model's operations: a packaged request in,
// a parsed result out, as the program answers them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "KQClientModelGlue.h"
#include "KQClientModelHandlers.h"
#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "support/KQLogCapture.h"

namespace fs = std::filesystem;
using P = KQDataProcessor;

namespace {

// A structure with every field zero but its code.
template <typename S> S Zeroed() {
    // Default construction supplies the code, so it is read out before the memset wipes the
    // structure and written back afterwards. Pointers and counts end up null and zero, and a test
    // sets just the fields it needs.
    S s;
    const int32_t code = s.code;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.code = code;
    return s;
}

// A result together with the message and reader its texts and arrays point into.
template <typename Results> struct Answer {
    // Owns the bytes that the reader and the result point into. Being declared first, it is
    // destroyed last, after the reader that was given its address.
    std::unique_ptr<KQData> message;
    std::unique_ptr<KQDataReader> reader;
    Results result = Zeroed<Results>();
    // Stays false when there was no message or when Parse refused it; the result may then hold
    // nothing but its code.
    bool parsed = false;
};

// Gives each test its own folder and model. Call is the usual way in: it packages a request,
// passes it through Send and hands the answer to Read. Tests of malformed input use Send and Read
// directly.
class ClientHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        dir_ =
            fs::temp_directory_path() / ("kq-handlers-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        kqclient::SetModelDirectory(dir_.string());
    }
    void TearDown() override {
        // The model directory is replaced before the folder goes, so the model is not left
        // pointing at a deleted folder when the next test starts.
        kqclient::SetModelDirectory({});
        fs::remove_all(dir_);
    }

    // Takes ownership of the raw answer pointer. A request that is not answered records a failure
    // and gives null, which Read accepts.
    std::unique_ptr<KQData> Send(const KQData& request) {
        KQData* answer = nullptr;
        EXPECT_TRUE(kqclient::AnswerModelRequest(request, nullptr, answer));
        return std::unique_ptr<KQData>(answer);
    }

    template <typename Results> Answer<Results> Read(std::unique_ptr<KQData> message) {
        Answer<Results> answer;
        answer.message = std::move(message);
        if (answer.message == nullptr) {
            return answer;
        }
        // Reader and message live on the heap, so returning the Answer moves the pointers but not
        // the objects, and the texts and arrays in the result stay valid.
        answer.reader = std::make_unique<KQDataReader>(answer.message.get(), false);
        answer.parsed = Results::Parse(*answer.reader, answer.result);
        return answer;
    }

    // Packages the request with the next request id, answers it and parses the result.
    template <typename Results, typename Params> Answer<Results> Call(Params params) {
        // The parameters came by value, so numbering them here leaves the caller's structure alone
        // and the same one can be sent again.
        params.requestId = ++requestId_;
        params.userId = 7;
        std::unique_ptr<KQData> request(Params::Package(nullptr, params));
        auto answer = Read<Results>(Send(*request));
        // These checks record failures without stopping, since a function that returns a value
        // cannot use ASSERT. A caller that depends on the result has to assert on it itself.
        EXPECT_TRUE(answer.parsed);
        EXPECT_EQ(answer.result.code, params.code);
        EXPECT_EQ(answer.result.requestId, requestId_);
        return answer;
    }

    fs::path dir_;
    // The number of the last request sent. The first Call of a test uses 1, because the test
    // framework makes a new fixture object for each test.
    int32_t requestId_ = 0;
};

TEST_F(ClientHandlersTest, SketchIsDrawnExtrudedEvaluatedAndSavedThroughMessages) {
    auto begin = Zeroed<P::BeginSketch2dOnRefPlane_params>();
    begin.text = "XY";
    const auto begun = Call<P::BeginSketch2dOnRefPlane_results>(begin);
    EXPECT_EQ(begun.message->Size(), sizeof(P::BeginSketch2dOnRefPlane_results));
    ASSERT_TRUE(begun.result.flag);
    const int64_t sketch = begun.result.value;

    auto rectangle = Zeroed<P::CreateRectangle2dBy2Points_params>();
    rectangle.sketch = sketch;
    // The first corner stays at (0, 0) from Zeroed, so the rectangle spans (0, 0) to (4, 2).
    rectangle.secondPoint[0] = 4;
    rectangle.secondPoint[1] = 2;
    const auto drawn = Call<P::CreateRectangle2dBy2Points_results>(rectangle);
    EXPECT_EQ(drawn.message->Size(), 16u);
    ASSERT_NE(drawn.result.value, 0);
    auto circle = Zeroed<P::CreateCircle2dByCenterPoint_params>();
    circle.sketch = sketch;
    // The centre at (10, 0) lies well to the right of the rectangle, which ends at x = 4.
    circle.center[0] = 10;
    circle.value = 1;
    ASSERT_NE(Call<P::CreateCircle2dByCenterPoint_results>(circle).result.value, 0);
    auto end = Zeroed<P::EndSketch_params>();
    end.sketch = sketch;
    ASSERT_TRUE(Call<P::EndSketch_results>(end).result.flag);

    // Extrude and GetSketchKeyPoints take the sketch number as decimal text. The string is a named
    // variable because the requests keep a bare pointer to its characters until they are packaged.
    const std::string sketchText = std::to_string(sketch);
    auto extrude = Zeroed<P::Extrude_params>();
    extrude.firstText = sketchText.c_str();
    extrude.point[2] = 5;
    const auto extruded = Call<P::Extrude_results>(extrude);
    EXPECT_EQ(extruded.message->Size(), 12u);
    EXPECT_TRUE(extruded.result.flag);

    auto evaluate = Zeroed<P::EvaluateCurve2d_params>();
    evaluate.sketch = sketch;
    evaluate.curve = drawn.result.value;
    // Each side takes a quarter of the parameter range, so the second side, from (4, 0) to (4, 2),
    // runs from 0.25 to 0.5 and its middle is (4, 1).
    evaluate.t = 0.375; // half way along the second side
    const auto at = Call<P::EvaluateCurve2d_results>(evaluate);
    EXPECT_EQ(at.message->Size(), 56u);
    ASSERT_TRUE(at.result.flag);
    EXPECT_DOUBLE_EQ(at.result.position2d[0], 4);
    EXPECT_DOUBLE_EQ(at.result.position2d[1], 1);
    EXPECT_DOUBLE_EQ(at.result.position3d[1], 1);

    auto keys = Zeroed<P::GetSketchKeyPoints_params>();
    keys.text = sketchText.c_str();
    keys.value = 6;
    const auto points = Call<P::GetSketchKeyPoints_results>(keys);
    ASSERT_TRUE(points.result.flag);
    ASSERT_EQ(points.result.count, 6);
    double second[3];
    // A point is three doubles, so an offset of three reaches the second one, the corner at x = 4.
    // Copying the bytes avoids relying on their alignment within the message.
    std::memcpy(second, static_cast<const double*>(points.result.elements) + 3, sizeof second);
    EXPECT_EQ(second[0], 4);

    auto save = Zeroed<P::SaveFile_params>();
    save.text = "model.kqm";
    ASSERT_TRUE(Call<P::SaveFile_results>(save).result.flag);
    // Setting the same folder again makes a new model, so what OpenFile finds next has to come
    // from the saved file.
    kqclient::SetModelDirectory(dir_.string());
    auto open = Zeroed<P::OpenFile_params>();
    open.firstText = "model.kqm";
    EXPECT_EQ(Call<P::OpenFile_results>(open).result.value, 5); // document, sketch, 2, body
    // An absolute path outside the model's folder is answered with 0 objects.
    open.firstText = "/etc/passwd";
    EXPECT_EQ(Call<P::OpenFile_results>(open).result.value, 0);
    // The request still carries the sketch and curve numbers from before the save. Its success
    // shows that the numbers survive saving and loading, and that the refused open left the loaded
    // document in place.
    EXPECT_TRUE(Call<P::EvaluateCurve2d_results>(evaluate).result.flag);
}

// The reason file holds the reason of the refused request just answered, the same text
// as its log line, and is gone once the next request arrives.
TEST_F(ClientHandlersTest, ARefusalLeavesItsReasonInTheFolderUntilTheNextRequest) {
    KQLogCapture capture;
    const fs::path reasonFile = dir_ / kqclient::kRefusalReasonFile;
    const auto read = [&] {
        // Binary mode keeps line ends as they are in the file. A carriage return before the final
        // newline would stay in the reason and break the comparison with the log line below.
        std::ifstream in(reasonFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto end = Zeroed<P::EndSketch_params>();
    end.sketch = 4242;
    ASSERT_FALSE(Call<P::EndSketch_results>(end).result.flag);
    ASSERT_TRUE(fs::exists(reasonFile));
    const std::string reason = read();
    // More than one byte means there is text besides the newline, and it makes the calls to back
    // and substr below valid.
    ASSERT_GT(reason.size(), 1u);
    EXPECT_EQ(reason.back(), '\n');
    EXPECT_TRUE(capture.Contains("\tModel: " + reason.substr(0, reason.size() - 1))) << reason;

    // An accepted request removes it; so does a request the model does not answer.
    auto begin = Zeroed<P::BeginSketch2dOnRefPlane_params>();
    begin.text = "XY";
    ASSERT_TRUE(Call<P::BeginSketch2dOnRefPlane_results>(begin).result.flag);
    EXPECT_FALSE(fs::exists(reasonFile));
    // The second refusal brings the file back, so that ForgetRefusal can be tried by itself.
    ASSERT_FALSE(Call<P::EndSketch_results>(end).result.flag);
    ASSERT_TRUE(fs::exists(reasonFile));
    kqclient::ForgetRefusal();
    EXPECT_FALSE(fs::exists(reasonFile));

    // A file an earlier client of the folder left is removed when the model is made.
    std::ofstream(reasonFile) << "stale\n";
    // The temporary stream above was closed at the end of its statement, so the stale file is
    // complete on disk before the model is made.
    kqclient::SetModelDirectory(dir_.string());
    EXPECT_FALSE(fs::exists(reasonFile));
}

TEST_F(ClientHandlersTest, RequestsThatDoNotParseGetTheirFailureResult) {
    KQLogCapture capture;
    // A writer-based request cut after its header, and a fixed-size one of the wrong size.
    const uint8_t cut[12] = {8, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0};
    // The bytes hold code 8, request id 3 and user id 7, and then end where the file name should
    // follow. The failure result must still carry id 3, by which an answer is matched to its
    // request.
    const auto saved = Read<P::SaveFile_results>(Send(KQData(nullptr, sizeof cut, cut)));
    ASSERT_TRUE(saved.parsed);
    EXPECT_EQ(saved.result.requestId, 3);
    EXPECT_FALSE(saved.result.flag);
    EXPECT_TRUE(capture.Contains(
        "\tClient: API_SaveFile request of 12 bytes does not parse; failure result sent."));

    uint8_t shortPoint[40] = {36, 0, 0, 0, 4, 0, 0, 0};
    const auto point =
        Read<P::CreatePoint2d_results>(Send(KQData(nullptr, sizeof shortPoint, shortPoint)));
    ASSERT_TRUE(point.parsed);
    // The failure result has the same 16 bytes as a successful creation, with 0 in place of the
    // new object's number.
    EXPECT_EQ(point.message->Size(), 16u);
    EXPECT_EQ(point.result.value, 0);

    // A B-spline that announces more points than its block holds does not parse either.
    auto spline = Zeroed<P::CreateBSpline2d_params>();
    const double two[6] = {0, 0, 0, 1, 1, 0};
    spline.count = 2;
    spline.points = two;
    std::unique_ptr<KQData> request(P::CreateBSpline2d_params::Package(nullptr, spline));
    std::vector<uint8_t> bytes(request->Data(), request->Data() + request->Size());
    // The header takes 12 bytes and the sketch number 8, which puts the count at offset 20.
    // Raising its low byte from 2 to 3 calls for nine doubles where the block holds six.
    bytes[20] = 3; // the point count, after the header and the sketch number
    const auto refused =
        Read<P::CreateBSpline2d_results>(Send(KQData(nullptr, bytes.size(), bytes.data())));
    EXPECT_EQ(refused.result.value, 0);

    // Operations the model does not answer are left to the program's own table.
    KQData* answer = nullptr;
    auto start = Zeroed<P::StartModeler_params>();
    std::unique_ptr<KQData> startRequest(P::StartModeler_params::Package(nullptr, start));
    // False means that the request was not taken at all, unlike a request that fails, which
    // returns true together with a failure result.
    EXPECT_FALSE(kqclient::AnswerModelRequest(*startRequest, nullptr, answer));
    const uint8_t unknown[12] = {99, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(
        kqclient::AnswerModelRequest(KQData(nullptr, sizeof unknown, unknown), nullptr, answer));
    EXPECT_EQ(answer, nullptr);
}

TEST_F(ClientHandlersTest, AHandlerThatThrowsStillAnswersWithItsFailureResult) {
    KQLogCapture capture;
    auto box = Zeroed<P::CreateSolidBox_params>();
    // Set by hand because Handle is called here without Call; the failure result has to take its
    // id from the request.
    box.requestId = 41;
    std::unique_ptr<KQData> request(P::CreateSolidBox_params::Package(nullptr, box));
    using Params = P::CreateSolidBox_params;
    using Results = P::CreateSolidBox_results;
    // Each handler sets its result before it throws; none of that may reach the answer.
    const auto throwsError = [](const Params&, Results& r, KQHWND) -> KQData* {
        r.value = 5;
        throw std::runtime_error("out of room");
    };
    const auto throwsOther = [](const Params&, Results& r, KQHWND) -> KQData* {
        r.value = 6;
        // An int is not a std::exception, so this one takes the path that has no message text to
        // log.
        throw 1;
    };
    // Both handlers run while this list is built, before the first pass of the loop. Each returned
    // message is then owned by the unique_ptr made from it.
    for (auto* answer : {kqclient::glue::Handle<Params, Results>(*request, nullptr, throwsError),
                         kqclient::glue::Handle<Params, Results>(*request, nullptr, throwsOther)}) {
        const auto read = Read<Results>(std::unique_ptr<KQData>(answer));
        ASSERT_TRUE(read.parsed);
        EXPECT_EQ(read.result.requestId, 41);
        EXPECT_EQ(read.result.value, 0);
    }
    EXPECT_TRUE(capture.Contains("\tClient: API_CreateSolidBox failed with an exception (out of "
                                 "room); failure result sent."));
    EXPECT_TRUE(capture.Contains(
        "\tClient: API_CreateSolidBox failed with an unknown exception; failure result sent."));
}

TEST_F(ClientHandlersTest, WriterBasedResultsCarryTheModelsValues) {
    auto make = Zeroed<P::MakeNewDocument_params>();
    make.value = 1;
    make.text = "Assembly";
    const auto document = Call<P::MakeNewDocument_results>(make);
    ASSERT_NE(document.result.value, 0);
    ASSERT_NE(document.result.documentName, nullptr);
    // The name was sent as narrow text and comes back as UTF-16, pointing into the message that
    // document keeps alive.
    EXPECT_EQ(std::u16string(document.result.documentName), u"Assembly");

    auto insert = Zeroed<P::InsertComponent_params>();
    insert.firstText = "wheel";
    insert.secondText = "1";
    for (int i = 0; i < 4; ++i) {
        // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix stored flat, which makes it
        // the identity before the offset is set.
        insert.matrix[5 * i] = 1;
    }
    insert.matrix[3] = 42;
    const int64_t component = Call<P::InsertComponent_results>(insert).result.value;
    ASSERT_NE(component, 0);

    const auto size =
        Call<P::GetComponentsDataSize_results>(Zeroed<P::GetComponentsDataSize_params>());
    EXPECT_TRUE(size.result.flag);
    // One component takes 3 leading values and 16 matrix entries, 19 in all. Entry 3 of the
    // matrix, set to 42, is therefore found at index 3 + 3 = 6 below.
    EXPECT_EQ(size.result.size, 19);
    auto get = Zeroed<P::GetComponentsData_params>();
    get.value = 19;
    const auto data = Call<P::GetComponentsData_results>(get);
    ASSERT_EQ(data.result.count, 19);
    double values[19];
    std::memcpy(values, data.result.elements, sizeof values);
    EXPECT_EQ(values[0], static_cast<double>(component));
    EXPECT_EQ(values[2], 1.0);
    EXPECT_EQ(values[6], 42.0);

    // A simulation run, then its data: (component, time, x, y, z) per step.
    auto simulate = Zeroed<P::DoSimulation_params>();
    const double parameters[2] = {0.5, 2};
    simulate.count = 2;
    simulate.elements = parameters;
    // Two steps of 0.5 with five values each give 10.
    EXPECT_EQ(Call<P::DoSimulation_results>(simulate).result.value, 10);
    auto fetch = Zeroed<P::GetSimulationData_params>();
    // Asks for more than there is; the count in the answer gives the 10 values actually held.
    fetch.value = 100;
    const auto run = Call<P::GetSimulationData_results>(fetch);
    ASSERT_EQ(run.result.count, 10);
    double row[5];
    // Skipping five values reaches the second step, at time 1. Free fall from rest gives z = -9.81
    // * 1 * 1 / 2, or -4.905.
    std::memcpy(row, static_cast<const double*>(run.result.elements) + 5, sizeof row);
    EXPECT_EQ(row[1], 1.0);
    EXPECT_DOUBLE_EQ(row[4], -9.81 / 2);
}

} // namespace
