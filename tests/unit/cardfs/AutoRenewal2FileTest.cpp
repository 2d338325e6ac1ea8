/*
 * Checks that TAutoRenewal2File decodes a 57-byte settings record into fields and that toString
 * encodes those fields back. The record holds a 16-byte secret, a 20-byte key, a flag byte, seven
 * two-byte minute counts starting with Sunday, a two-byte year, a month, a day and two-byte
 * minutes. Two-byte values are stored least significant byte first. Short or empty data reads as
 * zeros past its end, and toString still gives the full 57 bytes.
 */
#include <gtest/gtest.h>

#include "cardfs/TAutoRenewal2File.h"
#include "common/ByteConv.h"

using namespace varolan;

namespace {
Bytes Sample() {
    Bytes data;
    for (int i = 0; i < 16; ++i)
        data.push_back(static_cast<char>(0xA0 + i));  // secret
    for (int i = 0; i < 20; ++i)
        data.push_back(static_cast<char>(0x10 + i));  // hardware key
    data.push_back('\x0D');                           // flags
    // Sunday's 1E05 reads as 0x051E = 1310, and each following pair reads as its low byte: Monday
    // 1, up to Saturday 6.
    data += HexToBytes(
        "1E05"
        "0100"
        "0200"
        "0300"
        "0400"
        "0500"
        "0600");  // weekdays
    // The year E907 reads as 0x07E9 = 2025, and the minutes 3C00 read as 0x003C = 60.
    data += HexToBytes(
        "E907"
        "0C"
        "1F"
        "3C00");  // 2025-12-31 60
    return data;
}
}  // namespace

TEST(AutoRenewal2File, DecodesTheLayout) {
    Bytes data = Sample() + Bytes(5, '\xFF');  // FF fill of the last sector is ignored
    TAutoRenewal2File f(data);
    EXPECT_EQ(f.data, data);
    EXPECT_EQ(f.fileType, -1);
    // The secret is kept as upper-case hexadecimal and the key as lower-case hexadecimal.
    EXPECT_EQ(f.encodedSecretKey, "A0340E142F4991D7C39F7F2044B543E8");
    EXPECT_EQ(f.hardwareKey, "101112131415161718191a1b1c1d1e1f20212223");
    // Flags 0x0D are binary 1101: bits 0, 2 and 3 are set, giving enabled, daily and schedule, and
    // bit 1 is clear, so immediate renewal is off.
    EXPECT_TRUE(f.autoRenewEnabled);
    EXPECT_FALSE(f.renewImmediately);
    EXPECT_TRUE(f.renewDaily);
    EXPECT_TRUE(f.renewSchedule);
    EXPECT_EQ(f.sundayMinutes, 1310);
    EXPECT_EQ(f.mondayMinutes, 1);
    EXPECT_EQ(f.saturdayMinutes, 6);
    EXPECT_EQ(f.year, 2025);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 31);
    EXPECT_EQ(f.minutes, 60);
    EXPECT_EQ(f.toString(), Sample());  // 57 bytes that decode back to the same fields
}

TEST(AutoRenewal2File, NotSetMarkersAndIgnoredHighFlagBits) {
    Bytes data = Sample();
    // Only bits 4 to 7 are set, so every flag reads false.
    data[36] = '\xF0';
    // Bytes 51 to 56 hold the date and minutes; all FF, they read as the largest value each field
    // can take.
    for (size_t i = 51; i < 57; ++i)
        data[i] = '\xFF';
    TAutoRenewal2File f(data);
    EXPECT_FALSE(f.autoRenewEnabled || f.renewImmediately || f.renewDaily || f.renewSchedule);
    EXPECT_EQ(f.year, 65535);
    EXPECT_EQ(f.month, 255);
    EXPECT_EQ(f.day, 255);
    EXPECT_EQ(f.minutes, 65535);
    EXPECT_EQ(static_cast<unsigned char>(f.toString()[36]), 0);  // bits 4-7 written as zero
}

TEST(AutoRenewal2File, ShortFileReadsZerosBeyondItsEnd) {
    Bytes data = Sample().substr(0, 38);  // ends inside sundayMinutes
    data.reserve(38);                     // nothing past the data may be read (ASan checks)
    TAutoRenewal2File f(data);
    EXPECT_TRUE(f.autoRenewEnabled);
    // Byte 37 is the low byte of Sunday's minutes; its missing high byte reads as zero, giving
    // 0x1E.
    EXPECT_EQ(f.sundayMinutes, 0x1E);
    EXPECT_EQ(f.mondayMinutes, 0);
    EXPECT_EQ(f.year, 0);
    EXPECT_EQ(f.minutes, 0);
    TAutoRenewal2File tiny(Bytes("\x01\x02", 2));
    // With only two bytes, the secret's hex holds just those two, and the key, wholly missing, is
    // empty text.
    EXPECT_EQ(tiny.encodedSecretKey, "0102");
    EXPECT_EQ(tiny.hardwareKey, "");
    EXPECT_EQ(tiny.toString().size(), TAutoRenewal2File::kSize);
}

TEST(AutoRenewal2File, EmptyDataDecodesToZerosAndStillEncodes) {
    TAutoRenewal2File f{Bytes()};
    EXPECT_EQ(f.secretKey, Bytes(16, '\0'));
    EXPECT_EQ(f.hardwareKey, std::string(20, '\0'));  // raw zero bytes, not hexadecimal
    EXPECT_EQ(f.encodedSecretKey, "");
    EXPECT_FALSE(f.autoRenewEnabled);
    EXPECT_EQ(f.year, 0);
    Bytes encoded;
    ASSERT_NO_THROW(encoded = f.toString());
    EXPECT_EQ(encoded, Bytes(57, '\0'));
    // Encoded and then decoded again, the 20 zero key bytes come back as 40 hexadecimal zeros.
    EXPECT_EQ(TAutoRenewal2File(encoded).hardwareKey, std::string(40, '0'));
}

// A key set as hex text is parsed into bytes: 20 characters make 10 bytes padded with zeros, and
// 40 characters make all 20.
TEST(AutoRenewal2File, AKeySetAsTextIsWrittenAsBytesWhateverItsLength) {
    struct Case {
        std::string key;
        Bytes bytes;  // the 20 key bytes written
    } cases[] = {
        {"0123456789abcdef0123", HexToBytes("0123456789abcdef0123") + Bytes(10, '\0')},
        {std::string(40, 'a'), Bytes(20, '\xAA')},
        {std::string(20, '\0'), Bytes(20, '\0')},  // the raw key of an empty object
    };
    for (const Case& c : cases) {
        TAutoRenewal2File settings{Bytes()};
        settings.hardwareKey = c.key;
        EXPECT_EQ(settings.toString().substr(16, 20), c.bytes) << c.key.size();
    }
    // Decoded from data, the key is text even when it is 20 characters long.
    TAutoRenewal2File decoded(Bytes(57, '\x01'));
    decoded.hardwareKey = "ffffffffffffffffffff";
    EXPECT_EQ(decoded.toString().substr(16, 20), Bytes(10, '\xFF') + Bytes(10, '\0'));
}
