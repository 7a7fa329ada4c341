// Every KQWeb_ export against a recording kernel client: the request bytes it sends are
// compared with the operation's layout, written out here byte by byte independently of the
// library's structures (padding ignored there; a test of its own wants it zero); the crafted
// answer it gets back must give the right return value, outputs and log lines, and answers
// of the wrong size or cut short must fail without touching the outputs. Then the edges:
// identical calls, caller buffers shorter and longer than the answer, the document name
// buffer, arrays of count 0, arguments refused without sending, the two test functions the
// library answers itself, and the library's extensions beside the operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KQWebKernelServer/KQWebKernelServer.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "clients/KQClientManager.h"
#include "clients/KQTimings.h"
#include "platform/KQProcess.h"
#include "support/KQEnvironmentCheck.h"
#include "support/KQLogCapture.h"
#include "support/KQPrivateWindowDir.h"
#include "support/KQTestBytes.h"
#include "support/KQTestProcesses.h"
#include "transport/KQDispatchGlobals.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The channel of the recording client, and a user who collaborates on it (so that
// KQWeb_StopModeler closes the user's own client, of which there is none, and leaves the
// recording client running).
int32_t gChannel = 0;
// Both numbers stay 0 until ExportsEnvironment::SetUp assigns them, so nothing built during static
// initialization may use them. This is why the case tables are built inside functions that run
// after SetUp.
int32_t gUser = 0;
// Holds the two files through which the tests and the recording client exchange bytes, plus what
// single tests put there. SetUp creates it empty and TearDown removes it with its content.
fs::path gFolder;

// CallWith deletes this file before each call, so its existence afterwards means that a request
// reached the client during that call. The tests that call an export directly must delete it
// themselves before they rely on its absence.
fs::path RequestFile() {
    return gFolder / "request.bin";
}
// CallWith writes the crafted answer here before the export is called. The path is handed to the
// client once, at its start, so the path must stay the same for the whole run while the content
// changes from call to call.
fs::path AnswerFile() {
    return gFolder / "answer.bin";
}

// The process-wide objects in the library's order, and one recording client for the whole
// test program. The request cycle gives up after 30 polls (about two seconds) instead of
// twenty minutes, so that a lost answer cannot stall the tests.
class ExportsEnvironment : public ::testing::Environment {
public:
    // The order matters: the folder and the timings come first, then the window map, the module
    // handle, the station and the registry, and last the client. The client is already waiting
    // when the first export is called, so the library takes it over instead of launching one.
    void SetUp() override {
        // Two different numbers, so that a request or log line that swaps user and channel fails
        // its comparison. With equal numbers, the C- and U- parts of a step line could not be told
        // apart.
        gChannel = kqtest::TestChannel(0);
        gUser = kqtest::TestChannel(1);
        // The process id keeps test processes that run side by side from writing into each other's
        // request and answer files.
        gFolder = fs::temp_directory_path() /
                  ("kq_exports_" + std::to_string(kqbase::CurrentProcessId()));
        // A process id can be used again by the system, so a folder left by an earlier run is
        // cleared first. Otherwise an old request file could pass for one of this run.
        fs::remove_all(gFolder);
        fs::create_directories(gFolder);
        // These settings are made before the station and the registry exist, so both are created
        // with them already in place.
        KQClientTimings().resultPollLimit = 30;
        KQClientTimings().clientDirectory = kqtest::BinDirectoryText();
        kqdispatch::CreateWindowMap();
        KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
        KQClientManager::CreateServerStation();
        KQClientManager::CreateInstance();
        // The result is kept in the member because TearDown must end this process itself: the
        // client was started by the test and not by the library.
        clientPid_ = kqtest::StartClientAhead(
            "kq_recording_client", gChannel,
            {"record=" + RequestFile().string(), "answer=" + AnswerFile().string()});
        // Without the client no call in this program could be answered. The condition is therefore
        // handed on as a requirement of every test, not checked as part of a single one.
        kqtest::RequireForEveryTest(clientPid_ != 0, "the recording client did not come up");
    }
    // The registry goes before the station, and the window map goes last, the reverse of their
    // creation in SetUp. The client is killed only after registry and station are gone, so neither
    // of them has to deal with a client that vanishes under it.
    void TearDown() override {
        KQClientManager::DestroyInstance();
        KQClientManager::DestroyServerStation();
        // The id is 0 when the start failed, and then there is no process to end.
        if (clientPid_ != 0) {
            kqtest::KillProgram(clientPid_);
        }
        kqplatform::StopProcessServices();
        kqdispatch::DestroyWindowMap();
        std::error_code ignored;
        // The overload with an error code does not throw, so a file that cannot be deleted leaves
        // the folder behind but does not turn a finished run into a failure.
        fs::remove_all(gFolder, ignored);
    }

private:
    // Process id of the recording client; 0 until it was started, and still 0 when the start
    // failed.
    uint32_t clientPid_ = 0;
};

// GoogleTest takes ownership of the environment, so it is not deleted here. Registration happens
// during static initialization, while SetUp runs later, when the tests are started; by then
// gFolder and the other globals of this file are constructed.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ExportsEnvironment);

// --- Bytes as the layouts give them ---

// A message body laid down field by field, little-endian, with the bytes that carry no
// defined value (padding, and a request's id, which the frame draws) marked as free.
class Layout {
public:
    // A request: code, request id (free), user.
    static Layout Request(int32_t code) {
        // The header takes 12 bytes: the code at offset 0, the free request id at 4 and the user
        // at 8. A fixed-size request whose next field has 8 bytes therefore goes on with Pad(4) to
        // reach offset 16, while a packed item sequence goes straight on at offset 12.
        Layout layout;
        layout.I32(code).Pad(4).I32(gUser);
        return layout;
    }
    // An answer: code and request id (the recording client writes the request's id).
    static Layout Answer(int32_t code) {
        // The answer's header has only 8 bytes, as it carries no user. A 64-bit value can follow
        // at offset 8 without padding. The 0 holds the place of the request id.
        Layout layout;
        layout.I32(code).I32(0);
        return layout;
    }

    // The number helpers copy the value's bytes as the host holds them, so the little-endian
    // layout rests on the tests running on a little-endian machine. None of them aligns anything:
    // padding has to be written out with Pad wherever a structure has it.
    Layout& I32(int32_t value) { return Put(&value, 4); }
    Layout& I64(int64_t value) { return Put(&value, 8); }
    Layout& F64(double value) { return Put(&value, 8); }
    Layout& F64s(const double* values, size_t count) { return Put(values, count * 8); }
    // One byte, exactly 1 or 0. In a fixed-size structure the caller adds the tail padding itself,
    // for example Pad(3) to reach a multiple of 4 or Pad(7) to reach a multiple of 8.
    Layout& Bool(bool value) {
        const uint8_t byte = value ? 1 : 0;
        return Put(&byte, 1);
    }
    // Free bytes; in an answer they hold a pattern that no side may read as a value.
    Layout& Pad(size_t count) {
        // In an expected request the value put here is not compared, since the care entries are
        // false and Differences skips them. IdenticalCallsSendIdenticalBytes uses the same entries
        // the other way round, to find the bytes that must be zero.
        bytes.insert(bytes.end(), count, 0xEE);
        care.insert(care.end(), count, false);
        return *this;
    }
    // A text is its length in bytes followed by its characters without a closing zero. "first"
    // becomes the length 5 and five bytes, 9 in all. A null text and an empty one give the same
    // four zero bytes, so the receiver cannot tell them apart.
    Layout& Text(const char* text) {
        const size_t length = text == nullptr ? 0 : std::strlen(text);
        I32(static_cast<int32_t>(length));
        // A null pointer gets here only together with length 0, so Put appends an empty range and
        // reads nothing through it.
        return Put(text, length);
    }
    // The length counts bytes, not units: u"Doc1" is written as 8 followed by its 8 bytes.
    Layout& Wide(const std::u16string& text) {
        I32(static_cast<int32_t>(text.size() * 2));
        return Put(text.data(), text.size() * 2);
    }
    // The count comes first, then each entry as a Text. For kList that is 3, then "x" in 5 bytes,
    // the null entry in 4 and "yz" in 6, which makes 19 bytes. With count 0 the array is not read,
    // so it may be null.
    Layout& List(int32_t count, const char* const* texts) {
        I32(count);
        for (int32_t i = 0; i < count; ++i) {
            Text(texts[i]);
        }
        return *this;
    }
    // The length is given in bytes. Three doubles are written as 24 followed by their 24 bytes; no
    // separate element count is laid down.
    Layout& Buffer(const void* data, size_t size) {
        I32(static_cast<int32_t>(size));
        return Put(data, size);
    }
    // The body is an item sequence, which ignores bytes after its last item.
    Layout& Items() {
        // This changes no bytes. The mark is read by BrokenAnswers, which must not expect an
        // overlong item sequence to fail.
        items = true;
        return *this;
    }

    // bytes and care run in step: each byte has its entry at the same index, true where the value
    // is defined. Differences and the padding check index both with one counter, so code that
    // appends to one must append as much to the other.
    Bytes bytes;
    std::vector<bool> care;
    bool items = false;

private:
    // The defined bytes of a layout all pass through here, which keeps care as long as bytes. The
    // data is copied at once, so a layout may be built from local arrays that end before it does.
    Layout& Put(const void* data, size_t size) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), first, first + size);
        care.insert(care.end(), size, true);
        return *this;
    }
};

// Empty when the bytes match the layout; otherwise what differs.
std::string Differences(const Layout& expected, const Bytes& actual) {
    // The size is compared first, because the loop below uses one index for both sides and would
    // otherwise run past the shorter one. When the sizes differ, single bytes are not reported, as
    // every offset after the first shift would be meaningless.
    if (actual.size() != expected.bytes.size()) {
        return "size " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.bytes.size());
    }
    // All differing offsets are collected instead of stopping at the first. A wrong 4-byte field
    // at offset 12 can thus show up as " @12 @13 @14 @15", which points to the field at a glance.
    std::string differences;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (expected.care[i] && actual[i] != expected.bytes[i]) {
            differences += " @" + std::to_string(i);
        }
    }
    return differences.empty() ? "" : "bytes differ at" + differences;
}

// The result kinds: a flag, a 64-bit number (beyond 32 bits, so that the log must show it
// in full), and a 32-bit count.
int64_t NumberOf(int32_t code) {
    // The code is widened before the shift, as shifting a 32-bit value by 33 would be undefined.
    // Code 4 gives 34359738368 + 12345 = 34359750713. The low 32 bits are 12345 for every code, so
    // a result cut to 32 bits shows as 12345, and a result of the wrong operation differs in the
    // upper half.
    return (int64_t{code} << 33) + 12345;
}
// The 8-byte header, the flag and 3 bytes of tail padding make 12 bytes, the size of a structure
// aligned to 4.
Layout FlagAnswer(int32_t code, bool flag = true) {
    return Layout::Answer(code).Bool(flag).Pad(3);
}
// The header and the 64-bit number make 16 bytes; the number already lies at a multiple of 8, so
// there is no padding.
Layout ValueAnswer(int32_t code) {
    return Layout::Answer(code).I64(NumberOf(code));
}

// --- Calls ---

// What the calls hand back, reset to a pattern before each call so that a test can tell
// written from untouched.
struct Outputs {
    // Single 32-bit outputs use the first element; UndoRedo fills both.
    int32_t ints[2];
    int64_t number;
    // Shared by exports with two output arrays, which receive pointers into it: BeginEditSketch
    // gets elements 0 to 2 and 3 to 5, EvaluateCurve2d gets 0 and 1, then 2 to 4.
    double values[8];
    // Eight units longer than the room the export may use, so that a write past the end lands in
    // memory the test owns and can inspect.
    KQWebWideChar name[KQWEB_DOCUMENT_NAME_UNITS + 8];
    // The largest count passed with this buffer is 10, so its last six elements must keep the
    // pattern in every test; a write beyond the caller's room becomes visible there.
    double buffer[16];
};
// The calls refer to this one object, and CallWith resets it each time. What a call handed back
// must therefore be examined before the next CallWith.
Outputs gOut;

// Built on first use and then shared as the reference for resetting and comparing. Each byte is
// 0xA5, so neither a cleared element nor any number used in the answers looks like an untouched
// one.
const Outputs& Untouched() {
    static const Outputs untouched = [] {
        Outputs outputs;
        std::memset(&outputs, 0xA5, sizeof outputs);
        return outputs;
    }();
    return untouched;
}
// The comparison covers the whole structure, including the slack behind the name and the buffer,
// so it also reports a write to an output that the call under test was never given.
bool OutputsUntouched() {
    return std::memcmp(&gOut, &Untouched(), sizeof gOut) == 0;
}

