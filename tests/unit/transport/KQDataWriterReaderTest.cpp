/*
 * Checks the message byte format from both ends: what KQDataWriter lays down, and what
 * KQDataReader makes of whole, short and cut bodies. The writer's cases compare the body from
 * MakeData with literal bytes, so they do not rest on the reader; most reader cases start from a
 * literal body wrapped by MessageOf, and one round trip joins the two. Reads move a position
 * through the body, so they must come in the order of the writes. The reader's second constructor
 * argument decides whether it deletes the message, which the last test checks by counting
 * destructions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataReader.h"
#include "KQWebKernelServer/classes/KQDataWriter.h"
#include "support/KQTestBytes.h"

namespace {

using kqtest::Bytes;
using kqtest::BytesOf;
using kqtest::MessageOf;

// ---- Writer ---------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    // A plain function pointer, so a case's lambda may capture nothing. That is why the arrays the
    // test shares with its lambdas are static.
    void (*write)(KQDataWriter&);
    Bytes bytes;
};

TEST(KQDataWriterTest, LaysDownTheByteFormat) {
    static const char* const kTexts[] = {"x", nullptr, ""};
    // The three units before the zero take six bytes, and six is the length the wide case expects:
    // the prefix counts bytes, not units, and the terminator is not sent.
    static const KQWChar kWide[] = {u'a', u'\u00E9', u'\u4E2D', 0};
    const WriteCase cases[] = {
        {"text then buffer",
         [](KQDataWriter& w) {
             const uint8_t b[] = {1, 2, 3};
             w.WriteString("ab");
             w.WriteBuffer(b, 3);
         },
         {2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 1, 2, 3}},
        {"null text",
         [](KQDataWriter& w) { w.WriteString(static_cast<const char*>(nullptr)); },
         {0, 0, 0, 0}},
        {"empty text", [](KQDataWriter& w) { w.WriteString(""); }, {0, 0, 0, 0}},
        {"null wide text",
         [](KQDataWriter& w) { w.WriteString(static_cast<const KQWChar*>(nullptr)); },
         {0, 0, 0, 0}},
        {"wide text of three units",
         [](KQDataWriter& w) { w.WriteString(kWide); },
         {6, 0, 0, 0, 'a', 0, 0xE9, 0, 0x2D, 0x4E}},
        {"empty buffer", [](KQDataWriter& w) { w.WriteBuffer(nullptr, 0); }, {0, 0, 0, 0}},
        {"list of count 0", [](KQDataWriter& w) { w.WriteStrings(0, nullptr); }, {0, 0, 0, 0}},
        {"list of count -1",
         [](KQDataWriter& w) { w.WriteStrings(-1, kTexts); },
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"list with null and empty entries",
         [](KQDataWriter& w) { w.WriteStrings(3, kTexts); },
         {3, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"values",
         [](KQDataWriter& w) {
             w.Write(true);
             // -2 is FE FF FF FF with the low byte first, and the 1.0 below is the IEEE pattern
             // 3FF0000000000000 stored from its low end. Plain values carry no length, and the
             // one-byte bool leaves no gap before this int.
             w.Write(int32_t{-2});
             w.Write(int64_t{0x0102030405060708});
             w.Write(1.0);
         },
         {1, 0xFE, 0xFF, 0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const WriteCase& c : cases) {
        KQDataWriter writer;
        c.write(writer);
        // MakeData hands over a message that the caller has to delete.
        std::unique_ptr<KQData> message(writer.MakeData(nullptr));
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_EQ(BytesOf(*message), c.bytes) << c.name;
    }
}

TEST(KQDataWriterTest, MakeDataCopiesAndKeepsTheBytes) {
    KQDataWriter writer;
    // With nothing written there is no message at all, so callers must expect null here.
    EXPECT_EQ(writer.MakeData(nullptr), nullptr);
    writer.Write(int32_t{7});
    int window = 0;
    std::unique_ptr<KQData> first(writer.MakeData(&window));
    // MakeData leaves the writer usable with its bytes in place: the second message holds both
    // values, while the first keeps the four bytes it was made with.
    writer.Write(int32_t{8});
    std::unique_ptr<KQData> second(writer.MakeData(nullptr));
    EXPECT_EQ(first->SourceWnd(), &window);
    EXPECT_EQ(BytesOf(*first), (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(BytesOf(*second), (Bytes{7, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_NE(first->Data(), second->Data());
}

// ---- Reader ---------------------------------------------------------------------------

TEST(KQDataReaderTest, ReadsBackEverythingTheWriterWrote) {
    const char* texts[] = {"first", nullptr, "third"};
    const KQWChar wide[] = {u'w', u'\u00FC', 0};
    const uint8_t block[] = {9, 8, 7};
    KQDataWriter writer;
    writer.Write(int32_t{-5});
    writer.WriteString("hello");
    writer.WriteString(wide);
    writer.WriteStrings(3, texts);
    writer.WriteBuffer(block, 3);
    writer.WriteString("");
    writer.Write(2.5);
    writer.Write(false);

    // With true the reader deletes the message itself, so the raw pointer from MakeData needs no
    // other owner.
    KQDataReader reader(writer.MakeData(nullptr), true);
    int32_t number = 0;
    const char* text = nullptr;
    const KQWChar* wideText = nullptr;
    int32_t count = 0;
    const char** list = nullptr;
    const uint8_t* bytes = nullptr;
    int32_t length = 0;
    // Starts non-null so that the check below proves a text of length 0 sets the pointer to null
    // instead of leaving it alone.
    const char* empty = "not yet";
    double value = 0;
    bool flag = true;
    ASSERT_TRUE(reader.Read(number));
    ASSERT_TRUE(reader.ReadString(text));
    ASSERT_TRUE(reader.ReadString(wideText));
    ASSERT_TRUE(reader.ReadStrings(count, list));
    ASSERT_TRUE(reader.ReadBuffer(bytes, length));
    ASSERT_TRUE(reader.ReadString(empty));
    ASSERT_TRUE(reader.Read(value));
    ASSERT_TRUE(reader.Read(flag));
    // A read that took too few bytes would leave some over here.
    EXPECT_EQ(reader.Remaining(), 0u);

    EXPECT_EQ(number, -5);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(std::u16string(wideText), u"w\u00FC");
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0], "first");
    EXPECT_EQ(list[1], nullptr);
    EXPECT_STREQ(list[2], "third");
    ASSERT_EQ(length, 3);
    EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{9, 8, 7}));
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(value, 2.5);
    EXPECT_FALSE(flag);

    // Another pass over the same message gives the same values.
    reader.ResetReadIndex();
    number = 0;
    ASSERT_TRUE(reader.Read(number));
    EXPECT_EQ(number, -5);
}

// A refused ReadBuffer nulls the pointer but may already have consumed the length. With 3 bytes
// the length itself cannot be read, so it shows 0 and the position stays 0. With length 5 and 2
// bytes behind it, the 5 is reported and the reader stands at 4, just after the length.
TEST(KQDataReaderTest, ReadBufferRefusesShortAndBadLengths) {
    struct Case {
        const char* name;
        Bytes body;
        int32_t length;    // what the out length shows afterwards
        uint64_t position; // where the reader stands afterwards
    };
    const Case cases[] = {
        {"3 bytes left", {5, 0, 0}, 0, 0},
        {"length 5, 2 bytes follow", {5, 0, 0, 0, 1, 2}, 5, 4},
        {"negative length", {0xFE, 0xFF, 0xFF, 0xFF, 1, 2}, -2, 4},
        {"largest length", {0xFF, 0xFF, 0xFF, 0x7F, 1}, 0x7FFFFFFF, 4},
    };
    for (const Case& c : cases) {
        KQDataReader reader(MessageOf(c.body), true);
        // Any non-null address does; it is never read and only shows that the failed call nulls
        // the pointer.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&c);
        int32_t length = 77;
        EXPECT_FALSE(reader.ReadBuffer(bytes, length)) << c.name;
        EXPECT_EQ(bytes, nullptr) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(reader.ReadIndex(), c.position) << c.name;
    }
}

TEST(KQDataReaderTest, ReadOfAValueNeedsAllItsBytes) {
    // Seven bytes cannot hold an 8-byte double, so that read changes neither the value nor the
    // position. The int32 then takes four of them and the bool one, leaving two.
    KQDataReader reader(MessageOf(Bytes(7, 0x11)), true);
    double value = 3.0;
    EXPECT_FALSE(reader.Read(value));
    EXPECT_EQ(value, 3.0);
    EXPECT_EQ(reader.ReadIndex(), 0u);
    int32_t small = 0;
    EXPECT_TRUE(reader.Read(small));
    EXPECT_EQ(reader.ReadIndex(), 4u);
    // A bool takes any nonzero byte as true.
    bool flag = false;
    EXPECT_TRUE(reader.Read(flag));
    EXPECT_TRUE(flag);
}

TEST(KQDataReaderTest, EmptyOrMissingMessageReadsNothing) {
    KQDataReader noMessage(nullptr, true);
    KQData empty(nullptr, 0, nullptr);
    // The message lives on the stack, so this reader must not own it.
    KQDataReader emptyMessage(&empty, false);
    for (KQDataReader* reader : {&noMessage, &emptyMessage}) {
        int32_t value = 0;
        const char* text = nullptr;
        int32_t count = 0;
        const char** list = nullptr;
        EXPECT_FALSE(reader->Read(value));
        EXPECT_FALSE(reader->ReadString(text));
        EXPECT_FALSE(reader->ReadStrings(count, list));
        EXPECT_EQ(reader->Remaining(), 0u);
    }
}

TEST(KQDataReaderTest, ReadStringsOfNoEntries) {
    // A count of 0 and a count of -1 both read as success with a null list, so success alone does
    // not mean there is a list to index.
    for (const Bytes& body : {Bytes{0, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}}) {
        KQDataReader reader(MessageOf(body), true);
        int32_t count = 5;
        const char** list = reinterpret_cast<const char**>(&count);
        EXPECT_TRUE(reader.ReadStrings(count, list));
        EXPECT_LE(count, 0);
        EXPECT_EQ(list, nullptr);
    }
}

TEST(KQDataReaderTest, ReadStringsRefusesCountsTheBodyCannotHold) {
    // A count of 2^31 - 1 in a 12-byte body would ask for gigabytes of pointers.
    KQDataReader huge(MessageOf(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}), true);
    int32_t count = 0;
    const char** list = nullptr;
    EXPECT_FALSE(huge.ReadStrings(count, list));
    EXPECT_EQ(count, 0x7FFFFFFF);
    EXPECT_EQ(list, nullptr);

    // Exactly enough room for the announced number of empty entries reads whole.
    KQDataReader exact(MessageOf(Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true);
    // An empty entry still costs its 4-byte length, so two of them need 4 + 2 x 4 = 12 bytes, the
    // whole body.
    EXPECT_TRUE(exact.ReadStrings(count, list));
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(list[1], nullptr);
}

TEST(KQDataReaderTest, ReadStringsStopsAtACutEntry) {
    // Three entries announced: "ab", then one whose length runs past the end.
    KQDataReader reader(
        MessageOf(Bytes{3, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 9, 0, 0, 0, 'c', 0, 0, 0, 0}), true);
    int32_t count = 0;
    const char** list = nullptr;
    // The call fails because the second entry announces 9 bytes and only 5 follow. The list is
    // still handed out with room for all three entries: those read before the cut are set and the
    // rest are null.
    EXPECT_FALSE(reader.ReadStrings(count, list));
    EXPECT_EQ(count, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "ab");
    EXPECT_EQ(list[1], nullptr);
    EXPECT_EQ(list[2], nullptr);
}

TEST(KQDataReaderTest, BlocksEndWithZeroTerminators) {
    // A wide text of odd byte length still ends with a whole zero unit inside its block.
    KQDataReader reader(MessageOf(Bytes{3, 0, 0, 0, 'a', 0, 'b'}), true);
    const KQWChar* text = nullptr;
    ASSERT_TRUE(reader.ReadString(text));
    EXPECT_EQ(text[0], u'a');
    EXPECT_EQ(text[1], u'b');
    EXPECT_EQ(text[2], 0);
}

// A message that records its own destruction.
struct CountedData : KQData {
    explicit CountedData(int& deaths) : KQData(nullptr, 0, nullptr), deaths_(deaths) {}
    // Runs on a delete through a KQData pointer because the base destructor is virtual.
    ~CountedData() override { ++deaths_; }
    int& deaths_;
};

TEST(KQDataReaderTest, OwningReaderDeletesItsMessage) {
    int deaths = 0;
    { KQDataReader owner(new CountedData(deaths), true); }
    EXPECT_EQ(deaths, 1);
    // Declared after the counter, so it is destroyed first and its own increment still finds the
    // counter alive.
    CountedData kept(deaths);
    { KQDataReader borrower(&kept, false); }
    EXPECT_EQ(deaths, 1);
}

} // namespace
