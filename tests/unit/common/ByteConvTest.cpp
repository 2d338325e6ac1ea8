/*
 * Pins the byte and text conversions these tests rely on: hex encoding and its lenient decoder,
 * splitting on the field and record separator bytes, big- and little-endian integers, nibbles, bit
 * arrays and two text helpers. Each test builds its inputs with the local B helper and compares
 * them against literal expectations. Most tests are tables, so a changed rule in a converter shows
 * up as one failing row, labelled by its input.
 */
#include <gtest/gtest.h>

#include "common/ByteConv.h"

using namespace varolan;

namespace {
// Builds Bytes from int literals so that values above 0x7F can be written plainly. Each value is
// narrowed through char, so 0xff becomes the byte with all bits set, whether char is signed or
// not.
Bytes B(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<char>(v));
    return b;
}
}  // namespace

TEST(BytesToHex, UpperCaseTwoDigitsPerByteNoSeparators) {
    EXPECT_EQ(BytesToHex(""), "");
    // The expected text shows zero padding (0x0a gives 0A) and upper case (0xb2 gives B2).
    EXPECT_EQ(BytesToHex(B({0x00, 0x0a, 0xff, 0x3b, 0xb2, 0x11})), "000AFF3BB211");
}

TEST(HexToBytes, TableOfTexts) {
    struct Case {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"", B({})},
        {"00", B({0x00})},
        {"3bB211", B({0x3b, 0xb2, 0x11})},
        {"$3B$B2", B({0x3b, 0xb2})},  // every "$" skipped
        {"3$B", B({0x3b})},           // a "$" inside a pair is skipped too
        {"ABC", B({0xab})},           // final unpaired digit dropped
        {"A", B({})},
        {"$$$", B({})},
    };
    // Each failing row is labelled with its text through the streamed message, so the row can be
    // found without a counter.
    for (const Case& c : cases) {
        EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
    }
}

TEST(HexToBytes, NonHexadecimalPairReachesTheCaller) {
    // In "12 4" the first pair converts and the second pair, " 4", is not hex, so the exception
    // must reach the caller even after part of the text was read, rather than a partial result
    // coming back.
    for (const char* text : {"0G", "G0", "  ", "12 4", "zz"}) {
        EXPECT_THROW(HexToBytes(text), ConvertError) << text;
    }
    // A bad final unpaired digit is dropped, not converted.
    EXPECT_EQ(HexToBytes("12G"), B({0x12}));
}

TEST(HexToBytes, RoundTripsEveryByteValue) {
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // All 256 byte values encode to 512 digits and must decode to the same sequence, which covers
    // bytes that are negative as a signed char.
    EXPECT_EQ(HexToBytes(BytesToHex(all)), all);
}

TEST(SplitFields, TableOfTexts) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V pieces;
    } cases[] = {
        {"", V{}},  // empty text: no piece at all
        {"abc", V{"abc"}},
        {"a\x1F"
         "b",
         V{"a", "b"}},
        {"a\x1F"
         "b\x1F",
         V{"a", "b", ""}},  // trailing separator: empty last piece
        {"\x1F", V{"", ""}},
        {"\x1F\x1F"
         "x",
         V{"", "", "x"}},
        {"a\x1E"
         "b",
         V{"a\x1E"
           "b"}},  // only the given separator splits
    };
    for (const Case& c : cases) {
        // The separator is passed in; the last row shows that a kRecordSeparator byte stays inside
        // a piece when fields are split.
        EXPECT_EQ(SplitFields(kFieldSeparator, c.text), c.pieces) << c.text;
    }
    EXPECT_EQ(SplitFields(kRecordSeparator,
                          "r1\x1E"
                          "r2\x1E"),
              (V{"r1", "r2", ""}));
}

TEST(BytesToInt, BigAndLittleEndian) {
    struct Case {
        Bytes bytes;
        bool reverse;
        uint64_t value;
    } cases[] = {
        {B({}), false, 0},
        {B({0x01, 0x28}), false, 0x0128},
        {B({0x01, 0x28}), true, 0x2801},
        {B({0xff, 0xff, 0xff, 0xff}), false, 0xffffffffULL},
        {B({1, 2, 3, 4, 5, 6, 7, 8}), false, 0x0102030405060708ULL},
        {B({1, 2, 3, 4, 5, 6, 7, 8}), true, 0x0807060504030201ULL},
    };
    for (const Case& c : cases) {
        // BytesToHex labels the row, because raw bytes with control values would print poorly.
        EXPECT_EQ(BytesToInt(c.bytes, c.reverse), c.value) << BytesToHex(c.bytes);
    }
}

TEST(IntToBytes, LowThirtyTwoBitsInEitherOrder) {
    // Only the low 32 bits are written as four bytes, most significant first unless reverse is
    // set.
    EXPECT_EQ(IntToBytes(0x01020304u, false), B({1, 2, 3, 4}));
    EXPECT_EQ(IntToBytes(0x01020304u, true), B({4, 3, 2, 1}));
    // Writing and then reading with the same reverse flag must give the value back.
    EXPECT_EQ(BytesToInt(IntToBytes(0xdeadbeefu, true), true), 0xdeadbeefULL);
}

TEST(Nibbles, HighAndLow) {
    EXPECT_EQ(HiNibble(0xA7), 0x0A);
    EXPECT_EQ(LoNibble(0xA7), 0x07);
    EXPECT_EQ(HiNibble(0x0F), 0);
    EXPECT_EQ(LoNibble(0xF0), 0);
}

TEST(BitPacking, BitIToItemIAndBack) {
    auto bits = ByteToBits(0x05);  // bits 0 and 2
    EXPECT_TRUE(bits[0]);
    EXPECT_FALSE(bits[1]);
    EXPECT_TRUE(bits[2]);
    EXPECT_FALSE(bits[7]);
    for (int v = 0; v < 256; ++v) {
        // Every byte value survives ByteToBits followed by BitsToByte, so bit i maps to item i in
        // both directions.
        EXPECT_EQ(BitsToByte(ByteToBits(static_cast<uint8_t>(v))), v);
    }
}

TEST(TextHelpers, RemoveSpacesAndRightFill) {
    EXPECT_EQ(RemoveSpaces(" A12 345 "), "A12345");
    EXPECT_EQ(RightFill("AB", '\xFF', 4), std::string("AB\xFF\xFF"));
    // RightFill pads up to the width but never truncates a longer text.
    EXPECT_EQ(RightFill("ABCDE", ' ', 3), "ABCDE");  // never shortened
}