// Brings the exports' bool, 32-bit and 64-bit results to one type, so that all calls fit the same
// std::function. A true flag becomes 1, which is why flag operations expect 1.
template <typename T> int64_t R(T value) {
    return static_cast<int64_t>(value);
}

// A missing file gives nullopt and an existing empty file gives an empty vector, so the tests can
// tell "nothing was sent" from "a request without bytes".
std::optional<Bytes> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Stream buffer iterators deliver the raw bytes and skip no white space, and the binary mode
    // above prevents line end conversion. Both matter, because a request may contain any byte
    // value.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Exchange {
    // What the export returned, brought to 64 bits by R; 0 stands for a false flag as well as for
    // a failed call.
    int64_t value;
    std::optional<Bytes> request; // what the client received; none when nothing was sent
};

// Makes one call against the recording client, which answers `answer` (or nothing).
Exchange CallWith(const std::function<int64_t()>& call, const Bytes* answer) {
    // Removes the record of the previous call, which would otherwise pass for this call's request
    // when nothing is sent.
    fs::remove(RequestFile());
    if (answer != nullptr) {
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file. The answer is therefore complete on disk before the export is
        // called; with a named stream that lives on to the end of the function the client could
        // read a partial file.
        std::ofstream(AnswerFile(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(answer->data()),
                   static_cast<std::streamsize>(answer->size()));
    } else {
        // An answer left by an earlier call must not be served to a call that is meant to get
        // none.
        fs::remove(AnswerFile());
    }
    // Reset immediately before the call, so anything that differs from the pattern afterwards was
    // written by this call.
    gOut = Untouched();
    // The result is stored first so that the request file is read only after the export has
    // returned; the exchange is finished by then.
    const int64_t value = call();
    return {value, ReadFile(RequestFile())};
}

// Skips the six characters of "KQWeb_", so "KQWeb_Spin" is logged as "API_Spin". The name must
// begin with that prefix. The closing line feed is part of the logged text, and an exact
// comparison fails without it.
std::string StepOut(const char* exportName, int64_t value) {
    return "Step out: API_" + std::string(exportName + 6) + ", C-" + std::to_string(gChannel) +
           ", U-" + std::to_string(gUser) + ", result-" + std::to_string(value) + "\n";
}

// --- The arguments of the table ---

const char* const kFirst = "first";
// The four plain texts have different lengths (5, 11, 3 and 4 bytes), so two text arguments that
// change places alter the length fields too and not just the characters.
const char* const kSecond = "second text";
const char* const kThird = "3rd";
const char* const kLast = "last";
const char* kList[] = {"x", nullptr, "yz"}; // a null entry travels as an empty text
const char* kPairA[] = {"a1", "a2"};
// The second entry is empty but not null. It gives the same bytes as the null entries in kList and
// kTwoTexts, so both ways of passing no text are covered.
const char* kPairB[] = {"b1", ""};
const char* kOne[] = {"only"};
// The coordinates of the four points are chosen so that no two points are alike; passing one point
// in the place of another changes the request.
const double kP1[3] = {1.5, 2.5, 3.5};
const double kP2[3] = {4, 5, 6};
const double kP3[3] = {-7, 8.25, 9};
const double kP4[3] = {10, 11, 12};
const double kSix[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
// Sixteen different values, so a transposed or shifted matrix cannot match the expected bytes.
const double kMatrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const double kPoints[6] = {1, 2, 3, 4, 5, 6};  // two points
// These serve both as input arrays and as the elements of crafted answers; 3 x 8 gives the length
// 24 seen in the layouts.
const double kElements[3] = {0.5, -1.5, 2.5};  // three 8-byte elements
// Each entry is three doubles. The export is given no count for the entries: they go with the
// first list of KQWeb_Loft, so two names need two entries, 48 bytes.
const double kEntries[6] = {1, 2, 3, 4, 5, 6}; // two 24-byte entries
const int32_t kTwoInts[2] = {6, -7};
const double kTwoValues[2] = {0.25, 0.75};
const bool kTwoFlags[2] = {true, false};
const char* kTwoTexts[2] = {"p", nullptr};
// All eight bytes differ, so a number that is cut to 32 bits or has its halves exchanged does not
// match.
const int64_t kSketch = 0x1122334455667788;
// Differs from kSketch in every byte, which makes an exchange of the two numbers visible in
// requests that carry both.
const int64_t kCurve = 0x0102030405060708;

// One case of each forwarded operation of the operation table, by the operation's name.
struct Case {
    // The name without "KQWeb_", spelled exactly as in the operation table, since FindRow compares
    // the whole text. Unusual spellings such as DeleteEntites must be kept.
    const char* operation;
    // Can be run again and again: the tests repeat it with good and broken answers and compare the
    // requests of two runs.
    std::function<int64_t()> call; // the call with the table's arguments
    Layout request;                // what the client must receive
    Layout answer;                 // what it answers
    // Must not be 0, because 0 is also what a failed call returns; the main test asserts this.
    int64_t expected;              // what the call returns
    // Log lines that the answer produces beside the step lines. With a good answer each must
    // appear exactly once and before the "Step out" line, with a broken one not at all.
    std::vector<std::string> extraLines = {};
    // Reads gOut and so must run before the next CallWith. It stays empty for operations whose
    // answer is only the return value.
    std::function<void()> check = {}; // the outputs after the answer
};

// Builds the whole table anew on each call, after SetUp has chosen user and channel. The calls
// capture copies of both numbers and refer to gOut and the constants directly, so the returned
// cases stay valid after this function ends.
std::vector<Case> Cases() {
    const int32_t u = gUser;
    const int32_t c = gChannel;
    // Expected from KQWeb_StopModeler because user and channel differ; the words are those of the
    // log and have to match it letter by letter.
    const std::string collaborator = "Collaborater(" + std::to_string(u) +
                                     ") is exit from collaborating-channel(" + std::to_string(c) +
                                     ").";
    // Codes 32, 33 and 59 all answer with NumberOf(32), so this one line serves the three of them.
    // It ends in 274877906944 + 12345 = 274877919289, beyond 32 bits.
    const std::string sketchLine = "\t\tSketchUUID-" + std::to_string(NumberOf(32));
    // Local arrays are enough here, since the layouts below copy the bytes while the table is
    // built.
    const double documentElements[2] = {42.5, -3};
    const double keyPoints[4] = {1, 2, 3, 4};
    // Two kinds of body are laid out below. A fixed-size structure shows its alignment with Pad,
    // as in AbortSketch, where the sketch number lies at offset 16. An item sequence is packed, as
    // in EndSketch, where a text follows and the same number lies at offset 12. A new case has to
    // follow the kind of its operation, or every byte after the header is shifted.
    return {
        // Modeler start and stop.
        {"StartModeler", [=] { return R(KQWeb_StartModeler(u, c, 77)); },
         Layout::Request(1).I32(77), FlagAnswer(1), 1},
        {"StopModeler",
         [=] { return R(KQWeb_StopModeler(u, c, 78)); },
         Layout::Request(2).I32(78),
         FlagAnswer(2),
         1,
         {"KQWeb_StopModeler: C-" + std::to_string(c) + ", U-" + std::to_string(u), collaborator}},

        // Documents and components.
        {"UndoRedo",
         [=] { return R(KQWeb_UndoRedo(u, c, -5, gOut.ints, kFirst)); },
         Layout::Request(3).I32(-5).Text(kFirst),
         Layout::Answer(3).Bool(true).Pad(3).I32(11).I32(-22),
         1,
         {},
         [] {
             // The two counts lie at offsets 12 and 16 of the answer, behind the flag and its
             // padding. The negative second value shows that the sign survives.
             EXPECT_EQ(gOut.ints[0], 11);
             EXPECT_EQ(gOut.ints[1], -22);
         }},
        {"OpenFile", [=] { return R(KQWeb_OpenFile(u, c, kFirst, nullptr, "")); },
         Layout::Request(7).Text(kFirst).Text(nullptr).Text(""), Layout::Answer(7).I32(-123456),
         -123456},
        {"SaveFile", [=] { return R(KQWeb_SaveFile(u, c, kFirst)); },
         Layout::Request(8).Text(kFirst), FlagAnswer(8), 1},
        {"SaveFileWithModel", [=] { return R(KQWeb_SaveFileWithModel(u, c, kFirst, 42)); },
         Layout::Request(9).Text(kFirst).I32(42), FlagAnswer(9), 1},
        {"MakeNewDocument",
         [=] { return R(KQWeb_MakeNewDocument(u, c, 5, gOut.name, kSecond)); },
         Layout::Request(10).I32(5).Text(kSecond),
         Layout::Answer(10).I64(NumberOf(10)).Wide(u"Doc1").Items(),
         NumberOf(10),
         {"\t\toutDocName-Doc1"},
         [] {
             // The answer brings 4 units. The remaining units of the room must be zero and not
             // keep the pattern, and the first unit behind the room must still hold it.
             EXPECT_EQ(kqtest::WideText(gOut.name), u"Doc1");
             EXPECT_TRUE(std::all_of(gOut.name + 4, gOut.name + KQWEB_DOCUMENT_NAME_UNITS,
                                     [](KQWebWideChar unit) { return unit == 0; }));
             EXPECT_EQ(gOut.name[KQWEB_DOCUMENT_NAME_UNITS], Untouched().name[0]);
         }},
        {"InsertComponent",
         [=] { return R(KQWeb_InsertComponent(u, c, kFirst, kSecond, kMatrix, kLast)); },
         Layout::Request(11).Text(kFirst).Text(kSecond).F64s(kMatrix, 16).Text(kLast),
         ValueAnswer(11), NumberOf(11)},
        {"InsertComponent2",
         [=] { return R(KQWeb_InsertComponent2(u, c, kFirst, kSecond, kThird, kLast)); },
         Layout::Request(12).Text(kFirst).Text(kSecond).Text(kThird).Text(kLast), ValueAnswer(12),
         NumberOf(12)},
        {"TransformComponent",
         [=] { return R(KQWeb_TransformComponent(u, c, 3, kList, kMatrix, true)); },
         Layout::Request(13).List(3, kList).F64s(kMatrix, 16).Bool(true), FlagAnswer(13), 1},
        {"TransformComponent2",
         [=] { return R(KQWeb_TransformComponent2(u, c, 3, kList, kFirst, false)); },
         Layout::Request(14).List(3, kList).Text(kFirst).Bool(false), FlagAnswer(14), 1},
        {"DeleteComponent", [=] { return R(KQWeb_DeleteComponent(u, c, 3, kList, kFirst)); },
         Layout::Request(15).List(3, kList).Text(kFirst), FlagAnswer(15), 1},
        {"SetDocumentLengthUnit", [=] { return R(KQWeb_SetDocumentLengthUnit(u, c, "mm")); },
         Layout::Request(16).Text("mm"), FlagAnswer(16), 1},
        {"DeleteEntites", [=] { return R(KQWeb_DeleteEntites(u, c, 0, nullptr, kFirst)); },
         Layout::Request(17).I32(0).Text(kFirst), FlagAnswer(17), 1},
        {"Update3DViewData", [=] { return R(KQWeb_Update3DViewData(u, c, nullptr)); },
         Layout::Request(21).I32(0), FlagAnswer(21), 1},
        {"GetComponentsDataSize",
         [=] { return R(KQWeb_GetComponentsDataSize(u, c, gOut.ints)); },
         Layout::Request(84),
         Layout::Answer(84).I32(4096).Bool(true).Pad(3),
         1,
         {"\t\tComponentsDataSize-4096"},
         [] { EXPECT_EQ(gOut.ints[0], 4096); }},
        {"GetComponentsData",
         [=] { return R(KQWeb_GetComponentsData(u, c, 4, gOut.buffer)); },
         Layout::Request(85).I32(4),
         Layout::Answer(85).Buffer(documentElements, 16).Bool(true).Items(),
         1,
         {},
         [] {
             // The room is 4 and the answer brings 2 elements: the first two are copied, the next
             // two are cleared to 0, and element 4 lies beyond the room and keeps its pattern.
             EXPECT_EQ(gOut.buffer[0], 42.5);
             EXPECT_EQ(gOut.buffer[1], -3);
             EXPECT_EQ(gOut.buffer[2], 0);
             EXPECT_EQ(gOut.buffer[3], 0);
             EXPECT_EQ(std::memcmp(&gOut.buffer[4], &Untouched().buffer[4], 8), 0);
         }},

        // Solid primitives, extrusions and patterns.
        {"CreateSolidSphere", [=] { return R(KQWeb_CreateSolidSphere(u, c, kP1, 2.5)); },
         Layout::Request(4).Pad(4).F64s(kP1, 3).F64(2.5), ValueAnswer(4), NumberOf(4)},
        {"CreateSolidBox", [=] { return R(KQWeb_CreateSolidBox(u, c, kP1, kP2, kP3, kP4)); },
         Layout::Request(5).Pad(4).F64s(kP1, 3).F64s(kP2, 3).F64s(kP3, 3).F64s(kP4, 3),
         ValueAnswer(5), NumberOf(5)},
        {"CreateSolidCylinder",
         [=] { return R(KQWeb_CreateSolidCylinder(u, c, kP1, kP2, 2.5, 3.5)); },
         Layout::Request(6).Pad(4).F64s(kP1, 3).F64s(kP2, 3).F64(2.5).F64(3.5), ValueAnswer(6),
         NumberOf(6)},
        {"BlendEdges", [=] { return R(KQWeb_BlendEdges(u, c, kFirst, 3, kList, 2.5, kLast)); },
         Layout::Request(18).Text(kFirst).List(3, kList).F64(2.5).Text(kLast), FlagAnswer(18), 1},
        {"ChamferEdges",
         [=] { return R(KQWeb_ChamferEdges(u, c, kFirst, 3, kList, 2.5, 3.5, kLast)); },
         Layout::Request(19).Text(kFirst).List(3, kList).F64(2.5).F64(3.5).Text(kLast),
         FlagAnswer(19), 1},
        {"BooleanBodies", [=] { return R(KQWeb_BooleanBodies(u, c, kFirst, 3, kList, 7, kLast)); },
         Layout::Request(20).Text(kFirst).List(3, kList).I32(7).Text(kLast), FlagAnswer(20), 1},
        {"Extrude", [=] { return R(KQWeb_Extrude(u, c, kFirst, 3, kList, kP1, kLast)); },
         Layout::Request(22).Text(kFirst).List(3, kList).F64s(kP1, 3).Text(kLast), FlagAnswer(22),
         1},
        {"Extrude2", [=] { return R(KQWeb_Extrude2(u, c, kFirst, 3, kList, kSecond, 2.5, kLast)); },
         Layout::Request(23).Text(kFirst).List(3, kList).Text(kSecond).F64(2.5).Text(kLast),
         FlagAnswer(23), 1},
        {"Spin", [=] { return R(KQWeb_Spin(u, c, kFirst, 3, kList, kP1, kP2, 2.5, kLast)); },
         Layout::Request(24).Text(kFirst).List(3, kList).F64s(kP1, 3).F64s(kP2, 3).F64(2.5).Text(
             kLast),
         FlagAnswer(24), 1},
        {"Spin2", [=] { return R(KQWeb_Spin2(u, c, kFirst, 3, kList, kSecond, 2.5, kLast)); },
         Layout::Request(25).Text(kFirst).List(3, kList).Text(kSecond).F64(2.5).Text(kLast),
         FlagAnswer(25), 1},
        {"LinearPattern",
         [=] { return R(KQWeb_LinearPattern(u, c, kFirst, 3, kList, kP1, 2.5, 4, 5, kLast)); },
         Layout::Request(26).Text(kFirst).List(3, kList).F64s(kP1, 3).F64(2.5).I32(4).I32(5).Text(
             kLast),
         FlagAnswer(26), 1},
        {"LinearPattern2",
         [=] { return R(KQWeb_LinearPattern2(u, c, kFirst, 3, kList, kSecond, 2.5, 4, 5, kLast)); },
         Layout::Request(27).Text(kFirst).List(3, kList).Text(kSecond).F64(2.5).I32(4).I32(5).Text(
             kLast),
         FlagAnswer(27), 1},
        {"CircularPattern",
         [=] {
             return R(KQWeb_CircularPattern(u, c, kFirst, 3, kList, kP1, kP2, 2.5, 4, 5, kLast));
         },
         Layout::Request(28)
             .Text(kFirst)
             .List(3, kList)
             .F64s(kP1, 3)
             .F64s(kP2, 3)
             .F64(2.5)
             .I32(4)
             .I32(5)
             .Text(kLast),
         FlagAnswer(28), 1},
        {"CircularPattern2",
         [=] {
             return R(KQWeb_CircularPattern2(u, c, kFirst, 3, kList, kSecond, 2.5, 4, 5, kLast));
         },
         Layout::Request(29).Text(kFirst).List(3, kList).Text(kSecond).F64(2.5).I32(4).I32(5).Text(
             kLast),
         FlagAnswer(29), 1},
        {"Extrude3",
         [=] {
             // The pairs of numbers, values and flags travel without a count, so the request has a
             // fixed place for exactly two of each, and the arrays passed here must have two
             // entries. The pair of texts is written as a list with the count 2.
             return R(KQWeb_Extrude3(u, c, kFirst, 3, kList, kSecond, kTwoInts, kTwoValues,
                                     kTwoFlags, kTwoTexts, kLast));
         },
         Layout::Request(83)
             .Text(kFirst)
             .List(3, kList)
             .Text(kSecond)
             .I32(6)
             .I32(-7)
             .F64(0.25)
             .F64(0.75)
             .Bool(true)
             .Bool(false)
             .List(2, kTwoTexts)
             .Text(kLast),
         FlagAnswer(83), 1},

        // 2D sketches: begin, inspect, end.
        {"BeginSketch2dOnRefPlane",
         [=] { return R(KQWeb_BeginSketch2dOnRefPlane(u, c, "Front", &gOut.number)); },
         Layout::Request(32).Text("Front"),
         Layout::Answer(32).I64(NumberOf(32)).Bool(true).Pad(7),
         1,
         {sketchLine},
         [] { EXPECT_EQ(gOut.number, NumberOf(32)); }},
        {"BeginSketch2dOnPlanarFace",
         [=] { return R(KQWeb_BeginSketch2dOnPlanarFace(u, c, kFirst, kSecond, &gOut.number)); },
         Layout::Request(33).Text(kFirst).Text(kSecond),
         Layout::Answer(33).I64(NumberOf(32)).Bool(true).Pad(7),
         1,
         {sketchLine},
         [] { EXPECT_EQ(gOut.number, NumberOf(32)); }},
        {"BeginEditSketch",
         [=] {
             // Origin and normal share gOut.values, three doubles each. In the answer the count
             // lies at offset 8, the six doubles start at 16 after 4 bytes of padding, and the
             // flag at 64 is padded to a total of 72 bytes.
             return R(KQWeb_BeginEditSketch(u, c, kFirst, gOut.ints, gOut.values, gOut.values + 3));
         },
         Layout::Request(34).Text(kFirst),
         Layout::Answer(34).I32(9).Pad(4).F64(1).F64(2).F64(3).F64(0).F64(0).F64(1).Bool(true).Pad(
             7),
         1,
         {"\t\tNumOfKeyPoints-9, Origin(1.000000,2.000000,3.000000), Normal(0.000000, 0.000000, "
          "1.000000)"},
         [] {
             EXPECT_EQ(gOut.ints[0], 9);
             // One comparison covers both arrays in order, so exchanged origin and normal would
             // fail: 1, 2, 3 belongs to the origin and 0, 0, 1 to the normal.
             EXPECT_EQ(std::vector<double>(gOut.values, gOut.values + 6),
                       (std::vector<double>{1, 2, 3, 0, 0, 1}));
         }},
        {"GetSketchKeyPoints",
         [=] { return R(KQWeb_GetSketchKeyPoints(u, c, kFirst, 6, gOut.buffer)); },
         Layout::Request(35).Text(kFirst).I32(6),
         Layout::Answer(35).Buffer(keyPoints, 32).Bool(true).Items(),
         1,
         {},
         [] {
             // The count 6 counts doubles and not points. The answer holds 4 of them, so the last
             // two places in the room are cleared.
             EXPECT_EQ(std::vector<double>(gOut.buffer, gOut.buffer + 6),
                       (std::vector<double>{1, 2, 3, 4, 0, 0}));
             EXPECT_EQ(std::memcmp(&gOut.buffer[6], &Untouched().buffer[6], 8), 0);
         }},
        {"EndSketch", [=] { return R(KQWeb_EndSketch(u, c, kSketch, kFirst)); },
         Layout::Request(49).I64(kSketch).Text(kFirst), FlagAnswer(49), 1},
        {"AbortSketch", [=] { return R(KQWeb_AbortSketch(u, c, kSketch)); },
         Layout::Request(50).Pad(4).I64(kSketch), FlagAnswer(50), 1},
        {"SketchReverseConstructions",
         [=] { return R(KQWeb_SketchReverseConstructions(u, c, 3, kList, kFirst)); },
         Layout::Request(51).List(3, kList).Text(kFirst), FlagAnswer(51), 1},
        {"SketchReverseFixed",
         [=] { return R(KQWeb_SketchReverseFixed(u, c, 0, nullptr, nullptr)); },
         Layout::Request(52).I32(0).I32(0), FlagAnswer(52), 1},

        // 2D sketch geometry.
        {"CreatePoint2d", [=] { return R(KQWeb_CreatePoint2d(u, c, kSketch, kP1)); },
         Layout::Request(36).Pad(4).I64(kSketch).F64s(kP1, 3), ValueAnswer(36), NumberOf(36)},
        {"CreateLine2d", [=] { return R(KQWeb_CreateLine2d(u, c, kSketch, kP1, kP2)); },
         Layout::Request(37).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3), ValueAnswer(37),
         NumberOf(37)},
        {"CreateCircle2dByCenterPoint",
         [=] { return R(KQWeb_CreateCircle2dByCenterPoint(u, c, kSketch, kP1, 2.5)); },
         Layout::Request(38).Pad(4).I64(kSketch).F64s(kP1, 3).F64(2.5), ValueAnswer(38),
         NumberOf(38)},
        {"CreateArc2dByCenterPoint",
         [=] { return R(KQWeb_CreateArc2dByCenterPoint(u, c, kSketch, kP1, 0.5, 1.5, 2.5, true)); },
         Layout::Request(39)
             .Pad(4)
             .I64(kSketch)
             .F64s(kP1, 3)
             .F64(0.5)
             .F64(1.5)
             .F64(2.5)
             .Bool(true)
             .Pad(7),
         ValueAnswer(39), NumberOf(39)},
        {"CreateArc2dByCenterPointEx",
         [=] { return R(KQWeb_CreateArc2dByCenterPointEx(u, c, kSketch, kP1, kP2, 2.5, true)); },
         Layout::Request(40).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3).F64(2.5).Bool(true).Pad(
             7),
         ValueAnswer(40), NumberOf(40)},
        {"CreateArc2dBy3Points",
         [=] { return R(KQWeb_CreateArc2dBy3Points(u, c, kSketch, kP1, kP2, kP3)); },
         Layout::Request(41).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3).F64s(kP3, 3),
         ValueAnswer(41), NumberOf(41)},
        {"CreateEllipse2dByCenterPoint",
         [=] { return R(KQWeb_CreateEllipse2dByCenterPoint(u, c, kSketch, kP1, 0.5, 1.5, 2.5)); },
         Layout::Request(42).Pad(4).I64(kSketch).F64s(kP1, 3).F64(0.5).F64(1.5).F64(2.5),
         ValueAnswer(42), NumberOf(42)},
        {"CreateEllipse2dByCenterPointEx",
         [=] { return R(KQWeb_CreateEllipse2dByCenterPointEx(u, c, kSketch, kP1, kP2, 2.5)); },
         Layout::Request(43).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3).F64(2.5),
         ValueAnswer(43), NumberOf(43)},
        {"CreateRectangle2dBy2Points",
         [=] { return R(KQWeb_CreateRectangle2dBy2Points(u, c, kSketch, kP1, kP2)); },
         Layout::Request(44).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3), ValueAnswer(44),
         NumberOf(44)},
        {"CreateRectangle2dBy3Points",
         [=] { return R(KQWeb_CreateRectangle2dBy3Points(u, c, kSketch, kP1, kP2, kP3)); },
         Layout::Request(45).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3).F64s(kP3, 3),
         ValueAnswer(45), NumberOf(45)},
        {"CreateBSpline2d",
         [=] { return R(KQWeb_CreateBSpline2d(u, c, kSketch, 2, kPoints, 3, true)); },
         Layout::Request(46).I64(kSketch).I32(2).Buffer(kPoints, 48).I32(3).Bool(true),
         ValueAnswer(46), NumberOf(46)},
        {"EvaluateCurve2d",
         [=] {
             // The two positions again share gOut.values, with the 2D one in front. The answer
             // puts the flag first, so 7 bytes of padding bring the five doubles to offset 16.
             return R(
                 KQWeb_EvaluateCurve2d(u, c, kSketch, kCurve, 0.5, gOut.values, gOut.values + 2));
         },
         Layout::Request(47).Pad(4).I64(kSketch).I64(kCurve).F64(0.5),
         Layout::Answer(47).Bool(true).Pad(7).F64(1.25).F64(2.5).F64(3).F64(4).F64(5),
         1,
         {"\t\tPosition2d(1.250000,2.500000), Position3d(3.000000, 4.000000, 5.000000)"},
         [] {
             EXPECT_EQ(std::vector<double>(gOut.values, gOut.values + 5),
                       (std::vector<double>{1.25, 2.5, 3, 4, 5}));
         }},
        {"TrimCurve2d", [=] { return R(KQWeb_TrimCurve2d(u, c, kSketch, kCurve, kP1)); },
         Layout::Request(48).Pad(4).I64(kSketch).I64(kCurve).F64s(kP1, 3), FlagAnswer(48), 1},

        // Sketch constraints.
        {"CreateConstraint2d",
         [=] { return R(KQWeb_CreateConstraint2d(u, c, kFirst, kSecond, 7, kThird, nullptr)); },
         Layout::Request(53).Text(kFirst).Text(kSecond).I32(7).Text(kThird).Text(nullptr),
         ValueAnswer(53), NumberOf(53)},
        {"CreateConstraint2d_2",
         [=] { return R(KQWeb_CreateConstraint2d_2(u, c, 3, kList, 7, kFirst, kSecond)); },
         Layout::Request(54).List(3, kList).I32(7).Text(kFirst).Text(kSecond), ValueAnswer(54),
         NumberOf(54)},
        {"EditConstraint2d", [=] { return R(KQWeb_EditConstraint2d(u, c, kFirst, 2.5, kSecond)); },
         Layout::Request(55).Text(kFirst).F64(2.5).Text(kSecond), FlagAnswer(55), 1},
        {"ResolveSketchConstraint2ds",
         [=] { return R(KQWeb_ResolveSketchConstraint2ds(u, c, kFirst)); },
         Layout::Request(56).Text(kFirst), FlagAnswer(56), 1},
        {"CreateConstraint3d",
         [=] { return R(KQWeb_CreateConstraint3d(u, c, 2, kPairA, kPairB, 7, kFirst, kSecond)); },
         Layout::Request(57).List(2, kPairA).List(2, kPairB).I32(7).Text(kFirst).Text(kSecond),
         ValueAnswer(57), NumberOf(57)},
        {"EditConstraint3d",
         [=] { return R(KQWeb_EditConstraint3d(u, c, kFirst, kSecond, kThird)); },
         Layout::Request(58).Text(kFirst).Text(kSecond).Text(kThird), FlagAnswer(58), 1},

        // 3D sketches.
        {"BeginSketch3d",
         [=] { return R(KQWeb_BeginSketch3d(u, c, &gOut.number)); },
         Layout::Request(59),
         Layout::Answer(59).I64(NumberOf(32)).Bool(true).Pad(7),
         1,
         {sketchLine},
         [] { EXPECT_EQ(gOut.number, NumberOf(32)); }},
        {"CreatePoint3d", [=] { return R(KQWeb_CreatePoint3d(u, c, kSketch, kP1)); },
         Layout::Request(60).Pad(4).I64(kSketch).F64s(kP1, 3), ValueAnswer(60), NumberOf(60)},
        {"CreateLine3d", [=] { return R(KQWeb_CreateLine3d(u, c, kSketch, kP1, kP2)); },
         Layout::Request(61).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3), ValueAnswer(61),
         NumberOf(61)},
        {"CreateCircle3dByCenterPoint",
         [=] { return R(KQWeb_CreateCircle3dByCenterPoint(u, c, kSketch, kSix, kP1, 2.5)); },
         Layout::Request(62).Pad(4).I64(kSketch).F64s(kSix, 6).F64s(kP1, 3).F64(2.5),
         ValueAnswer(62), NumberOf(62)},
        {"CreateArc3dByCenterPoint",
         [=] {
             // The six values of kSix come before the center in the request. Its size adds up to
             // 12 + 4 + 8 + 48 + 24 + 24 + 1 + 7 = 128 bytes, the last 7 being the padding behind
             // the flag.
             return R(
                 KQWeb_CreateArc3dByCenterPoint(u, c, kSketch, kSix, kP1, 0.5, 1.5, 2.5, true));
         },
         Layout::Request(63)
             .Pad(4)
             .I64(kSketch)
             .F64s(kSix, 6)
             .F64s(kP1, 3)
             .F64(0.5)
             .F64(1.5)
             .F64(2.5)
             .Bool(true)
             .Pad(7),
         ValueAnswer(63), NumberOf(63)},
        {"CreateArc3dByCenterPointEx",
         [=] {
             return R(KQWeb_CreateArc3dByCenterPointEx(u, c, kSketch, kSix, kP1, kP2, 2.5, true));
         },
         Layout::Request(64)
             .Pad(4)
             .I64(kSketch)
             .F64s(kSix, 6)
             .F64s(kP1, 3)
             .F64s(kP2, 3)
             .F64(2.5)
             .Bool(true)
             .Pad(7),
         ValueAnswer(64), NumberOf(64)},
        {"CreateArc3dBy3Points",
         [=] { return R(KQWeb_CreateArc3dBy3Points(u, c, kSketch, kSix, kP1, kP2, kP3)); },
         Layout::Request(65).Pad(4).I64(kSketch).F64s(kSix, 6).F64s(kP1, 3).F64s(kP2, 3).F64s(kP3,
                                                                                              3),
         ValueAnswer(65), NumberOf(65)},
        {"CreateEllipse3dByCenterPointEx",
         [=] {
             // Without a flag at the end this structure closes on a double at a multiple of 8, so
             // it needs no tail padding.
             return R(KQWeb_CreateEllipse3dByCenterPointEx(u, c, kSketch, kSix, kP1, kP2, 2.5));
         },
         Layout::Request(66).Pad(4).I64(kSketch).F64s(kSix, 6).F64s(kP1, 3).F64s(kP2, 3).F64(2.5),
         ValueAnswer(66), NumberOf(66)},
        {"CreateRectangle3dBy3Points",
         [=] { return R(KQWeb_CreateRectangle3dBy3Points(u, c, kSketch, kP1, kP2, kP3)); },
         Layout::Request(67).Pad(4).I64(kSketch).F64s(kP1, 3).F64s(kP2, 3).F64s(kP3, 3),
         ValueAnswer(67), NumberOf(67)},
        {"CreateBSpline3d",
         [=] { return R(KQWeb_CreateBSpline3d(u, c, kSketch, 2, kPoints, 3, false)); },
         Layout::Request(68).I64(kSketch).I32(2).Buffer(kPoints, 48).I32(3).Bool(false),
         ValueAnswer(68), NumberOf(68)},
        {"EvaluateCurve3d",
         [=] { return R(KQWeb_EvaluateCurve3d(u, c, kCurve, 0.5, gOut.values)); },
         Layout::Request(69).Pad(4).I64(kCurve).F64(0.5),
         Layout::Answer(69).Bool(true).Pad(7).F64(3).F64(4).F64(5),
         1,
         {"\t\tPosition3d(3.000000, 4.000000, 5.000000)"},
         [] {
             // This operation takes the curve alone, without a sketch number, and hands back one
             // position; the flag still comes first in the answer.
             EXPECT_EQ(std::vector<double>(gOut.values, gOut.values + 3),
                       (std::vector<double>{3, 4, 5}));
         }},
        {"TrimCurve3d", [=] { return R(KQWeb_TrimCurve3d(u, c, kSketch, kCurve, kP1)); },
         Layout::Request(70).Pad(4).I64(kSketch).I64(kCurve).F64s(kP1, 3), FlagAnswer(70), 1},

        // Assembly, reference entities and simulation.
        {"CreateMateConnector",
         [=] { return R(KQWeb_CreateMateConnector(u, c, 2, kPairA, kPairB, kP1, kFirst)); },
         Layout::Request(73).List(2, kPairA).List(2, kPairB).F64s(kP1, 3).Text(kFirst),
         ValueAnswer(73), NumberOf(73)},
        {"DoSimulation", [=] { return R(KQWeb_DoSimulation(u, c, 3, kElements)); },
         Layout::Request(74).Buffer(kElements, 24), ValueAnswer(74), NumberOf(74)},
        {"GetSimulationData",
         [=] { return R(KQWeb_GetSimulationData(u, c, 10, gOut.buffer)); },
         Layout::Request(75).I32(10),
         Layout::Answer(75).Buffer(kElements, 24).Bool(true).Items(),
         1,
         {},
         [] {
             // Ten elements of room and three in the answer: the seven places behind them must be
             // zero, and element 10, the first one outside the room, is checked on the next line.
             EXPECT_EQ(std::vector<double>(gOut.buffer, gOut.buffer + 10),
                       (std::vector<double>{0.5, -1.5, 2.5, 0, 0, 0, 0, 0, 0, 0}));
             EXPECT_EQ(std::memcmp(&gOut.buffer[10], &Untouched().buffer[10], 8), 0);
         }},
        {"CreateSketchFromEntities",
         [=] { return R(KQWeb_CreateSketchFromEntities(u, c, 3, kList, true, kFirst)); },
         Layout::Request(76).List(3, kList).Bool(true).Text(kFirst), ValueAnswer(76), NumberOf(76)},
        {"CreateRefEntity",
         [=] { return R(KQWeb_CreateRefEntity(u, c, 7, 3, kList, kSix, nullptr)); },
         Layout::Request(77).I32(7).List(3, kList).F64s(kSix, 6).I32(0), ValueAnswer(77),
         NumberOf(77)},

        // Sweep, loft and other features.
        {"Sweep", [=] { return R(KQWeb_Sweep(u, c, kFirst, 3, kList, 2, kPairA, kLast)); },
         Layout::Request(71).Text(kFirst).List(3, kList).List(2, kPairA).Text(kLast),
         FlagAnswer(71), 1},
        {"Hollow", [=] { return R(KQWeb_Hollow(u, c, kFirst, 3, kList, 2.5, kLast)); },
         Layout::Request(72).Text(kFirst).List(3, kList).F64(2.5).Text(kLast), FlagAnswer(72), 1},
        {"MirrorEntities", [=] { return R(KQWeb_MirrorEntities(u, c, 3, kList, kFirst, kLast)); },
         Layout::Request(78).List(3, kList).Text(kFirst).Text(kLast), FlagAnswer(78), 1},
        {"CreateHelix",
         [=] {
             // The request is packed, so the length of the element buffer follows the flag's
             // single byte without any gap. The element count 3 is sent only as that length, 24.
             return R(
                 KQWeb_CreateHelix(u, c, kFirst, 3, kList, kSecond, true, 3, kElements, kLast));
         },
         Layout::Request(79)
             .Text(kFirst)
             .List(3, kList)
             .Text(kSecond)
             .Bool(true)
             .Buffer(kElements, 24)
             .Text(kLast),
         ValueAnswer(79), NumberOf(79)},
        {"Loft", [=] { return R(KQWeb_Loft(u, c, 2, kPairA, kEntries, 1, kOne, kLast)); },
         Layout::Request(80).List(2, kPairA).Buffer(kEntries, 48).List(1, kOne).Text(kLast),
         ValueAnswer(80), NumberOf(80)},
        {"Route", [=] { return R(KQWeb_Route(u, c, kP1, 3, kList, kElements, 2, kPairB, kLast)); },
         Layout::Request(81)
             .F64s(kP1, 3)
             .List(3, kList)
             .Buffer(kElements, 24)
             .List(2, kPairB)
             .Text(kLast),
         FlagAnswer(81), 1},
        {"ApplyFeature",
         [=] { return R(KQWeb_ApplyFeature(u, c, 5, gOut.ints, kFirst)); },
         Layout::Request(82).I32(5).Text(kFirst),
         Layout::Answer(82).I32(17).I32(-99),
         -99,
         {"\t\tFeatureNumber-17"},
         [] { EXPECT_EQ(gOut.ints[0], 17); }},
        {"Taper",
         [=] {
             // Two lists and two numbers take turns in this request. The lists differ in length (3
             // and 2) and the numbers in value (2.5 and 3.5), so an exchange within either pair is
             // noticed.
             return R(
                 KQWeb_Taper(u, c, kFirst, kSecond, kThird, 3, kList, 2.5, 2, kPairA, 3.5, kLast));
         },
         Layout::Request(86)
             .Text(kFirst)
             .Text(kSecond)
             .Text(kThird)
             .List(3, kList)
             .F64(2.5)
             .List(2, kPairA)
             .F64(3.5)
             .Text(kLast),
         FlagAnswer(86), 1},
    };
}

