// The packaging rules that single structures of the catalogue add to their item lists:
// lists and arrays that share a count, the pair of texts, and empty or absent inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "KQWebKernelServer/classes/KQDataProcessorAssembly.h"
#include "KQWebKernelServer/classes/KQDataProcessorConstraints.h"
#include "KQWebKernelServer/classes/KQDataProcessorDocument.h"
#include "KQWebKernelServer/classes/KQDataProcessorFeatures.h"
#include "KQWebKernelServer/classes/KQDataProcessorSketch2d.h"
#include "KQWebKernelServer/classes/KQDataProcessorSolids.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "KQWebKernelServer/classes/KQDataWriter.h"
#include "support/KQTestBytes.h"

namespace {

using kqtest::Bytes;
using kqtest::BytesOf;

// The tests work in two directions: they package a filled structure and compare the bytes, or
// write a body by hand and check the verdict of Parse and the fields it leaves. Packaged yields an
// empty vector when Package gives no message, and After cuts the header off so that expectations
// list items only. Body serves the cases where counts and lengths disagree, which a structure with
// one shared count field cannot express. Readers get their message with `true` and take it over,
// so no test frees it. Some outputs hold old values before Parse, so that a null afterwards proves
// the field was overwritten.
template <typename S> Bytes Packaged(const S& structure) {
    std::unique_ptr<KQData> message(S::Package(nullptr, structure));
    return message != nullptr ? BytesOf(*message) : Bytes();
}

// The bytes after the header of a request (12 bytes) or of a result (8 bytes).
Bytes After(const Bytes& body, size_t header) {
    // The body must hold at least `header` bytes, because the iterator is moved forward without a
    // check.
    return Bytes(body.begin() + header, body.end());
}

// A body written by hand: the header of `code`, then whatever `items` writes.
template <typename Items> KQData* Body(int32_t code, bool request, Items items) {
    KQDataWriter writer;
    writer.Write(code);
    writer.Write(int32_t{1});
    if (request) {
        // Only a request has this third integer, the user id. Writing it for a result would shift
        // the items by four bytes, and Parse would read the id as the start of the first item.
        writer.Write(int32_t{2});
    }
    items(writer);
    return writer.MakeData(nullptr);
}

const char* kTwo[] = {"a", "b"};
const char* kOne[] = {"a"};
// Long enough for the largest second count tried below, 3, so that WriteStrings has an entry for
// each one it is asked to send.
const char* kThree[] = {"a", "b", "c"};

// The structure has no count field for twoTexts, so the 2 in front of the pair must come from the
// packaging itself. With everything else empty, the tail is 4 + 4 + 4 + 8 + 16 + 2 + 12 + 4 = 54
// bytes.
TEST(KQCatalogueRulesTest, Extrude3SendsItsPairOfTextsWithTheCountTwo) {
    KQDataProcessor::Extrude3_params p;
    p.requestId = 1;
    p.userId = 2;
    p.firstText = nullptr;
    p.count = 0;
    p.texts = nullptr;
    p.secondText = nullptr;
    p.twoInts[0] = 3;
    p.twoInts[1] = 4;
    p.twoValues[0] = 0;
    p.twoValues[1] = 0;
    p.twoFlags[0] = true;
    p.twoFlags[1] = false;
    // Null entries still take their place in the pair: each is sent as a zero length, which makes
    // the pair 4 + 2 x 4 = 12 bytes.
    const char* twoTexts[] = {nullptr, nullptr};
    p.twoTexts = twoTexts;
    p.lastText = nullptr;
    const Bytes tail = After(Packaged(p), 12);
    const Bytes expected = {
        0, 0, 0, 0,                                     // first text
        0, 0, 0, 0,                                     // text list of count 0
        0, 0, 0, 0,                                     // second text
        3, 0, 0, 0, 4, 0, 0, 0,                         // two integers
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // two doubles
        1, 0,                                           // two flags
        2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,             // the pair: count 2, two empty texts
        0, 0, 0, 0,                                     // last text
    };
    EXPECT_EQ(tail, expected);

    // A pair list of one entry cannot fill the two pointers and is refused; none at all
    // gives a null array.
    for (int32_t count : {1, 0}) {
        KQDataReader reader(Body(API_Extrude3, true,
                                 [&](KQDataWriter& w) {
                                     w.WriteString("");
                                     w.WriteStrings(0, nullptr);
                                     w.WriteString("");
                                     // One 8-byte zero fills the place of the two 4-byte integers,
                                     // and the 2-byte zero further down does the same for the two
                                     // flags. Only the number of bytes matters, as the items
                                     // follow each other without padding.
                                     w.Write(int64_t{0});
                                     w.Write(0.0);
                                     w.Write(0.0);
                                     w.Write(uint16_t{0});
                                     // This is the only item that changes between the rounds. kOne
                                     // has a single entry, which is enough for both counts.
                                     w.WriteStrings(count, kOne);
                                     w.WriteString("");
                                 }),
                            true);
        KQDataProcessor::Extrude3_params parsed;
        EXPECT_EQ(KQDataProcessor::Extrude3_params::Parse(reader, parsed), count == 0) << count;
        if (count == 0) {
            EXPECT_EQ(parsed.twoTexts, nullptr);
        }
    }
}

// Two text lists of one count: the second list's count, when positive, must match.
template <typename S, typename Rest> void CheckSecondListCount(int32_t code, Rest rest) {
    // The first list has two entries in each case. A second count of 2 matches, 1 and 3 are
    // refused, and 0 or -1 means that there is no second list, which is allowed and gives a null
    // pointer.
    const struct {
        int32_t second;
        bool parses;
    } cases[] = {{2, true}, {1, false}, {3, false}, {0, true}, {-1, true}};
    for (const auto& c : cases) {
        KQDataReader reader(Body(code, true,
                                 [&](KQDataWriter& w) {
                                     w.WriteStrings(2, kTwo);
                                     w.WriteStrings(c.second, kThree);
                                     // Writes the items that follow the two lists. Without them
                                     // the accepted cases would fail too, for want of bytes, and
                                     // the verdict would say nothing about the counts.
                                     rest(w);
                                 }),
                            true);
        S parsed;
        EXPECT_EQ(S::Parse(reader, parsed), c.parses) << code << " second count " << c.second;
        // Holds for the refused cases as well: the first list is read and its count stored before
        // the second list is compared with it.
        EXPECT_EQ(parsed.count, 2);
        if (c.second <= 0) {
            EXPECT_EQ(parsed.secondTexts, nullptr);
        }
    }
}

TEST(KQCatalogueRulesTest, SecondTextListMustShareTheFirstCount) {
    CheckSecondListCount<KQDataProcessor::CreateConstraint3d_params>(API_CreateConstraint3d,
                                                                     [](KQDataWriter& w) {
                                                                         w.Write(int32_t{9});
                                                                         w.WriteString("f");
                                                                         w.WriteString("s");
                                                                     });
    CheckSecondListCount<KQDataProcessor::CreateMateConnector_params>(
        API_CreateMateConnector, [](KQDataWriter& w) {
            // The point is written as an array of three doubles with no length in front, unlike
            // the lists before it.
            const double point[3] = {1, 2, 3};
            w.Write(point);
            w.WriteString("t");
        });

    // Packaging writes both lists with the one count.
    KQDataProcessor::CreateConstraint3d_params p;
    p.requestId = 1;
    p.userId = 1;
    p.count = 1;
    p.firstTexts = kOne;
    p.secondTexts = kOne;
    p.option = 0;
    p.firstText = nullptr;
    p.secondText = nullptr;
    const Bytes tail = After(Packaged(p), 12);
    // Reads as count 1, length 1, 'a', the same nine bytes again for the second list, then three
    // 4-byte zeros for the option and the two null texts: 30 bytes. The outer parentheses keep the
    // commas of the braces from splitting the macro's arguments.
    EXPECT_EQ(tail, (Bytes{1, 0, 0,   0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 1, 0,
                           0, 0, 'a', 0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 0, 0}));
}

TEST(KQCatalogueRulesTest, LoftAndRouteArraysHoldOneElementPerText) {
    // Room for three 24-byte elements, one more than the two texts need, so that an array that is
    // too long can be sent as well.
    const uint8_t entries[72] = {};
    KQDataProcessor::Loft_params loft;
    loft.requestId = 1;
    loft.userId = 1;
    loft.count = 2;
    loft.texts = kTwo;
    loft.entries = entries;
    loft.secondCount = 0;
    loft.secondTexts = nullptr;
    loft.lastText = nullptr;
    const Bytes body = Packaged(loft);
    // Header 12, list 4 + 2 x 5: the array length follows at 26.
    uint32_t length = 0;
    // The length counts bytes, not elements: 2 texts x 24 = 48. The copy through memcpy is needed
    // because offset 26 is not aligned for a 4-byte integer.
    std::memcpy(&length, body.data() + 26, 4);
    EXPECT_EQ(length, 48u);

    for (uint32_t bytes : {48u, 72u, 24u, 47u}) {
        KQDataReader reader(Body(API_Loft, true,
                                 [&](KQDataWriter& w) {
                                     w.WriteStrings(2, kTwo);
                                     w.WriteBuffer(entries, bytes);
                                     w.WriteStrings(0, nullptr);
                                     w.WriteString("");
                                 }),
                            true);
        KQDataProcessor::Loft_params parsed;
        // The whole elements in the array must equal the text count exactly. 48 bytes give 2 and
        // pass, 72 give 3 and 24 give 1, and 47 give 1 after rounding down, so these three are
        // refused.
        EXPECT_EQ(KQDataProcessor::Loft_params::Parse(reader, parsed), bytes / 24 == 2) << bytes;
    }

    KQDataProcessor::Route_params route;
    route.requestId = 1;
    route.userId = 1;
    route.point[0] = route.point[1] = route.point[2] = 0;
    route.count = 0;
    route.texts = nullptr;
    route.values = nullptr;
    route.secondCount = 0;
    route.secondTexts = nullptr;
    route.lastText = nullptr;
    std::unique_ptr<KQData> message(KQDataProcessor::Route_params::Package(nullptr, route));
    // 36 is the 12-byte header plus the three doubles of the point. The bytes have to be taken
    // before release() below, which leaves `message` empty.
    EXPECT_EQ(After(BytesOf(*message), 36), Bytes(16, 0)); // count, length, count, text
    KQDataReader reader(message.release(), true);
    KQDataProcessor::Route_params parsed;
    // A stale pointer is set first, so that the null check shows that Parse clears the field for
    // an empty array.
    parsed.values = entries;
    ASSERT_TRUE(KQDataProcessor::Route_params::Parse(reader, parsed));
    EXPECT_EQ(parsed.values, nullptr);
}

TEST(KQCatalogueRulesTest, BSplinePointsMustCoverTheirCount) {
    const double points[6] = {1, 2, 3, 4, 5, 6};
    const struct {
        int32_t count;
        uint32_t bytes;
        // The block must hold at least count x 24 bytes. One point in 48 bytes passes, so a
        // surplus is accepted here, unlike in the Loft array, while three points would need 72
        // bytes and fail with 48.
        bool parses;
    } cases[] = {{2, 48, true}, {1, 48, true}, {0, 0, true}, {2, 24, false}, {3, 48, false}};
    for (const auto& c : cases) {
        KQDataReader reader(Body(API_CreateBSpline2d, true,
                                 [&](KQDataWriter& w) {
                                     w.Write(int64_t{7});
                                     w.Write(c.count);
                                     w.WriteBuffer(points, c.bytes);
                                     w.Write(int32_t{0});
                                     w.Write(true);
                                 }),
                            true);
        KQDataProcessor::CreateBSpline2d_params parsed;
        EXPECT_EQ(KQDataProcessor::CreateBSpline2d_params::Parse(reader, parsed), c.parses)
            << c.count << " points in " << c.bytes << " bytes";
        // The count is an item of its own in front of the block, so it is stored even when the
        // block then proves too short.
        EXPECT_EQ(parsed.count, c.count);
    }
}

TEST(KQCatalogueRulesTest, ElementArraysCountWholeElements) {
    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (uint32_t length : {12u, 0u}) {
        KQDataReader reader(Body(API_GetComponentsData, false,
                                 [&](KQDataWriter& w) {
                                     w.WriteBuffer(bytes, length);
                                     w.Write(true);
                                 }),
                            true);
        KQDataProcessor::GetComponentsData_results parsed;
        ASSERT_TRUE(KQDataProcessor::GetComponentsData_results::Parse(reader, parsed));
        // No count is sent with this array: Parse works it out from the byte length. 12 bytes make
        // one element, and a zero length gives count 0 and a null pointer, without failing.
        EXPECT_EQ(parsed.count, length == 12 ? 1 : 0);
        EXPECT_EQ(parsed.elements == nullptr, length == 0);
        EXPECT_TRUE(parsed.flag);
    }
    // No byte left for the flag.
    KQDataReader reader(
        Body(API_GetSimulationData, false, [&](KQDataWriter& w) { w.WriteBuffer(bytes, 8); }),
        true);
    KQDataProcessor::GetSimulationData_results parsed;
    EXPECT_FALSE(KQDataProcessor::GetSimulationData_results::Parse(reader, parsed));
    // The array was read before the missing flag was noticed, so its count is already set. A
    // failed Parse can leave a partly filled structure, and callers have to go by the returned
    // verdict.
    EXPECT_EQ(parsed.count, 1);
}

TEST(KQCatalogueRulesTest, EmptyAndAbsentInputs) {
    // A blend with no first text and no list.
    KQDataProcessor::BlendEdges_params blend;
    blend.requestId = 1;
    blend.userId = 1;
    blend.firstText = nullptr;
    blend.count = 0;
    blend.texts = nullptr;
    blend.value = 1.0;
    blend.lastText = "e";
    const Bytes body = Packaged(blend);
    EXPECT_EQ(After(body, 12),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1, 0, 0, 0, 'e'}));
    KQDataReader reader(kqtest::MessageOf(body), true);
    KQDataProcessor::BlendEdges_params parsed;
    // Both pointers start out non-null, so that the checks below can tell a field set to null from
    // one that Parse never touched.
    parsed.firstText = "old";
    parsed.texts = kTwo;
    ASSERT_TRUE(KQDataProcessor::BlendEdges_params::Parse(reader, parsed));
    EXPECT_EQ(parsed.firstText, nullptr);
    EXPECT_EQ(parsed.texts, nullptr);
    EXPECT_STREQ(parsed.lastText, "e");

    // No elements: only the zero length.
    KQDataProcessor::DoSimulation_params simulation;
    simulation.requestId = 1;
    simulation.userId = 1;
    simulation.count = 0;
    simulation.elements = nullptr;
    // An array without a separate count shrinks to its 4-byte length, and a null element pointer
    // is accepted with count 0.
    EXPECT_EQ(After(Packaged(simulation), 12), Bytes(4, 0));

    // A document without a name.
    KQDataProcessor::MakeNewDocument_results document;
    document.requestId = 1;
    document.value = 12;
    document.documentName = nullptr;
    KQDataReader documentReader(
        KQDataProcessor::MakeNewDocument_results::Package(nullptr, document), true);
    KQDataProcessor::MakeNewDocument_results parsedDocument;
    // The wide text follows the same rule as the narrow ones: a null name is sent as empty and
    // comes back as null, replacing this old value.
    parsedDocument.documentName = u"old";
    ASSERT_TRUE(KQDataProcessor::MakeNewDocument_results::Parse(documentReader, parsedDocument));
    EXPECT_EQ(parsedDocument.value, 12);
    EXPECT_EQ(parsedDocument.documentName, nullptr);
}

} // namespace
