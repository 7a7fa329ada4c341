// The packaging machinery: the fixed-size image and the item walker, on the first
// structures and on a probe structure that holds every item kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataProcessorModeler.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "KQWebKernelServer/classes/KQDataWriter.h"
#include "protocol/KQPackaging.h"
#include "support/KQTestBytes.h"

namespace {

using kqtest::Bytes;
using kqtest::BytesOf;
using kqtest::MessageOf;

// Two ways of packaging are checked side by side. Fixed-size structures travel as one image, which
// Parse takes only at its exact size and otherwise leaves the output alone. The item walker
// follows a list of item types, writes or reads them one after another, and stores fields as it
// goes, so a failure can leave the earlier ones set. FilledProbe, PackageProbe and ParseProbe
// drive the walker, and kProbeBytes holds the expected bytes of that probe, so that writing and
// reading are tested independently. At reads a value through memcpy, as its offset need not be
// aligned, and the value must lie inside the bytes.
template <typename T> T At(const Bytes& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// ---- Fixed-size structures ------------------------------------------------------------

TEST(KQFixedPackagingTest, ConstructorsWriteTheirCode) {
    // The request and the result of one operation share a code, and a default-constructed
    // structure already carries it, so callers do not set it themselves.
    EXPECT_EQ(KQDataProcessor::StartModeler_params().code, 1);
    EXPECT_EQ(KQDataProcessor::StartModeler_results().code, 1);
    EXPECT_EQ(KQDataProcessor::StopModeler_params().code, 2);
    EXPECT_EQ(KQDataProcessor::StopModeler_results().code, 2);
    EXPECT_EQ(KQDataProcessor::CreateSolidBox_params().code, 5);
    EXPECT_EQ(KQDataProcessor::CreateSolidBox_results().code, 5);
}

TEST(KQFixedPackagingTest, ResultPackagedAtOnceStartsWithItsCode) {
    KQDataProcessor::CreateSolidBox_results result;
    // The address of a local int serves as the source window, because only the identity of the
    // pointer is compared.
    int window = 0;
    std::unique_ptr<KQData> message(
        KQDataProcessor::CreateSolidBox_results::Package(&window, result));
    ASSERT_EQ(message->Size(), 16u);
    // Only the four code bytes are compared, as the test sets no other field of the result.
    EXPECT_EQ(Bytes(message->Data(), message->Data() + 4), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(message->SourceWnd(), &window);
    EXPECT_EQ(message->channel, 0);
    EXPECT_EQ(message->targetWnd, nullptr);
}

TEST(KQFixedPackagingTest, BoxRequestLaysItsPointsAtTheirOffsets) {
    KQDataProcessor::CreateSolidBox_params request;
    request.requestId = 3;
    request.userId = 5;
    double* points[] = {request.point, request.secondPoint, request.thirdPoint,
                        request.fourthPoint};
    for (int i = 0; i < 12; ++i) {
        // Numbers the twelve coordinates 1 to 12 across the four points: i = 7 goes to
        // points[2][1] as 8 and is expected at offset 16 + 8 x 7 = 72. A swapped point or axis
        // would show up as a wrong number.
        points[i / 3][i % 3] = i + 1;
    }
    std::unique_ptr<KQData> message(
        KQDataProcessor::CreateSolidBox_params::Package(nullptr, request));
    const Bytes bytes = BytesOf(*message);
    // Three 4-byte integers end at 12, the doubles start at the next multiple of eight, 16, and 12
    // x 8 = 96 bytes of them make 112.
    ASSERT_EQ(bytes.size(), 112u);
    EXPECT_EQ(At<int32_t>(bytes, 0), 5);
    EXPECT_EQ(At<int32_t>(bytes, 4), 3);
    EXPECT_EQ(At<int32_t>(bytes, 8), 5);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(At<double>(bytes, 16 + 8 * i), i + 1.0) << i;
    }

    // Packaging twice gives two independent messages with equal bytes.
    std::unique_ptr<KQData> again(
        KQDataProcessor::CreateSolidBox_params::Package(nullptr, request));
    EXPECT_NE(again->Data(), message->Data());
    EXPECT_EQ(BytesOf(*again), bytes);
}

TEST(KQFixedPackagingTest, ParseTakesOnlyTheExactSize) {
    using Params = KQDataProcessor::StartModeler_params;
    const Bytes body = {1, 0, 0, 0, 9, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // No bytes at all, one too few and one too many. resize cuts the body or appends a zero, so
    // the bytes that remain are valid and the size is the only reason for the refusal.
    for (size_t size : {size_t{0}, size_t{15}, size_t{17}}) {
        Bytes wrong = body;
        wrong.resize(size, 0);
        KQDataReader reader(MessageOf(wrong), true);
        Params params;
        params.requestId = 42;
        params.value = 43;
        EXPECT_FALSE(Params::Parse(reader, params)) << size;
        EXPECT_EQ(params.requestId, 42);
        EXPECT_EQ(params.value, 43);
        // A refused message consumes nothing: the read position stays at 0, and the fields above
        // keep the values set before the call.
        EXPECT_EQ(reader.ReadIndex(), 0u);
    }
    KQDataReader reader(MessageOf(body), true);
    Params params;
    ASSERT_TRUE(Params::Parse(reader, params));
    EXPECT_EQ(reader.ReadIndex(), 16u);
    EXPECT_EQ(params.code, 1);
    EXPECT_EQ(params.requestId, 9);
    EXPECT_EQ(params.userId, 7);
    // Four 0xFF bytes are -1 as a signed 32-bit integer.
    EXPECT_EQ(params.value, -1);
}

TEST(KQFixedPackagingTest, FlagResultReadsAnyNonzeroByteAsTrue) {
    using Results = KQDataProcessor::StopModeler_results;
    for (uint8_t byte : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0xFF}}) {
        KQDataReader reader(MessageOf(Bytes{2, 0, 0, 0, 1, 0, 0, 0, byte, 0, 0, 0}), true);
        Results results;
        ASSERT_TRUE(Results::Parse(reader, results));
        uint8_t stored;
        // Looks at the stored byte itself. A bool holding 2 or 0xFF would be undefined to read and
        // might still pass a plain truth test, so the check asks for exactly 0 or 1.
        std::memcpy(&stored, &results.flag, 1);
        EXPECT_EQ(stored, byte != 0 ? 1 : 0);
    }
}

TEST(KQFixedPackagingTest, ParseWithoutMessageFails) {
    // A reader without a message must make Parse return false and not fail on the null pointer.
    KQDataReader reader(nullptr, false);
    KQDataProcessor::CreateSolidBox_results results;
    EXPECT_FALSE(KQDataProcessor::CreateSolidBox_results::Parse(reader, results));
}

// ---- Writer-based item walker ---------------------------------------------------------

// A structure with every item kind, in the order a catalogue layout could list them.
struct Probe {
    int32_t code;
    int32_t requestId;
    int32_t userId;
    // Shared by texts, secondTexts and perText, so changing it affects three items at once.
    int32_t count;
    const char** texts;
    const char** secondTexts; // written with `count`
    const char* text;
    const KQWChar* wide;
    bool twoFlags[2];
    const char** pair;
    // Not sent as a number of its own: on the wire there is only the byte length of `values`, and
    // Parse divides it by the element size of 8.
    int32_t valueCount;
    const int64_t* values;
    const double* perText; // one 16-byte element per entry of `texts`
    int32_t pointCount;
    const double* points; // 24-byte elements, count sent just before
};

using S = Probe;
using ProbeItems = std::tuple<
    KQ_ITEM(TextList, count, texts) KQ_ITEM(TextListOfCount, count, secondTexts) KQ_ITEM(Text, text)
        KQ_ITEM(WideText, wide) KQ_ITEM(Value, bool[2], twoFlags) KQ_ITEM(TextPair, pair)
            KQ_ITEM(Array, 8, const int64_t*, valueCount, values) KQ_ITEM(
                ArrayOfCount, 16, const double*, count, perText) KQ_ITEM(Value, int32_t, pointCount)
                KQ_ITEM(ArrayAfterCount, 24, const double*, pointCount, points) kqpack::EndOfItems>;

KQData* PackageProbe(const Probe& probe) {
    // The null pointer carries nothing but the type of the item list, from which the template is
    // chosen; no tuple object is ever made.
    return kqpack::PackageItems(nullptr, probe, static_cast<ProbeItems*>(nullptr));
}
bool ParseProbe(KQDataReader& reader, Probe& probe) {
    return kqpack::ParseItems(reader, probe, static_cast<ProbeItems*>(nullptr));
}

// The null entry covers an absent text inside a list: it is sent as length 0 and must come back as
// null without shifting the entries after it.
const char* kTexts[] = {"a", nullptr};
const char* kSecond[] = {"bc", "d"};
const char* kPair[] = {nullptr, "p"};
// One character and its terminator. The terminator is not sent, and the length counts bytes, so
// the expected form is length 2 followed by 'w' and 0.
const KQWChar kWide[] = {u'w', 0};
const int64_t kValues[] = {-1};
// Four doubles are two elements of 16 bytes, which matches the two entries of kTexts. Raising
// p.count in FilledProbe without extending this array and both text lists would read past their
// ends.
const double kPerText[] = {1, 2, 3, 4};
const double kPoints[] = {5, 6, 7};

Probe FilledProbe() {
    // The braces zero the fields, so one that is added to Probe later starts as 0 or null here.
    Probe p{};
    p.code = 99;
    p.requestId = 4;
    p.userId = 6;
    p.count = 2;
    p.texts = kTexts;
    p.secondTexts = kSecond;
    p.text = nullptr;
    p.wide = kWide;
    p.twoFlags[0] = true;
    p.twoFlags[1] = false;
    p.pair = kPair;
    p.valueCount = 1;
    p.values = kValues;
    p.perText = kPerText;
    p.pointCount = 1;
    p.points = kPoints;
    return p;
}

Bytes Le32(int32_t v) {
    Bytes b(4);
    // Copies the integer in the byte order of the machine, so the result is low byte first only on
    // a little-endian host.
    std::memcpy(b.data(), &v, 4);
    return b;
}
template <typename T> Bytes Raw(const T* values, size_t n) {
    // `n` counts elements, not bytes: Raw(kPerText, 4) gives 32 bytes.
    Bytes b(n * sizeof(T));
    std::memcpy(b.data(), values, b.size());
    return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Written by hand and not taken from the packager, so that an error made alike in writing and
// reading cannot hide. The parts add up to 145 bytes, and a changed item list or FilledProbe needs
// the matching change here.
const Bytes kProbeBytes = Join({
    Le32(99), Le32(4),          Le32(6),                         // header
    Le32(2),  Le32(1),          {'a'},           Le32(0),        // texts
    Le32(2),  Le32(2),          {'b', 'c'},      Le32(1), {'d'}, // secondTexts
    Le32(0),                                                     // null text
    Le32(2),  {'w', 0},                                          // wide
    {1, 0},                                                      // twoFlags
    Le32(2),  Le32(0),          Le32(1),         {'p'},          // pair
    Le32(8),  Raw(kValues, 1),                                   // values
    Le32(32), Raw(kPerText, 4),                                  // perText
    Le32(1),  Le32(24),         Raw(kPoints, 3),                 // pointCount, points
});

TEST(KQWriterPackagingTest, PackagesTheHeaderAndEveryItemInOrder) {
    std::unique_ptr<KQData> message(PackageProbe(FilledProbe()));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(BytesOf(*message), kProbeBytes);
}

TEST(KQWriterPackagingTest, ParseReadsBackWhatWasPackaged) {
    KQDataReader reader(MessageOf(kProbeBytes), true);
    Probe p{};
    ASSERT_TRUE(ParseProbe(reader, p));
    EXPECT_EQ(p.code, 99);
    EXPECT_EQ(p.requestId, 4);
    EXPECT_EQ(p.userId, 6);
    // Asserted, not just expected, because the lines below index the lists and would run past them
    // with a smaller count.
    ASSERT_EQ(p.count, 2);
    EXPECT_STREQ(p.texts[0], "a");
    EXPECT_EQ(p.texts[1], nullptr);
    EXPECT_STREQ(p.secondTexts[0], "bc");
    EXPECT_STREQ(p.secondTexts[1], "d");
    EXPECT_EQ(p.text, nullptr);
    EXPECT_EQ(p.wide[0], u'w');
    // The terminator was not among the bytes sent, yet the parsed text has to end with one.
    EXPECT_EQ(p.wide[1], 0);
    EXPECT_TRUE(p.twoFlags[0]);
    EXPECT_FALSE(p.twoFlags[1]);
    EXPECT_EQ(p.pair[0], nullptr);
    EXPECT_STREQ(p.pair[1], "p");
    ASSERT_EQ(p.valueCount, 1);
    EXPECT_EQ(p.values[0], -1);
    EXPECT_EQ(p.perText[3], 4.0);
    EXPECT_EQ(p.pointCount, 1);
    EXPECT_EQ(p.points[2], 7.0);
}

TEST(KQWriterPackagingTest, NullAndEmptyTextGiveTheSameBytesAndParseAsNull) {
    Probe withNull = FilledProbe();
    Probe withEmpty = FilledProbe();
    withEmpty.text = "";
    std::unique_ptr<KQData> a(PackageProbe(withNull));
    std::unique_ptr<KQData> b(PackageProbe(withEmpty));
    // Once packaged, an empty text can no longer be told from a null one, so Parse has to settle
    // on one of them and gives null.
    EXPECT_EQ(BytesOf(*a), BytesOf(*b));
    KQDataReader reader(b.release(), true);
    Probe p{};
    p.text = "old";
    ASSERT_TRUE(ParseProbe(reader, p));
    EXPECT_EQ(p.text, nullptr);
}

TEST(KQWriterPackagingTest, CutBodyFailsAndKeepsWhatWasReadBefore) {
    // Cut after the request id: code and id are set, the user number keeps its old value.
    Bytes cut(kProbeBytes.begin(), kProbeBytes.begin() + 8);
    KQDataReader reader(MessageOf(cut), true);
    Probe p{};
    p.userId = -7;
    EXPECT_FALSE(ParseProbe(reader, p));
    EXPECT_EQ(p.code, 99);
    EXPECT_EQ(p.requestId, 4);
    EXPECT_EQ(p.userId, -7);

    // Every shorter prefix fails; the whole body and extra bytes after it pass.
    for (size_t size = 0; size < kProbeBytes.size(); ++size) {
        // Takes sizes 0 to 144. Items have a fixed size or a length or count in front, so wherever
        // the body is cut, some item lacks bytes. The extra byte tested below passes because the
        // walker stops after its last item, whereas fixed-size structures demand an exact size.
        KQDataReader r(MessageOf(Bytes(kProbeBytes.begin(), kProbeBytes.begin() + size)), true);
        Probe q{};
        EXPECT_FALSE(ParseProbe(r, q)) << size;
    }
    Bytes longer = kProbeBytes;
    longer.push_back(0xEE);
    KQDataReader r(MessageOf(longer), true);
    Probe q{};
    EXPECT_TRUE(ParseProbe(r, q));
}

// Packages a probe after `change`, parses it back and answers Parse's verdict.
template <typename Change> bool ParsesAfter(Change change) {
    Probe probe = FilledProbe();
    change(probe);
    std::unique_ptr<KQData> message(PackageProbe(probe));
    // A false answer can therefore mean that Package gave no message or that Parse refused it.
    if (message == nullptr) {
        return false;
    }
    KQDataReader reader(message.release(), true);
    Probe p{};
    return ParseProbe(reader, p);
}

TEST(KQWriterPackagingTest, ConsistencyChecksOfCountsAndArrays) {
    // The body is rewritten through a second writer so that counts can disagree.
    const auto WithSecondCount = [](int32_t secondCount, int32_t arrayElements) {
        KQDataWriter w;
        w.Write(int32_t{99});
        w.Write(int32_t{4});
        w.Write(int32_t{6});
        w.WriteStrings(2, kTexts);
        w.WriteStrings(secondCount, kSecond);
        w.WriteString("t");
        w.WriteString(kWide);
        w.Write(uint16_t{1});
        w.WriteStrings(2, kPair);
        w.WriteBuffer(kValues, 8);
        w.WriteBuffer(kPerText, static_cast<uint32_t>(arrayElements * 16));
        w.Write(int32_t{0});
        w.WriteBuffer(nullptr, 0);
        KQDataReader reader(w.MakeData(nullptr), true);
        Probe p{};
        const bool ok = ParseProbe(reader, p);
        // The reader is gone once the lambda returns, so the pointer is good only for a comparison
        // with null and must not be followed.
        return std::make_pair(ok, p.secondTexts);
    };
    EXPECT_TRUE(WithSecondCount(2, 2).first);
    // One second text against two first texts is refused, while the counts 0 and -1 below stand
    // for an absent list and pass.
    EXPECT_FALSE(WithSecondCount(1, 2).first);
    const auto noSecond = WithSecondCount(0, 2);
    EXPECT_TRUE(noSecond.first);
    EXPECT_EQ(noSecond.second, nullptr);
    EXPECT_TRUE(WithSecondCount(-1, 2).first);
    EXPECT_FALSE(WithSecondCount(2, 1).first);
    // The per-text array has no such exception: when there are two texts, an empty array is
    // refused just like one with a single element.
    EXPECT_FALSE(WithSecondCount(2, 0).first);

    // An array length that is not a whole number of elements drops the remainder.
    KQDataWriter w;
    w.Write(int32_t{1});
    w.Write(int32_t{2});
    w.Write(int32_t{3});
    w.WriteStrings(0, nullptr);
    w.WriteStrings(0, nullptr);
    w.WriteString("");
    w.WriteString(static_cast<const KQWChar*>(nullptr));
    w.Write(uint16_t{0});
    w.WriteStrings(0, nullptr);
    // 7 / 8 rounds down to 0 elements, and the leftover bytes are still consumed, so the next item
    // starts in the right place.
    w.WriteBuffer(kValues, 7); // 7 bytes of 8-byte elements: none
    w.WriteBuffer(nullptr, 0);
    w.Write(int32_t{2});
    // The only reason for the refusal below: two points need 48 bytes and 24 are sent. The empty
    // array before it is fine, because the text count is 0 as well.
    w.WriteBuffer(kPoints, 24); // two points announced, one sent
    KQDataReader reader(w.MakeData(nullptr), true);
    Probe p{};
    EXPECT_FALSE(ParseProbe(reader, p));
    EXPECT_EQ(p.valueCount, 0);
    // A pair sent with count 0 is accepted and gives a null array; the next test shows that the
    // packager itself sends two entries even for a null pair.
    EXPECT_EQ(p.pair, nullptr);

    // The block of points may hold more than announced, never fewer.
    EXPECT_TRUE(ParsesAfter([](Probe& probe) { probe.pointCount = 0; }));
}

TEST(KQWriterPackagingTest, TextPairAlwaysCarriesTwoEntries) {
    Probe probe = FilledProbe();
    probe.pair = nullptr;
    std::unique_ptr<KQData> message(PackageProbe(probe));
    KQDataReader reader(message.release(), true);
    Probe p{};
    ASSERT_TRUE(ParseProbe(reader, p));
    // The pair comes back as a real array of two null texts, so a null pair does not survive the
    // round trip as null.
    ASSERT_NE(p.pair, nullptr);
    EXPECT_EQ(p.pair[0], nullptr);
    EXPECT_EQ(p.pair[1], nullptr);
}

TEST(KQWriterPackagingTest, NegativeCountsSendNoEntries) {
    EXPECT_TRUE(ParsesAfter([](Probe& probe) {
        probe.valueCount = -3;
        // The null pointer is acceptable because a negative count is treated as no elements, and
        // only a zero length is written.
        probe.values = nullptr;
    }));
    // A negative shared count sends no array, which then cannot match the count.
    EXPECT_FALSE(ParsesAfter([](Probe& probe) { probe.count = -1; }));
}

} // namespace