// Answers that must fail the call: a fixed-size answer one byte longer or shorter than its
// structure, an item sequence cut before its last byte.
std::vector<Bytes> BrokenAnswers(const Layout& answer) {
    // Even the smallest answer has its 8-byte header, so there is always a last byte to drop. A
    // flag answer of 12 bytes yields broken versions of 11 and 13 bytes.
    Bytes shorter(answer.bytes.begin(), answer.bytes.end() - 1);
    // Bytes behind the last item are ignored by the reader of a sequence, so an overlong one would
    // be accepted and does not belong among the broken answers.
    if (answer.items) {
        return {shorter};
    }
    Bytes longer = answer.bytes;
    longer.push_back(0);
    return {shorter, longer};
}

// The rows of the operation table: code, name and whether the operation is forwarded.
struct TableRow {
    int32_t code;
    // Refers to a string literal made by the macro below, so it stays valid for the whole program.
    std::string_view name;
    // False for the operations that the library answers itself; they have no entry in Cases().
    bool forwarded;
};
// The macro turns each KQ_OPERATION entry of the included list into one row. Name becomes text by
// stringizing, and an entry whose Request argument is the word None counts as not forwarded. The
// table therefore follows the list without being edited, while the counts asserted in the tests
// have to be changed with it.
constexpr TableRow kTable[] = {
#define KQ_OPERATION(Code, Name, Group, Request, Result, Arguments, Signature)                     \
    {Code, #Name, std::string_view(#Request) != "None"},
#include "KQWebKernelServer/classes/KQOperations.def"
};

// Compares whole names and returns null when there is no match. The extensions test relies on that
// null to show that a name is not in the table.
const TableRow* FindRow(std::string_view name) {
    for (const TableRow& row : kTable) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Each case runs first with its good answer and then with each broken version of it. The codes
// seen on the way are compared with the table at the end, so an operation added to the list
// without a case makes this test fail.
TEST(KQWebExportsTest, EveryOperationSendsItsLayoutAndHandsBackItsAnswer) {
    std::set<int32_t> codes;
    // Ids must rise strictly over the whole loop. They need not be consecutive in the comparison,
    // because the calls with broken answers in between are not looked at. Starting from 0 also
    // demands that the first id be positive.
    int32_t lastRequestId = 0;
    for (const Case& c : Cases()) {
        const TableRow* row = FindRow(c.operation);
        // Fatal, because the row is dereferenced a few lines below.
        ASSERT_NE(row, nullptr) << c.operation << " is no operation of the table";
        const std::string exportNameText = "KQWeb_" + std::string(c.operation);
        // Points into exportNameText, which must therefore live as long as the pointer is used in
        // this iteration.
        const char* const exportName = exportNameText.c_str();
        SCOPED_TRACE(exportName);
        ASSERT_TRUE(row->forwarded);
        ASSERT_NE(c.expected, 0) << "a table value must differ from the failure value";
        // insert reports false in its second part when the code is already in the set, so two
        // cases of the same operation are caught here.
        EXPECT_TRUE(codes.insert(row->code).second) << "one case for each operation";
        int32_t layoutCode = 0;
        // Every request starts with its code, so the first four bytes suffice. This ties the code
        // typed into the layout by hand to the row found by name.
        std::memcpy(&layoutCode, c.request.bytes.data(), 4);
        EXPECT_EQ(layoutCode, row->code) << "the layout carries the table's code";
        {
            // The block limits the capture to the good call; the broken answers below open
            // captures of their own.
            KQLogCapture capture;
            const Exchange exchange = CallWith(c.call, &c.answer.bytes);
            EXPECT_EQ(exchange.value, c.expected);
            // Fatal, since the request is dereferenced next.
            ASSERT_TRUE(exchange.request.has_value()) << "nothing was sent";
            EXPECT_EQ(Differences(c.request, *exchange.request), "");
            // Each request carries a new id of the channel's client.
            int32_t requestId = 0;
            // The id lies at offset 4, in the bytes that the layout leaves free, so Differences
            // does not look at it and it is checked separately here.
            std::memcpy(&requestId, exchange.request->data() + 4, 4);
            EXPECT_GT(requestId, lastRequestId);
            lastRequestId = requestId;
            // Has to run here, before the broken answers, because the next CallWith puts the
            // pattern back into gOut.
            if (c.check) {
                c.check();
            }
            const std::vector<std::string> lines = capture.Lines();
            // Fatal, because front() on an empty vector is undefined.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), exportName);
            const auto stepOut =
                std::find(lines.begin(), lines.end(), StepOut(exportName, c.expected));
            EXPECT_NE(stepOut, lines.end()) << StepOut(exportName, c.expected);
            for (const std::string& extra : c.extraLines) {
                EXPECT_EQ(std::count(lines.begin(), lines.end(), extra), 1) << extra;
                // Compares positions in the log. A line that is missing is found at the end and so
                // also fails this check.
                EXPECT_LT(std::find(lines.begin(), lines.end(), extra), stepOut) << extra;
            }
        }
        for (const Bytes& broken : BrokenAnswers(c.answer)) {
            SCOPED_TRACE("answer of " + std::to_string(broken.size()) + " bytes");
            KQLogCapture capture;
            const Exchange exchange = CallWith(c.call, &broken);
            EXPECT_EQ(exchange.value, 0);
            // The buffers must not even be cleared when the answer is unusable: clearing belongs
            // to a successful call, so the pattern has to survive in all outputs.
            EXPECT_TRUE(OutputsUntouched());
            EXPECT_EQ(capture.CountPrefix("Step out"), 0u);
            // The extra lines show values from the answer, so none may be written when the answer
            // was rejected.
            for (const std::string& extra : c.extraLines) {
                EXPECT_EQ(capture.Count(extra), 0u) << extra;
            }
        }
    }
    std::set<int32_t> forwarded;
    for (const TableRow& row : kTable) {
        if (row.forwarded) {
            forwarded.insert(row.code);
        }
    }
    // Of the 86 rows two are not forwarded. The fixed number makes a change of the operation list
    // visible here, even if a case was added or dropped along with it.
    EXPECT_EQ(forwarded.size(), 84u);
    EXPECT_EQ(codes, forwarded) << "every forwarded operation has its case";
}

// Fills the stack below the caller with `pattern`, where the frames of the next call will
// lie, so that a byte of a request that nobody writes shows up as that pattern.
[[gnu::noinline]] void DirtyStack(uint8_t pattern) {
    // volatile keeps the compiler from dropping writes to memory that is never read, and the
    // noinline attribute gives the area a frame of its own. That frame is released on return, so
    // the next call is laid over the pattern. Requests are covered as long as their frames lie
    // within these 32 KB.
    volatile uint8_t area[32 * 1024];
    for (volatile uint8_t& byte : area) {
        byte = pattern;
    }
}

// Every byte of every request is defined: two identical calls made over differently dirty
// stacks send the same bytes but for the request id, and a byte that no field covers (the
// padding of a fixed-size request) is zero.
TEST(KQWebExportsTest, IdenticalCallsSendIdenticalBytes) {
    // Each case is sent twice and the recorded requests are compared with each other, and then
    // with the care entries of the layout. The answers are good ones, so both calls run through
    // the same path.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.operation);
        std::optional<Bytes> sent[2];
        // The two patterns are each other's bitwise complement, so a byte left as it was found on
        // the stack cannot be equal in both requests.
        const uint8_t patterns[2] = {0xA5, 0x5A};
        for (int i = 0; i < 2; ++i) {
            // Must stand directly before the call; another call in between would overwrite part of
            // the pattern.
            DirtyStack(patterns[i]);
            sent[i] = CallWith(c.call, &c.answer.bytes).request;
            ASSERT_TRUE(sent[i].has_value()) << "nothing was sent";
            // Fatal, because the loop below indexes care, which has the length of the layout, with
            // positions of the recorded request.
            ASSERT_EQ(sent[i]->size(), c.request.bytes.size());
        }
        Bytes first = *sent[0];
        Bytes second = *sent[1];
        // The request id differs between the two calls by design, so its four bytes are set to 0
        // in both copies before they are compared.
        std::fill(first.begin() + 4, first.begin() + 8, 0);
        std::fill(second.begin() + 4, second.begin() + 8, 0);
        EXPECT_EQ(first, second);
        // Starts behind code and id. Comparing the two requests cannot find padding that holds the
        // same nonzero value in both, so the free bytes are checked for zero here.
        for (size_t i = 8; i < first.size(); ++i) {
            if (!c.request.care[i]) {
                EXPECT_EQ(first[i], 0) << "byte " << i;
            }
        }
    }
}

// The optional outputs may be null: the call still returns the answer's value and writes
// its extra line, and hands back nothing else.
TEST(KQWebExportsTest, NullOptionalOutputsAreSkipped) {
    const int32_t u = gUser;
    const int32_t c = gChannel;
    struct Row {
        // The full export name, unlike Case::operation, because StepOut takes off the prefix
        // itself.
        const char* exportName;
        std::function<int64_t()> call;
        Layout answer;
        int64_t expected;
        // Empty when the operation has no line of its own; the check is then skipped.
        std::string extraLine;
    };
    // The sketch number -5000000000 lies outside the 32-bit range and is negative, so its log line
    // shows two dashes in a row: one from the label, one from the sign.
    const Row rows[] = {
        {"KQWeb_UndoRedo", [=] { return R(KQWeb_UndoRedo(u, c, 1, nullptr, nullptr)); },
         Layout::Answer(3).Bool(true).Pad(3).I32(11).I32(-22), 1, ""},
        {"KQWeb_GetComponentsDataSize",
         [=] { return R(KQWeb_GetComponentsDataSize(u, c, nullptr)); },
         Layout::Answer(84).I32(77).Bool(true).Pad(3), 1, "\t\tComponentsDataSize-77"},
        {"KQWeb_GetComponentsData", [=] { return R(KQWeb_GetComponentsData(u, c, 4, nullptr)); },
         Layout::Answer(85).Buffer(kElements, 24).Bool(true), 1, ""},
        {"KQWeb_BeginSketch2dOnRefPlane",
         [=] { return R(KQWeb_BeginSketch2dOnRefPlane(u, c, nullptr, nullptr)); },
         Layout::Answer(32).I64(-5000000000).Bool(true).Pad(7), 1, "\t\tSketchUUID--5000000000"},
        {"KQWeb_BeginSketch3d", [=] { return R(KQWeb_BeginSketch3d(u, c, nullptr)); },
         Layout::Answer(59).I64(NumberOf(59)).Bool(true).Pad(7), 1,
         "\t\tSketchUUID-" + std::to_string(NumberOf(59))},
        {"KQWeb_EvaluateCurve2d",
         [=] { return R(KQWeb_EvaluateCurve2d(u, c, 1, 2, 0.5, nullptr, nullptr)); },
         Layout::Answer(47).Bool(true).Pad(7).F64(1).F64(2).F64(3).F64(4).F64(5), 1,
         "\t\tPosition2d(1.000000,2.000000), Position3d(3.000000, 4.000000, 5.000000)"},
        {"KQWeb_EvaluateCurve3d", [=] { return R(KQWeb_EvaluateCurve3d(u, c, 2, 0.5, nullptr)); },
         Layout::Answer(69).Bool(true).Pad(7).F64(3).F64(4).F64(5), 1,
         "\t\tPosition3d(3.000000, 4.000000, 5.000000)"},
        {"KQWeb_GetSimulationData", [=] { return R(KQWeb_GetSimulationData(u, c, 4, nullptr)); },
         Layout::Answer(75).Buffer(kElements, 24).Bool(true), 1, ""},
        {"KQWeb_ApplyFeature", [=] { return R(KQWeb_ApplyFeature(u, c, 1, nullptr, nullptr)); },
         Layout::Answer(82).I32(17).I32(23), 23, "\t\tFeatureNumber-17"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exportName);
        KQLogCapture capture;
        EXPECT_EQ(CallWith(row.call, &row.answer.bytes).value, row.expected);
        // The export received no output pointers, so any change in gOut would be a stray write.
        EXPECT_TRUE(OutputsUntouched());
        EXPECT_EQ(capture.Count(StepOut(row.exportName, row.expected)), 1u);
        if (!row.extraLine.empty()) {
            EXPECT_EQ(capture.Count(row.extraLine), 1u) << row.extraLine;
        }
    }
    // Of the sketch's outputs only the key point count is optional.
    KQLogCapture capture;
    // A separate case, because origin and normal are required here and are refused when null; the
    // answer therefore does write into gOut, and the general check above would not fit.
    const Layout edit =
        Layout::Answer(34).I32(2).Pad(4).F64s(kP1, 3).F64s(kP2, 3).Bool(true).Pad(7);
    EXPECT_EQ(CallWith(
                  [=] {
                      return R(KQWeb_BeginEditSketch(u, c, nullptr, nullptr, gOut.values,
                                                     gOut.values + 3));
                  },
                  &edit.bytes)
                  .value,
              1);
    EXPECT_EQ(std::vector<double>(gOut.values, gOut.values + 6),
              (std::vector<double>{1.5, 2.5, 3.5, 4, 5, 6}));
    // The count 2 of the answer had nowhere to go, so both integers must keep the pattern.
    EXPECT_EQ(std::memcmp(gOut.ints, Untouched().ints, sizeof gOut.ints), 0);
}

// An answer whose flag is false is still an answer: its values reach the outputs and the
// log, and the call returns false.
TEST(KQWebExportsTest, AFalseFlagStillHandsBackTheAnswersValues) {
    // Here the expected result 0 looks the same as a failed call. The tests tell the two apart by
    // the outputs, which a failed call leaves alone, and by the log lines that an accepted answer
    // writes.
    const int32_t u = gUser;
    const int32_t c = gChannel;
    KQLogCapture capture;
    // Origin and normal hold kP2 and kP1, in the opposite order to the null output test, so values
    // left over from there could not pass.
    const Layout edit =
        Layout::Answer(34).I32(4).Pad(4).F64s(kP2, 3).F64s(kP1, 3).Bool(false).Pad(7);
    EXPECT_EQ(CallWith(
                  [=] {
                      return R(KQWeb_BeginEditSketch(u, c, kFirst, gOut.ints, gOut.values,
                                                     gOut.values + 3));
                  },
                  &edit.bytes)
                  .value,
              0);
    EXPECT_EQ(gOut.ints[0], 4);
    EXPECT_EQ(std::vector<double>(gOut.values, gOut.values + 6),
              (std::vector<double>{4, 5, 6, 1.5, 2.5, 3.5}));
    // A rejected answer writes no "Step out" line at all, so this line with the result 0 proves
    // that the answer was accepted.
    EXPECT_EQ(capture.Count(StepOut("KQWeb_BeginEditSketch", 0)), 1u);

    const Layout curve = Layout::Answer(47).Bool(false).Pad(7).F64(1).F64(2).F64(3).F64(4).F64(5);
    EXPECT_EQ(
        CallWith(
            [=] { return R(KQWeb_EvaluateCurve2d(u, c, 1, 2, 0.5, gOut.values, gOut.values + 2)); },
            &curve.bytes)
            .value,
        0);
    EXPECT_EQ(std::vector<double>(gOut.values, gOut.values + 5),
              (std::vector<double>{1, 2, 3, 4, 5}));

    const Layout sketch = Layout::Answer(33).I64(99).Bool(false).Pad(7);
    EXPECT_EQ(CallWith(
                  [=] {
                      return R(
                          KQWeb_BeginSketch2dOnPlanarFace(u, c, nullptr, nullptr, &gOut.number));
                  },
                  &sketch.bytes)
                  .value,
              0);
    // The number is delivered although the flag says false, so a caller must look at the return
    // value and not at the output to learn whether the operation succeeded.
    EXPECT_EQ(gOut.number, 99);
    EXPECT_EQ(capture.Count("\t\tSketchUUID-99"), 1u);
}

// The caller-buffer rule for every element result and every shape of buffer: count x 8
// bytes cleared, then as many elements as both the answer and the room allow.
TEST(KQWebExportsTest, CallerBuffersAreClearedThenFilledWithinTheirRoom) {
    const int32_t u = gUser;
    const int32_t c = gChannel;
    struct Operation {
        // The operation's code, needed to build an answer that belongs to it.
        int32_t code;
        // Takes void* so that the three exports fit one signature; the key point export wants
        // double* and gets it through the cast below.
        std::function<bool(int32_t, void*)> call;
    };
    const Operation operations[] = {
        {85, [=](int32_t n, void* b) { return KQWeb_GetComponentsData(u, c, n, b); }},
        {75, [=](int32_t n, void* b) { return KQWeb_GetSimulationData(u, c, n, b); }},
        {35,
         [=](int32_t n, void* b) {
             return KQWeb_GetSketchKeyPoints(u, c, kFirst, n, static_cast<double*>(b));
         }},
    };
    struct Shape {
        // Room in doubles that the caller claims to have, followed by the number of doubles the
        // answer brings.
        int32_t count;
        int32_t received;
    };
    // The pairs cover a buffer longer than the answer, one shorter, an empty answer, no room at
    // all, a long cleared tail and an exact fit. They are run for each of the three exports.
    const Shape shapes[] = {{4, 2}, {1, 3}, {3, 0}, {0, 2}, {10, 3}, {6, 6}};
    for (const Operation& operation : operations) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE("code " + std::to_string(operation.code) + ", count " +
                         std::to_string(shape.count) + ", received " +
                         std::to_string(shape.received));
            std::vector<double> elements;
            for (int32_t i = 0; i < shape.received; ++i) {
                // Values from 100 upwards can be mistaken neither for a cleared element nor for
                // the pattern.
                elements.push_back(100.0 + i);
            }
            // With no elements the data pointer may be null; Buffer then writes the length 0 and
            // nothing more.
            const Layout answer = Layout::Answer(operation.code)
                                      .Buffer(elements.data(), elements.size() * 8)
                                      .Bool(true);
            EXPECT_EQ(
                CallWith([&] { return R(operation.call(shape.count, gOut.buffer)); }, &answer.bytes)
                    .value,
                1);
            const Outputs& untouched = Untouched();
            // Walks through all 16 elements and not just the room, so a write behind it is found.
            // For count 4 and 2 received, elements 0 and 1 are 100 and 101, elements 2 and 3 are
            // 0, and 4 to 15 keep the pattern.
            for (int32_t i = 0; i < 16; ++i) {
                if (i < std::min(shape.count, shape.received)) {
                    EXPECT_EQ(gOut.buffer[i], 100.0 + i) << i;
                } else if (i < shape.count) {
                    EXPECT_EQ(gOut.buffer[i], 0.0) << i;
                } else {
                    // Compared as bytes, because the question is whether the memory was left
                    // alone, not what number it would show.
                    EXPECT_EQ(std::memcmp(&gOut.buffer[i], &untouched.buffer[i], 8), 0) << i;
                }
            }
        }
    }
}

