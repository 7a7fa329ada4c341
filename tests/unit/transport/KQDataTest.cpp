/*
 * Checks the message object by itself, with no window or queue involved. A message copies its
 * bytes when built, and the tests read them back raw, as a log text and as a hex string. The log
 * text takes the operation from the first four bytes and the request id from the next four, and
 * the hex string can be turned back into a message.
 */
#include "KQWebKernelServer/classes/KQData.h"

#include <gtest/gtest.h>

#include "support/KQTestBytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kqtest::BytesOf;

TEST(KQDataTest, ConstructorCopiesBytesAndStartsUnrouted) {
    uint8_t bytes[] = {1, 2, 3};
    // Serves only as a distinct address for the source window; the message just hands it back.
    int window = 0;
    KQData message(&window, 3, bytes);
    bytes[0] = 9; // the message owns a copy
    EXPECT_EQ(message.Size(), 3u);
    EXPECT_EQ(BytesOf(message), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(message.SourceWnd(), &window);
    EXPECT_EQ(message.channel, 0);
    EXPECT_EQ(message.targetWnd, nullptr);
}

TEST(KQDataTest, NullPointerOrZeroSizeGivesEmptyMessage) {
    const uint8_t bytes[] = {1};
    // Claims five bytes but gives none, so the size has to come out as 0 and not 5.
    KQData noPointer(nullptr, 5, nullptr);
    KQData noSize(nullptr, 0, bytes);
    for (const KQData* message : {&noPointer, &noSize}) {
        EXPECT_EQ(message->Size(), 0u);
        EXPECT_EQ(message->Data(), nullptr);
        EXPECT_EQ(message->DataString(), "");
    }
}

struct TextCase {
    std::vector<uint8_t> body;
    int channel;
    std::string text;
};

TEST(KQDataTest, TextShowsChannelRequestIdAndOperationName) {
    // A field counts only when all four of its bytes are there: two bytes give no operation, and
    // seven give an operation but id 0 despite the 7. The id is signed, so 2A 00 00 00 reads as 42
    // and four FF bytes as -1.
    const TextCase cases[] = {
        {{}, 0, ":\tc-0,\tid=0,\tapi=API_Unkown"},
        {{5, 0}, 3, ":\tc-3,\tid=0,\tapi=API_Unkown"},
        {{5, 0, 0, 0}, 3, ":\tc-3,\tid=0,\tapi=API_CreateSolidBox"},
        {{5, 0, 0, 0, 7, 0, 0}, 1, ":\tc-1,\tid=0,\tapi=API_CreateSolidBox"},
        {{86, 0, 0, 0, 0x2A, 0, 0, 0, 0xFF}, -4, ":\tc--4,\tid=42,\tapi=API_Taper"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, ":\tc-0,\tid=-1,\tapi=API_Unkown"},
    };
    for (const TextCase& c : cases) {
        KQData message(nullptr, static_cast<uint32_t>(c.body.size()), c.body.data());
        message.channel = c.channel;
        EXPECT_EQ(message.Text(), c.text);
    }
}

TEST(KQDataTest, DataStringAndFromStringRoundTrip) {
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    KQData message(nullptr, 3, bytes);
    EXPECT_EQ(message.DataString(), "00AB7F");
    // Reading accepts both letter cases, while DataString writes capitals.
    for (const char* text : {"00AB7F", "00ab7f"}) {
        std::unique_ptr<KQData> back(KQData::FromString(text));
        ASSERT_NE(back, nullptr) << text;
        EXPECT_EQ(BytesOf(*back), (std::vector<uint8_t>{0x00, 0xAB, 0x7F}));
        EXPECT_EQ(back->SourceWnd(), nullptr);
        EXPECT_EQ(back->targetWnd, nullptr);
        EXPECT_EQ(back->channel, 0);
    }
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    KQData every(nullptr, 256, all.data());
    std::unique_ptr<KQData> back(KQData::FromString(every.DataString()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BytesOf(*back), all);
}

TEST(KQDataTest, FromStringRefusesBadText) {
    // Empty text is refused, so an empty message does not survive the round trip. The text with a
    // zero byte gives its length of 4, since it would otherwise end at that byte, and its literal
    // is split so that the next 0 is not read as part of the escape.
    for (const std::string& text :
         {std::string(), std::string("0"), std::string("0G"), std::string("ABC"), std::string("G0"),
          std::string("00 1"), std::string("0x"),
          std::string("00\0"
                      "0",
                      4),
          std::string("\xC3\xA4")}) {
        EXPECT_EQ(KQData::FromString(text), nullptr) << text;
    }
}

} // namespace
