/*
 * Checks the functions behind card creation: serial encoding and decoding, the attempt-counter
 * byte, and how makeCardState lays out the configuration zone, user zones and per-card secrets for
 * each card size. It also checks the CardConfigError thrown for options the card cannot hold.
 */
#include <gtest/gtest.h>

#include "sim/card/CardFactory.h"
#include "support/sim/SimTestHelpers.h"

using namespace varolan;
using namespace varolan::sim;
using namespace varolan::sim::test;

TEST(CardSerial, DecodesLikeTheCardReader) {
    // Decoding accepts a first byte other than the one encodeSerial writes (61 here, 41 in the
    // next test). A first byte with no letter yields a nine-digit serial.
    EXPECT_EQ(decodeSerial(H("61000015CD5B07")), "A123456789");
    EXPECT_EQ(decodeSerial(H("20000015CD5B07")), "123456789");
    EXPECT_EQ(decodeSerial(H("42FFFF01000000")), "B000000001");
}

TEST(CardSerial, EncodesWhatDecodesBack) {
    // Q4294967295 is the largest number tried. A4294967296, one more, is rejected in the next
    // test, so the digits must fit in an unsigned 32-bit value.
    for (const std::string serial : {"A123456789", "Z000000000", "Q4294967295", "123456789"}) {
        EXPECT_EQ(decodeSerial(encodeSerial(serial)), serial) << serial;
    }
    EXPECT_EQ(BytesToHex(encodeSerial("A123456789")), "41000015CD5B07");
}

TEST(CardSerial, RejectsWhatTheCardCannotHold) {
    for (const std::string bad :
         {"", "A12345678", "A123456789012", "AB23456789", "A4294967296", " 12345678x"}) {
        EXPECT_THROW(encodeSerial(bad), CardConfigError) << bad;
    }
}

TEST(CardFactory, CounterBytesForAttempts) {
    // The counter byte has one set bit per attempt, counted from the top: 5 attempts give 11111000
    // = 0xF8. More than 8 cannot fit in a byte, so 9 throws.
    const int attempts[] = {8, 7, 5, 1, 0};
    const uint8_t bytes[] = {0xFF, 0xFE, 0xF8, 0x80, 0x00};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(counterForAttempts(attempts[i]), bytes[i]);
    EXPECT_THROW(counterForAttempts(9), CardConfigError);
}

struct Geometry {
    CardSize size;
    const char* indicator;
    int page;
    const char* header;
};

TEST(CardFactory, GeometryAndEmptyDirectoryPerSize) {
    // The page column is the byte size of each user zone. Zone 0 starts with a four-byte header
    // and everything else in every zone is 0xFF. With blank set, zone 0 has no header either.
    const Geometry table[] = {{CardSize::k2K, "0016", 128, "7F20F300"},
                              {CardSize::k16K, "0128", 1024, "FE40FF00"},
                              {CardSize::k32K, "0256", 2048, "FE80FF00"}};
    for (const Geometry& g : table) {
        CardConfig config;
        config.size = g.size;
        const CardState s = makeCardState(config);
        EXPECT_EQ(BytesToHex(s.config.substr(6, 2)), g.indicator);
        EXPECT_EQ(s.pageSize(), g.page);
        EXPECT_EQ(BytesToHex(s.zones[0].substr(0, 4)), g.header);
        EXPECT_EQ(s.zones[0].substr(4), Bytes(g.page - 4, '\xFF'));
        for (int z = 1; z < kUserZoneCount; ++z)
            EXPECT_EQ(s.zones[z], Bytes(g.page, '\xFF'));
        config.blank = true;
        EXPECT_EQ(makeCardState(config).zones[0], Bytes(g.page, '\xFF'));
    }
}

TEST(CardFactory, IdentityCountersAndSecrets) {
    CardConfig config;
    config.issuerCode = H("0102030405060708090A0B0C0D0E0F10");
    config.manufacturerCode = H("ABCD");
    config.accessCounter = 0xF8;
    config.terminated = true;
    const CardState s = makeCardState(config);
    EXPECT_EQ(BytesToHex(s.config.substr(0x40, 16)), "0102030405060708090A0B0C0D0E0F10");
    EXPECT_EQ(BytesToHex(s.config.substr(0x0C, 2)), "ABCD");
    EXPECT_EQ(s.configByte(0x60), 0xF8);
    EXPECT_EQ(s.configByte(0x50), 0xFF);
    // 0xB4 reads 0xEE in this configuration, where a default card answers 0xFF in the command
    // tests.
    EXPECT_EQ(s.configByte(0xB4), 0xEE);
    EXPECT_EQ(s.readPasswords[0], kDefaultReadPassword);
    // Secrets differ per key set and per card, and follow from seed and serial alone.
    EXPECT_NE(s.keySecrets[0], s.keySecrets[1]);
    CardConfig other = config;
    other.serial = "A123456780";
    EXPECT_NE(makeCardState(other).keySecrets[1], s.keySecrets[1]);
    EXPECT_EQ(makeCardState(config).keySecrets, s.keySecrets);
    EXPECT_EQ(s.keySecrets[1], cipher::keySetSecret(cipher::kDefaultSeed, "A123456789", 1));
}

TEST(CardFactory, RejectsBadOptions) {
    CardConfig config;
    // An issuer code over 16 bytes, a one-byte manufacturer code and a four-byte read password
    // each throw.
    config.issuerCode = Bytes(17, 'x');
    EXPECT_THROW(makeCardState(config), CardConfigError);
    config = CardConfig{};
    config.manufacturerCode = "A";
    EXPECT_THROW(makeCardState(config), CardConfigError);
    config = CardConfig{};
    config.readPassword = "1234";
    EXPECT_THROW(makeCardState(config), CardConfigError);
}