TEST(KQWebExportsTest, DocumentNameBufferHoldsAtMost127UnitsAndAZero) {
    const int32_t u = gUser;
    const int32_t c = gChannel;
    // A short name, an empty one, the longest that fits beside the closing zero, and one that has
    // to be cut.
    for (const size_t length : {size_t{3}, size_t{0}, size_t{127}, size_t{200}}) {
        SCOPED_TRACE("name of " + std::to_string(length) + " units");
        // The same letters in two forms: the wide name goes into the answer, and the narrow one is
        // what the log line must show. Plain letters keep both forms the same length.
        std::u16string name;
        std::string narrow;
        for (size_t i = 0; i < length; ++i) {
            name += static_cast<char16_t>(u'A' + i % 26);
            narrow += static_cast<char>('A' + i % 26);
        }
        const Layout answer = Layout::Answer(10).I64(NumberOf(10)).Wide(name);
        KQLogCapture capture;
        EXPECT_EQ(CallWith([=] { return R(KQWeb_MakeNewDocument(u, c, 1, gOut.name, nullptr)); },
                           &answer.bytes)
                      .value,
                  NumberOf(10));
        // One unit is kept for the closing zero. With 200 units, 127 are copied and unit 127 must
        // be zero, although the name has the letter X there.
        const size_t copied = std::min<size_t>(length, KQWEB_DOCUMENT_NAME_UNITS - 1);
        for (size_t i = 0; i < KQWEB_DOCUMENT_NAME_UNITS; ++i) {
            // Everything behind the copied part must be cleared too, including the whole room for
            // an empty name. name[i] is read only below copied, so it stays inside the name.
            EXPECT_EQ(gOut.name[i], i < copied ? name[i] : u'\0') << i;
        }
        // Nothing beyond the 256 bytes is written.
        EXPECT_EQ(std::memcmp(gOut.name + KQWEB_DOCUMENT_NAME_UNITS,
                              Untouched().name + KQWEB_DOCUMENT_NAME_UNITS, 16),
                  0);
        // The log shows the name as it came; an empty name logs no line.
        EXPECT_EQ(capture.CountPrefix("\t\toutDocName-"), length > 0 ? 1u : 0u);
        // The cut applies to the caller's buffer alone: for the 200-unit name the log must hold
        // all 200 letters.
        if (length > 0) {
            EXPECT_EQ(capture.Count("\t\toutDocName-" + narrow), 1u);
        }
    }
}

