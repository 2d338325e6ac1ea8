#include <gtest/gtest.h>

#include "support/sim/SimTestHelpers.h"

using namespace varolan;
using namespace varolan::sim;
using namespace varolan::sim::test;

namespace {

class CardCommands : public ::testing::Test {
  protected:
    std::unique_ptr<CardModel> card = CardModel::create(CardConfig{});
    std::string sw(const std::string& apdu) { return SW(card->transmit(H(apdu))); }
};

}  // namespace

TEST_F(CardCommands, AnswerToReset) {
    EXPECT_EQ(BytesToHex(CardModel::atr()), "3BB2110010800001");
}

TEST_F(CardCommands, ConfigurationReads) {
    Bytes r = card->transmit(H("00B6001907"));
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(SW(r), "9000");
    EXPECT_EQ(decodeSerial(Data(r)), "A123456789");
    EXPECT_EQ(BytesToHex(card->transmit(H("00B6000602"))), "01289000");
    EXPECT_EQ(BytesToHex(card->transmit(H("00B6006001"))), "FF9000");
    EXPECT_EQ(BytesToHex(card->transmit(H("00B600B401"))), "FF9000");
    EXPECT_EQ(Data(card->transmit(H("00B6000C02"))), kDefaultManufacturerCode);
    EXPECT_EQ(Data(card->transmit(H("00B6004010"))), kDefaultIssuerCode);
    r = card->transmit(H("00B60000F0"));
    ASSERT_EQ(r.size(), 242u);
    EXPECT_EQ(Data(r), card->readConfig(0, 240));
    // Secrets never show in the configuration zone.
    const CardState s = card->state();
    EXPECT_EQ(r.find(s.readPasswords[0]), Bytes::npos);
    EXPECT_EQ(r.find(s.keySecrets[1].substr(0, 4)), Bytes::npos);
}

struct StatusCase {
    const char* apdu;
    const char* sw;
};

TEST_F(CardCommands, StatusWordsOfMalformedAndForbiddenCommands) {
    const StatusCase table[] = {
        {"00", "6700"},  // too short for a header
        {"00B6", "6700"},
        {"80B6001907", "6E00"},                  // wrong class
        {"00C0000000", "6D00"},                  // unknown instruction
        {"00B60019", "6700"},                    // read without length
        {"00B600190700", "6700"},                // trailing byte
        {"00B6001900", "6700"},                  // zero length
        {"00B600EF02", "6B00"},                  // past the configuration zone
        {"00B6010001", "6B00"},                  // P1 must be 0
        {"00B2000010", "6985"},                  // no zone selected yet
        {"00B40310", "6B00"},                    // zone 16 does not exist
        {"00B4030100", "6700"},                  // Set User Zone has no length byte
        {"00B4020002ABCD", "6985"},              // checksum with no write waiting
        {"00B4020102ABCD", "6B00"},              // checksum P2 must be 0
        {"00B40200021234FF", "6700"},            // wrong checksum length
        {"00B4000001FF", "6982"},                // configuration zone is locked
        {"00B8000000", "6700"},                  // reset form takes no length byte
        {"00B80100", "6700"},                    // reset form only with P1 = P2 = 0
        {"00B80100080000000000000000", "6700"},  // Q and C are 8 bytes each
        {"00B8040010"
         "00000000000000000000000000000000",
         "6B00"},  // key set 4
        {"00B8010110"
         "00000000000000000000000000000000",
         "6B00"},  // P2 must be 0
        {"00B8110010"
         "00000000000000000000000000000000",
         "6985"},                    // stage 2 without stage 1
        {"00BA1000030000", "6700"},  // length byte and data disagree
        {"00BA1000020000", "6700"},  // password is 3 bytes
        {"00BA100103000000", "6B00"},
        {"00BA080003000000", "6B00"},
    };
    for (const StatusCase& c : table) {
        card = CardModel::create(CardConfig{});
        EXPECT_EQ(sw(c.apdu), c.sw) << c.apdu;
    }
}

TEST_F(CardCommands, UserZoneAccessRules) {
    EXPECT_EQ(sw("00B40300"), "9000");
    Bytes r = card->transmit(ReadUserZone(0, 128));
    ASSERT_EQ(r.size(), 130u);
    EXPECT_EQ(BytesToHex(r.substr(0, 4)), "FE40FF00");
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0x3FF, 1))), "9000");  // last byte of the zone
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0x3FF, 2))), "6B00");  // one past it
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 129))), "6700");    // beyond one read
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 0))), "6700");
    EXPECT_EQ(SW(card->transmit(WriteUserZone(0, H("00")))), "6982");  // zone 0 write needs auth
    for (int zone : {1, 7, 15}) {
        EXPECT_EQ(SW(card->transmit(SetUserZone(zone))), "9000");
        EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 16))), "6982") << zone;
        EXPECT_EQ(SW(card->transmit(WriteUserZone(0, H("00")))), "6982") << zone;
    }
    EXPECT_EQ(card->readZone(0, 0, 1), H("FE"));
}

TEST_F(CardCommands, PowerOffAndResetForgetTheSelectedZone) {
    EXPECT_EQ(sw("00B40300"), "9000");
    EXPECT_EQ(card->selectedZone(), 0);
    card->powerOff();
    EXPECT_EQ(card->selectedZone(), -1);
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 4))), "6985");
    EXPECT_EQ(sw("00B40300"), "9000");
    card->reset();
    EXPECT_EQ(SW(card->transmit(ReadUserZone(0, 4))), "6985");
}

TEST_F(CardCommands, PasswordCountsDownLocksAndResets) {
    const std::string right = "00BA100003" + BytesToHex(kDefaultReadPassword);
    EXPECT_EQ(sw("00BA100003000000"), "6900");
    EXPECT_EQ(card->readPasswordCounter(0), 0xEE);
    EXPECT_EQ(BytesToHex(card->transmit(H("00B600B401"))), "EE9000");
    EXPECT_EQ(sw("00BA100003000000"), "6900");
    EXPECT_EQ(card->readPasswordCounter(0), 0xCC);
    EXPECT_EQ(sw(right), "9000");
    EXPECT_EQ(card->readPasswordCounter(0), 0xFF);
    const uint8_t expected[] = {0xEE, 0xCC, 0x88, 0x00};
    for (uint8_t counter : expected) {
        EXPECT_EQ(sw("00BA100003000000"), "6900");
        EXPECT_EQ(card->readPasswordCounter(0), counter);
    }
    EXPECT_EQ(sw(right), "6983");  // locked: even the right password is refused
    EXPECT_EQ(card->readPasswordCounter(0), 0x00);
    // Password sets are independent: the write password of set 0 is untouched.
    EXPECT_EQ(BytesToHex(card->transmit(H("00B600B001"))), "FF9000");
}

TEST_F(CardCommands, CommandCountAndHook) {
    uint64_t seen = 0;
    Bytes lastResponse;
    card->setCommandHook([&](uint64_t count, const Bytes&, const Bytes& response) {
        seen = count;
        lastResponse = response;
        // The hook runs outside the card's lock, so it may use the card.
        EXPECT_EQ(card->commandCount(), count);
    });
    card->transmit(H("00B6001907"));
    card->transmit(H("00C0000000"));
    EXPECT_EQ(card->commandCount(), 2u);
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(SW(lastResponse), "6D00");
    card->setCommandHook(nullptr);
    card->transmit(H("00B6001907"));
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(card->commandCount(), 3u);
}