// Arrays and lists of count 0 may be null: only their count or length is sent.
TEST(KQWebExportsTest, ArraysOfCountZeroMayBeNullAndSendOnlyTheirLength) {
    const int32_t u = gUser;
    const int32_t c = gChannel;
    struct Row {
        const char* exportName;
        std::function<int64_t()> call;
        // Each array or list leaves just its four-byte zero here, and the null texts leave theirs
        // as well, so the bodies show how many such fields the operation has and in what order.
        Layout request;
        Layout answer;
    };
    const Row rows[] = {
        {"KQWeb_DoSimulation", [=] { return R(KQWeb_DoSimulation(u, c, 0, nullptr)); },
         Layout::Request(74).I32(0), ValueAnswer(74)},
        {"KQWeb_CreateHelix",
         [=] {
             // All pointers are null. The body is three zero fields for the text, the list count
             // and the second text, then the flag's single byte, then the zero length of the
             // elements and of the last text.
             return R(
                 KQWeb_CreateHelix(u, c, nullptr, 0, nullptr, nullptr, false, 0, nullptr, nullptr));
         },
         Layout::Request(79).I32(0).I32(0).I32(0).Bool(false).I32(0).I32(0), ValueAnswer(79)},
        {"KQWeb_Loft",
         [=] { return R(KQWeb_Loft(u, c, 0, nullptr, nullptr, 0, nullptr, nullptr)); },
         Layout::Request(80).I32(0).I32(0).I32(0).I32(0), ValueAnswer(80)},
        {"KQWeb_Route",
         [=] { return R(KQWeb_Route(u, c, kP1, 0, nullptr, nullptr, 0, nullptr, nullptr)); },
         Layout::Request(81).F64s(kP1, 3).I32(0).I32(0).I32(0).I32(0), FlagAnswer(81)},
        {"KQWeb_CreateBSpline2d",
         [=] { return R(KQWeb_CreateBSpline2d(u, c, kSketch, 0, nullptr, 1, false)); },
         Layout::Request(46).I64(kSketch).I32(0).I32(0).I32(1).Bool(false), ValueAnswer(46)},
        {"KQWeb_CreateConstraint3d",
         [=] {
             // The one count stands for both lists, yet it is sent once for each of them. The
             // third zero is the integer argument and the last two are the null texts.
             return R(KQWeb_CreateConstraint3d(u, c, 0, nullptr, nullptr, 0, nullptr, nullptr));
         },
         Layout::Request(57).I32(0).I32(0).I32(0).I32(0).I32(0), ValueAnswer(57)},
        {"KQWeb_Extrude3",
         [=] {
             // The array of two texts is itself required; only its entries may be null. The
             // request then still carries the count 2, followed by two empty texts.
             const char* noTexts[2] = {nullptr, nullptr};
             return R(KQWeb_Extrude3(u, c, nullptr, 0, nullptr, nullptr, kTwoInts, kTwoValues,
                                     kTwoFlags, noTexts, nullptr));
         },
         Layout::Request(83)
             .I32(0)
             .I32(0)
             .I32(0)
             .I32(6)
             .I32(-7)
             .F64(0.25)
             .F64(0.75)
             .Bool(true)
             .Bool(false)
             .I32(2)
             .I32(0)
             .I32(0)
             .I32(0),
         FlagAnswer(83)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exportName);
        const Exchange exchange = CallWith(row.call, &row.answer.bytes);
        // The exact value differs between flag and number answers; anything but 0 means that the
        // answer was accepted.
        EXPECT_NE(exchange.value, 0);
        ASSERT_TRUE(exchange.request.has_value());
        EXPECT_EQ(Differences(row.request, *exchange.request), "");
    }
}

// A null pointer where a value is required, a negative count, or a count whose array is
// null fails at once: nothing is read or written through the pointers, nothing is sent,
// and the log says why.
TEST(KQWebExportsTest, UnusableArgumentsAreRefusedWithoutSending) {
    const int32_t u = gUser;
    const int32_t c = gChannel;
    // Two of the rows below pass one output as null and the other as a pointer derived from this
    // one, so that the null pointer alone can be the reason for the refusal.
    double* out = gOut.values;
    struct Refusal {
        const char* exportName;
        std::function<int64_t()> call;
    };
    // Each row spoils a single argument and keeps the others usable, so the refusal can be put
    // down to that argument. Exports with several counts or required pointers appear several
    // times, with a different one spoiled each time.
    const Refusal refusals[] = {
        // Negative counts.
        {"KQWeb_TransformComponent",
         [=] { return R(KQWeb_TransformComponent(u, c, -1, kList, kMatrix, true)); }},
        {"KQWeb_TransformComponent2",
         [=] { return R(KQWeb_TransformComponent2(u, c, -1, kList, kFirst, true)); }},
        {"KQWeb_DeleteComponent",
         [=] { return R(KQWeb_DeleteComponent(u, c, -1, kList, kFirst)); }},
        {"KQWeb_DeleteEntites", [=] { return R(KQWeb_DeleteEntites(u, c, -2, kList, kFirst)); }},
        {"KQWeb_GetComponentsData",
         [=] { return R(KQWeb_GetComponentsData(u, c, -1, gOut.buffer)); }},
        {"KQWeb_BlendEdges",
         [=] { return R(KQWeb_BlendEdges(u, c, kFirst, -1, kList, 1, kLast)); }},
        {"KQWeb_ChamferEdges",
         [=] { return R(KQWeb_ChamferEdges(u, c, kFirst, -1, kList, 1, 2, kLast)); }},
        {"KQWeb_BooleanBodies",
         [=] { return R(KQWeb_BooleanBodies(u, c, kFirst, -1, kList, 1, kLast)); }},
        {"KQWeb_Extrude", [=] { return R(KQWeb_Extrude(u, c, kFirst, -1, kList, kP1, kLast)); }},
        {"KQWeb_Extrude2",
         [=] { return R(KQWeb_Extrude2(u, c, kFirst, -1, kList, kSecond, 1, kLast)); }},
        {"KQWeb_Spin", [=] { return R(KQWeb_Spin(u, c, kFirst, -1, kList, kP1, kP2, 1, kLast)); }},
        {"KQWeb_Spin2", [=] { return R(KQWeb_Spin2(u, c, kFirst, -1, kList, kSecond, 1, kLast)); }},
        {"KQWeb_LinearPattern",
         [=] { return R(KQWeb_LinearPattern(u, c, kFirst, -1, kList, kP1, 1, 2, 3, kLast)); }},
        {"KQWeb_LinearPattern2",
         [=] { return R(KQWeb_LinearPattern2(u, c, kFirst, -1, kList, kSecond, 1, 2, 3, kLast)); }},
        {"KQWeb_CircularPattern",
         [=] {
             return R(KQWeb_CircularPattern(u, c, kFirst, -1, kList, kP1, kP2, 1, 2, 3, kLast));
         }},
        {"KQWeb_CircularPattern2",
         [=] {
             return R(KQWeb_CircularPattern2(u, c, kFirst, -1, kList, kSecond, 1, 2, 3, kLast));
         }},
        {"KQWeb_Extrude3",
         [=] {
             return R(KQWeb_Extrude3(u, c, kFirst, -1, kList, kSecond, kTwoInts, kTwoValues,
                                     kTwoFlags, kTwoTexts, kLast));
         }},
        {"KQWeb_GetSketchKeyPoints",
         [=] { return R(KQWeb_GetSketchKeyPoints(u, c, kFirst, -1, gOut.buffer)); }},
        {"KQWeb_SketchReverseConstructions",
         [=] { return R(KQWeb_SketchReverseConstructions(u, c, -1, kList, kFirst)); }},
        {"KQWeb_SketchReverseFixed",
         [=] { return R(KQWeb_SketchReverseFixed(u, c, -1, kList, kFirst)); }},
        {"KQWeb_CreateBSpline2d",
         [=] { return R(KQWeb_CreateBSpline2d(u, c, kSketch, -1, kPoints, 1, true)); }},
        {"KQWeb_CreateConstraint2d_2",
         [=] { return R(KQWeb_CreateConstraint2d_2(u, c, -1, kList, 1, kFirst, kSecond)); }},
        {"KQWeb_CreateConstraint3d",
         [=] { return R(KQWeb_CreateConstraint3d(u, c, -1, kPairA, kPairB, 1, kFirst, kSecond)); }},
        {"KQWeb_CreateBSpline3d",
         [=] { return R(KQWeb_CreateBSpline3d(u, c, kSketch, -3, kPoints, 1, true)); }},
        {"KQWeb_CreateMateConnector",
         [=] { return R(KQWeb_CreateMateConnector(u, c, -1, kPairA, kPairB, kP1, kFirst)); }},
        {"KQWeb_DoSimulation", [=] { return R(KQWeb_DoSimulation(u, c, -1, kElements)); }},
        {"KQWeb_GetSimulationData",
         [=] { return R(KQWeb_GetSimulationData(u, c, -1, gOut.buffer)); }},
        {"KQWeb_CreateSketchFromEntities",
         [=] { return R(KQWeb_CreateSketchFromEntities(u, c, -1, kList, true, kFirst)); }},
        {"KQWeb_CreateRefEntity",
         [=] { return R(KQWeb_CreateRefEntity(u, c, 1, -1, kList, kSix, kFirst)); }},
        {"KQWeb_Sweep", [=] { return R(KQWeb_Sweep(u, c, kFirst, -1, kList, 2, kPairA, kLast)); }},
        {"KQWeb_Sweep", [=] { return R(KQWeb_Sweep(u, c, kFirst, 3, kList, -1, kPairA, kLast)); }},
        {"KQWeb_Hollow", [=] { return R(KQWeb_Hollow(u, c, kFirst, -1, kList, 1, kLast)); }},
        {"KQWeb_MirrorEntities",
         [=] { return R(KQWeb_MirrorEntities(u, c, -1, kList, kFirst, kLast)); }},
        {"KQWeb_CreateHelix",
         [=] {
             // KQWeb_CreateHelix has a count for its list and another for its elements; this row
             // and the next spoil one each, so a check that covers only the first count would be
             // found out.
             return R(
                 KQWeb_CreateHelix(u, c, kFirst, -1, kList, kSecond, true, 3, kElements, kLast));
         }},
        {"KQWeb_CreateHelix",
         [=] {
             return R(
                 KQWeb_CreateHelix(u, c, kFirst, 3, kList, kSecond, true, -1, kElements, kLast));
         }},
        {"KQWeb_Loft", [=] { return R(KQWeb_Loft(u, c, -2, kPairA, kEntries, 1, kOne, kLast)); }},
        {"KQWeb_Loft", [=] { return R(KQWeb_Loft(u, c, 2, kPairA, kEntries, -1, kOne, kLast)); }},
        {"KQWeb_Route",
         [=] { return R(KQWeb_Route(u, c, kP1, -3, kList, kElements, 2, kPairB, kLast)); }},
        {"KQWeb_Route",
         [=] { return R(KQWeb_Route(u, c, kP1, 3, kList, kElements, -2, kPairB, kLast)); }},
        {"KQWeb_Taper",
         [=] {
             // The two lists of KQWeb_Taper have their own counts, and each is made negative in
             // turn here and in the next row.
             return R(
                 KQWeb_Taper(u, c, kFirst, kSecond, kThird, -3, kList, 1, 2, kPairA, 2, kLast));
         }},
        {"KQWeb_Taper",
         [=] {
             return R(
                 KQWeb_Taper(u, c, kFirst, kSecond, kThird, 3, kList, 1, -2, kPairA, 2, kLast));
         }},
        // A count with a null array.
        {"KQWeb_BlendEdges",
         [=] { return R(KQWeb_BlendEdges(u, c, kFirst, 2, nullptr, 1, kLast)); }},
        {"KQWeb_CreateBSpline2d",
         [=] { return R(KQWeb_CreateBSpline2d(u, c, kSketch, 1, nullptr, 1, true)); }},
        {"KQWeb_DoSimulation", [=] { return R(KQWeb_DoSimulation(u, c, 2, nullptr)); }},
        {"KQWeb_CreateHelix",
         [=] {
             // Only the count makes this null array wrong: with the count 0 the same null is
             // accepted, as the test of empty arrays shows.
             return R(KQWeb_CreateHelix(u, c, kFirst, 3, kList, kSecond, true, 1, nullptr, kLast));
         }},
        {"KQWeb_Loft", [=] { return R(KQWeb_Loft(u, c, 2, kPairA, nullptr, 1, kOne, kLast)); }},
        {"KQWeb_Route",
         [=] { return R(KQWeb_Route(u, c, kP1, 3, kList, nullptr, 2, kPairB, kLast)); }},
        {"KQWeb_CreateConstraint3d",
         [=] { return R(KQWeb_CreateConstraint3d(u, c, 2, kPairA, nullptr, 1, kFirst, kSecond)); }},
        {"KQWeb_CreateMateConnector",
         [=] { return R(KQWeb_CreateMateConnector(u, c, 2, nullptr, kPairB, kP1, kFirst)); }},
        // Required pointers that are null.
        {"KQWeb_MakeNewDocument",
         [=] { return R(KQWeb_MakeNewDocument(u, c, 1, nullptr, kFirst)); }},
        {"KQWeb_InsertComponent",
         [=] { return R(KQWeb_InsertComponent(u, c, kFirst, kSecond, nullptr, kLast)); }},
        {"KQWeb_TransformComponent",
         [=] { return R(KQWeb_TransformComponent(u, c, 3, kList, nullptr, true)); }},
        {"KQWeb_CreateSolidSphere", [=] { return R(KQWeb_CreateSolidSphere(u, c, nullptr, 1)); }},
        {"KQWeb_CreateSolidCylinder",
         [=] { return R(KQWeb_CreateSolidCylinder(u, c, kP1, nullptr, 1, 2)); }},
        {"KQWeb_CreateSolidBox",
         [=] { return R(KQWeb_CreateSolidBox(u, c, kP1, kP2, kP3, nullptr)); }},
        {"KQWeb_Extrude", [=] { return R(KQWeb_Extrude(u, c, kFirst, 3, kList, nullptr, kLast)); }},
        {"KQWeb_Spin",
         [=] { return R(KQWeb_Spin(u, c, kFirst, 3, kList, kP1, nullptr, 1, kLast)); }},
        {"KQWeb_LinearPattern",
         [=] { return R(KQWeb_LinearPattern(u, c, kFirst, 3, kList, nullptr, 1, 2, 3, kLast)); }},
        {"KQWeb_CircularPattern",
         [=] {
             return R(KQWeb_CircularPattern(u, c, kFirst, 3, kList, nullptr, kP2, 1, 2, 3, kLast));
         }},
        {"KQWeb_Extrude3",
         [=] {
             // This row and the next three set one of the four pair arrays to null each. They have
             // no count that could be 0, so null is never allowed for them.
             return R(KQWeb_Extrude3(u, c, kFirst, 3, kList, kSecond, nullptr, kTwoValues,
                                     kTwoFlags, kTwoTexts, kLast));
         }},
        {"KQWeb_Extrude3",
         [=] {
             return R(KQWeb_Extrude3(u, c, kFirst, 3, kList, kSecond, kTwoInts, nullptr, kTwoFlags,
                                     kTwoTexts, kLast));
         }},
        {"KQWeb_Extrude3",
         [=] {
             return R(KQWeb_Extrude3(u, c, kFirst, 3, kList, kSecond, kTwoInts, kTwoValues, nullptr,
                                     kTwoTexts, kLast));
         }},
        {"KQWeb_Extrude3",
         [=] {
             return R(KQWeb_Extrude3(u, c, kFirst, 3, kList, kSecond, kTwoInts, kTwoValues,
                                     kTwoFlags, nullptr, kLast));
         }},
        {"KQWeb_BeginEditSketch",
         [=] { return R(KQWeb_BeginEditSketch(u, c, kFirst, gOut.ints, nullptr, out + 3)); }},
        {"KQWeb_BeginEditSketch",
         [=] { return R(KQWeb_BeginEditSketch(u, c, kFirst, gOut.ints, out, nullptr)); }},
        {"KQWeb_CreatePoint2d", [=] { return R(KQWeb_CreatePoint2d(u, c, kSketch, nullptr)); }},
        {"KQWeb_CreateLine2d", [=] { return R(KQWeb_CreateLine2d(u, c, kSketch, kP1, nullptr)); }},
        {"KQWeb_CreateCircle2dByCenterPoint",
         [=] { return R(KQWeb_CreateCircle2dByCenterPoint(u, c, kSketch, nullptr, 1)); }},
        {"KQWeb_CreateArc2dByCenterPoint",
         [=] { return R(KQWeb_CreateArc2dByCenterPoint(u, c, kSketch, nullptr, 1, 2, 3, true)); }},
        {"KQWeb_CreateArc2dByCenterPointEx",
         [=] { return R(KQWeb_CreateArc2dByCenterPointEx(u, c, kSketch, kP1, nullptr, 1, true)); }},
        {"KQWeb_CreateArc2dBy3Points",
         [=] { return R(KQWeb_CreateArc2dBy3Points(u, c, kSketch, kP1, kP2, nullptr)); }},
        {"KQWeb_CreateEllipse2dByCenterPoint",
         [=] { return R(KQWeb_CreateEllipse2dByCenterPoint(u, c, kSketch, nullptr, 1, 2, 3)); }},
        {"KQWeb_CreateEllipse2dByCenterPointEx",
         [=] { return R(KQWeb_CreateEllipse2dByCenterPointEx(u, c, kSketch, nullptr, kP2, 1)); }},
        {"KQWeb_CreateRectangle2dBy2Points",
         [=] { return R(KQWeb_CreateRectangle2dBy2Points(u, c, kSketch, nullptr, kP2)); }},
        {"KQWeb_CreateRectangle2dBy3Points",
         [=] { return R(KQWeb_CreateRectangle2dBy3Points(u, c, kSketch, kP1, nullptr, kP3)); }},
        {"KQWeb_TrimCurve2d", [=] { return R(KQWeb_TrimCurve2d(u, c, kSketch, kCurve, nullptr)); }},
        {"KQWeb_CreatePoint3d", [=] { return R(KQWeb_CreatePoint3d(u, c, kSketch, nullptr)); }},
        {"KQWeb_CreateLine3d", [=] { return R(KQWeb_CreateLine3d(u, c, kSketch, nullptr, kP2)); }},
        {"KQWeb_CreateCircle3dByCenterPoint",
         [=] { return R(KQWeb_CreateCircle3dByCenterPoint(u, c, kSketch, nullptr, kP1, 1)); }},
        {"KQWeb_CreateArc3dByCenterPoint",
         [=] {
             // The frame in kSix is valid here and the center is null, while the circle and
             // three-point rows leave out the frame; together they cover both kinds of required
             // pointer.
             return R(KQWeb_CreateArc3dByCenterPoint(u, c, kSketch, kSix, nullptr, 1, 2, 3, true));
         }},
        {"KQWeb_CreateArc3dByCenterPointEx",
         [=] {
             return R(KQWeb_CreateArc3dByCenterPointEx(u, c, kSketch, kSix, kP1, nullptr, 1, true));
         }},
        {"KQWeb_CreateArc3dBy3Points",
         [=] { return R(KQWeb_CreateArc3dBy3Points(u, c, kSketch, nullptr, kP1, kP2, kP3)); }},
        {"KQWeb_CreateEllipse3dByCenterPointEx",
         [=] {
             return R(KQWeb_CreateEllipse3dByCenterPointEx(u, c, kSketch, kSix, kP1, nullptr, 1));
         }},
        {"KQWeb_CreateRectangle3dBy3Points",
         [=] { return R(KQWeb_CreateRectangle3dBy3Points(u, c, kSketch, kP1, kP2, nullptr)); }},
        {"KQWeb_TrimCurve3d", [=] { return R(KQWeb_TrimCurve3d(u, c, kSketch, kCurve, nullptr)); }},
        {"KQWeb_CreateMateConnector",
         [=] { return R(KQWeb_CreateMateConnector(u, c, 2, kPairA, kPairB, nullptr, kFirst)); }},
        {"KQWeb_CreateRefEntity",
         [=] { return R(KQWeb_CreateRefEntity(u, c, 1, 3, kList, nullptr, kFirst)); }},
        {"KQWeb_Route",
         [=] { return R(KQWeb_Route(u, c, nullptr, 3, kList, kElements, 2, kPairB, kLast)); }},
    };
    // Anything sent would be recorded and answered.
    const Layout answer = FlagAnswer(1);
    // CallWith still writes an answer and resets the outputs for these calls. A request sent by
    // mistake would thus be recorded at once and not end in a timeout.
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.exportName);
        KQLogCapture capture;
        const Exchange exchange = CallWith(refusal.call, &answer.bytes);
        EXPECT_EQ(exchange.value, 0);
        // CallWith removed the request file beforehand, so no value here means that nothing
        // reached the client.
        EXPECT_FALSE(exchange.request.has_value()) << "a request was sent";
        // Also covers the rows that pass a real output buffer with a negative count: it may not be
        // cleared before the count has been checked.
        EXPECT_TRUE(OutputsUntouched());
        // The whole log is compared, not just searched: the export's name and the refusal are all
        // that may be written, so a step line would fail the test too.
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{refusal.exportName,
                                            "\t" + std::string(refusal.exportName) +
                                                ": refused, a required pointer is null or a "
                                                "count is negative."}));
    }
}

TEST(KQWebExportsTest, TestFunctionsAnswerThemselvesWithoutSendingOrLogging) {
    KQLogCapture capture;
    // These exports are called directly and not through CallWith, so the request file of an
    // earlier call has to be removed by hand for the last check to mean anything.
    fs::remove(RequestFile());
    EXPECT_EQ(KQWeb_TestGetDoubleNumber(), 31);
    // Five elements for a count of 3, so the last two show whether the function stays within its
    // room; the values written count up from 1.
    double values[5] = {-1, -1, -1, -1, -1};
    EXPECT_TRUE(KQWeb_TestGetDoubleValues(3, values));
    EXPECT_EQ(std::vector<double>(values, values + 5), (std::vector<double>{1, 2, 3, -1, -1}));
    // A count of 0 or below succeeds and writes nothing here, unlike the forwarded operations,
    // where a negative count is refused.
    for (const int32_t count : {0, -5}) {
        double untouched[2] = {-1, -1};
        EXPECT_TRUE(KQWeb_TestGetDoubleValues(count, untouched));
        EXPECT_EQ(untouched[0], -1);
    }
    // With no elements to write the pointer is not needed, so null is accepted.
    EXPECT_TRUE(KQWeb_TestGetDoubleValues(0, nullptr));
    // No room to write into: refused rather than written through a null pointer.
    EXPECT_FALSE(KQWeb_TestGetDoubleValues(2, nullptr));
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_FALSE(fs::exists(RequestFile()));
}

// The exports beside the 86 operations of the table: the library's extensions, answered
// from the registry. They send nothing and start no client.
TEST(KQWebExportsTest, ExtensionsAreNoOperationsAndAnswerInTheLibrary) {
    for (const char* extension :
         {"GetClientLaunchCount", "SetClientFolder", "SetWindowNamespace"}) {
        // The names are given without "KQWeb_", as in the table; with the prefix the lookup would
        // find nothing and the check would pass for any name.
        EXPECT_EQ(FindRow(extension), nullptr) << extension;
    }
    EXPECT_EQ(std::size(kTable), 86u);
    // The recording client, started ahead of the library, is taken over by the first call:
    // one client for the channel, however many calls follow.
    const std::vector<Case> cases = Cases();
    // Two calls, so that a launch counted for each call would show as 2 below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CallWith(cases.front().call, &cases.front().answer.bytes).value,
                  cases.front().expected);
    }
    // Opened after the calls, so the lines they wrote do not count, and the queries can be checked
    // for writing nothing.
    KQLogCapture capture;
    // The calls above left their record, which would make the final check for an unsent request
    // fail.
    fs::remove(RequestFile());
    // The client was started by the test and taken over by the library, and it still counts as 1.
    EXPECT_EQ(KQWeb_GetClientLaunchCount(gUser, gChannel), 1);
    // With channel 0 the user's number stands in for the channel. Passing gChannel as the user
    // therefore reaches the recording client's record, and no log line is expected for the
    // replacement.
    EXPECT_EQ(KQWeb_GetClientLaunchCount(gChannel, 0), 1); // the user's own channel
    // No call uses this channel, so there is no client to count, and asking must not create one.
    EXPECT_EQ(KQWeb_GetClientLaunchCount(gUser, kqtest::TestChannel(40)), 0);
    EXPECT_TRUE(capture.Lines().empty());

    KQClientManager* registry = KQClientManager::Instance();
    // Fatal, because the registry is dereferenced in the checks below.
    ASSERT_NE(registry, nullptr);
    // A channel apart from the recording client's, so that the folder settings cannot affect the
    // client the other tests talk to.
    const int32_t channel = kqtest::TestChannel(41);
    const std::string folder = fs::absolute(gFolder).string();
    // Channel 0 again, so the folder is stored under the user's number. The later calls name the
    // same channel explicitly and reach the same entry.
    EXPECT_TRUE(KQWeb_SetClientFolder(channel, 0, folder.c_str()));
    EXPECT_EQ(registry->ClientFolder(channel), folder);
    // The temporary stream closes at the end of the statement, which leaves an existing path that
    // is a file and not a folder.
    std::ofstream(gFolder / "plain-file") << "x";
    // Kept in named strings because the loop below holds only pointers to their characters.
    const std::string missing = (fs::absolute(gFolder) / "missing").string();
    const std::string file = (fs::absolute(gFolder) / "plain-file").string();
    for (const char* refused : {"relative/folder", "folder", missing.c_str(), file.c_str()}) {
        SCOPED_TRACE(refused);
        KQLogCapture refusal;
        EXPECT_FALSE(KQWeb_SetClientFolder(gUser, channel, refused));
        // Only the beginning is compared, as the refused path follows it. The capture is new for
        // each path, so the count is 1 each time.
        EXPECT_EQ(refusal.CountPrefix("\tThe client folder of channel " + std::to_string(channel) +
                                      " is no absolute path of an existing folder; refused: "),
                  1u);
        EXPECT_EQ(registry->ClientFolder(channel), folder) << "a refusal changes nothing";
    }
    // Null and the empty text both remove the setting. The folder is set once more in between, so
    // that the second way has something to remove.
    EXPECT_TRUE(KQWeb_SetClientFolder(gUser, channel, nullptr));
    EXPECT_EQ(registry->ClientFolder(channel), "");
    EXPECT_TRUE(KQWeb_SetClientFolder(gUser, channel, folder.c_str()));
    EXPECT_TRUE(KQWeb_SetClientFolder(gUser, channel, ""));
    EXPECT_EQ(registry->ClientFolder(channel), "");
    EXPECT_FALSE(fs::exists(RequestFile()));
    // Storing and removing a folder must not have started a client for that channel.
    EXPECT_EQ(KQWeb_GetClientLaunchCount(gUser, channel), 0);
}

// The window namespace is set before the library looks for its first client, to a name of
// 1 to 32 letters, digits, '_' and '-'; anything else, and any change once a client has
// been taken over, is refused with a log line and leaves the namespace as it was (here the
// default one: the recording client keeps answering under its plain title).
TEST(KQWebExportsTest, WindowNamespaceIsANameSetBeforeTheFirstClient) {
    // One character more than allowed. The test needs a process in which no earlier call has
    // reached a client: the accepted settings below would be refused once one has been taken over,
    // so it cannot follow the other tests of this file in the same process.
    const std::string tooLong(33, 'n');
    // Besides the overlong name, each text carries a character outside the allowed set: a space, a
    // colon, a slash, dots, a letter beyond ASCII and a line feed.
    for (const std::string& refused :
         {tooLong, std::string("site A"), std::string("site:A"), std::string("site/A"),
          std::string(".."), std::string("sit\xc3\xa9"), std::string("a\nb")}) {
        SCOPED_TRACE(refused);
        KQLogCapture refusal;
        EXPECT_FALSE(KQWeb_SetWindowNamespace(refused.c_str()));
        EXPECT_EQ(refusal.CountPrefix("\tThe window namespace must be 1 to 32 characters"), 1u);
    }
    // The default namespace, in which the recording client waits, is the one in use; the
    // names of other namespaces are taken by the hosts of the end-to-end tests.
    for (const char* accepted : std::initializer_list<const char*>{"", nullptr}) {
        // Both the empty text and null stand for the default namespace. Setting it leaves the
        // recording client reachable, where any other name would make the library look elsewhere.
        EXPECT_TRUE(KQWeb_SetWindowNamespace(accepted));
    }

    const std::vector<Case> cases = Cases();
    // The first call takes over the recording client. From here on the namespace is fixed, which
    // the next loop depends on.
    EXPECT_EQ(CallWith(cases.front().call, &cases.front().answer.bytes).value,
              cases.front().expected);
    // Even the empty text and null are refused now, although they would change nothing; the
    // refusal depends on the moment and not on the value.
    for (const char* late : std::initializer_list<const char*>{"site", "", nullptr}) {
        KQLogCapture refusal;
        EXPECT_FALSE(KQWeb_SetWindowNamespace(late));
        // A different message from the one for a bad name, so the log tells which of the two rules
        // was broken.
        EXPECT_EQ(refusal.CountPrefix("\tThe window namespace cannot change once"), 1u);
    }
    // Repeats the first call after the refusals, to show that the client is still found and its
    // answer still accepted.
    EXPECT_EQ(CallWith(cases.front().call, &cases.front().answer.bytes).value,
              cases.front().expected);
    EXPECT_EQ(KQWeb_GetClientLaunchCount(gUser, gChannel), 1) << "the same client answers";
}

} // namespace
