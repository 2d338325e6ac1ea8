// After a failed step under encryption the card and the service may no longer be in step: the
// card's cipher is reset and the authentication forgotten, so what is read next is right.
#include <functional>

#include "common/ByteConv.h"
#include "sim/card/ServiceCipher.h"
#include "support/card/CardFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// The separators are one-character strings so that scripted replies can be built by concatenation.
const std::string kRS(1, kRecordSeparator), kFS(1, kFieldSeparator);

// The challenges the service computes now, moving its cipher as the real request would.
sim::ServiceCipher::Challenges RealChallenges(sim::ServiceState& service, sim::CardModel& card) {
    // The call asks the service's cipher for key index 1 with the eight config bytes at 0x60 (the
    // counter and Ci). This advances the service's cipher just as the real request would, so the
    // scripted reply keeps the service in step unless a case alters it.
    return service.CardSide().CipherFor(card.serial())->fullAuth(1, card.readConfig(0x60, 8));
}

}  // namespace

TEST_F(CardTest, AfterAFailedCipherStepTheDumpAndTheNextReadAreRight) {
    // Sixteen known bytes followed by 48 'd' bytes make 64 bytes, the length each read asks for.
    const Bytes data = Hex("00112233445566778899AABBCCDDEEFF") + Bytes(48, 'd');
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string error;
    } cases[] = {
        {"empty decryption reply",
         [&] {
             sim->State().ScriptReply("/sc/decryptstring", "");
             EXPECT_EQ(card->readUserZone(2, 64, sid), "");
         },
         "Failed to read card user zone: 2. Server error."},
        {"write refused by the card",
         [&] {
             sim->State().ScriptReply("/sc/encryptstring",
                                      "FFF0" + kFS + BytesToHex(Bytes(16, 'x')) + kFS + "0102");
             EXPECT_FALSE(card->writeUserZone(2, data, sid, false));
         },
         "Failed to write user zone: 2:0. Failed checksum. Card error."},
        {"bad second encryption record",
         [&] {
             // The second record's data field is too short, so the write stops before any record
             // reaches the card.
             sim->State().ScriptReply("/sc/encryptstring", "0000" + kFS +
                                                               BytesToHex(Bytes(16, 'x')) + kFS +
                                                               "0102" + kRS + "0010" + kFS + "AB");
             EXPECT_FALSE(card->writeUserZone(2, data, sid, false));
             EXPECT_EQ(CountApdus(0xB0), 0) << "no record is written";
         },
         "Failed to write user zone: 2:0. Invalid card encryption response from server."},
        {"second authentication stage refused",
         [&] {
             auto c = RealChallenges(sim->State(), model());
             // Flipping bits in the first byte of C2 lets the first stage pass while the card
             // refuses the second.
             c.c2[0] = static_cast<char>(c.c2[0] ^ 0x5A);
             sim->State().ScriptReply("/sc/fullauth", BytesToHex(c.q1) + kFS + BytesToHex(c.c1) +
                                                          kRS + BytesToHex(c.q2) + kFS +
                                                          BytesToHex(c.c2));
             EXPECT_EQ(card->readUserZone(3, 16, sid), "");
         },
         "Card authentication failed second stage."},
        {"short second authentication record",
         [&] {
             const auto c = RealChallenges(sim->State(), model());
             sim->State().ScriptReply("/sc/fullauth", BytesToHex(c.q1) + kFS + BytesToHex(c.c1) +
                                                          kRS + BytesToHex(c.q2));
             EXPECT_EQ(card->readUserZone(3, 16, sid), "");
         },
         "Server returned invalid field for card authentication action."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 16K card has 1024-byte pages, the length of zone 0 that the dump's directory is
        // compared with.
        InsertCard(sim::CardSize::k16K);
        ASSERT_EQ(card->getCardPageSize(), 1024);
        ASSERT_TRUE(card->readFAT(false, sid));
        // A successful encrypted write first leaves zone 2 authenticated for writing, so each
        // failure starts from a live cipher.
        ASSERT_TRUE(card->writeUserZone(2, data, sid, false));
        ASSERT_EQ(card->authenticatedMode.load(), TAccessMode::amWrite);
        Mark();
        c.fail();
        const auto errors = Errors(DrainMessages());
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), c.error);
        // After every failure the mode is forgotten and the card's cipher is off, whichever step
        // failed.
        EXPECT_EQ(card->authenticatedMode.load(), TAccessMode::amNull);
        EXPECT_FALSE(model().encryptionOn()) << "the card's cipher was reset";

        // The directory zone reads in clear and comes out as the card holds it.
        const auto dump = card->getCardDump(sid);
        EXPECT_EQ(dump->fat, model().readZone(0, 0, 1024));
        // The next access authenticates afresh and reads what the card holds.
        EXPECT_EQ(model().readZone(2, 0, 64), data);
        EXPECT_EQ(card->readUserZone(2, 64, sid), data);
        EXPECT_TRUE(Errors(DrainMessages()).empty());
    }
}

TEST_F(CardTest, CardRemovedBeforeTheExchangeSendsNoStage) {
    InsertCard();
    App().TakeInsertedCard();
    EXPECT_FALSE(card->fullAuth(3, TAccessMode::amRead, "", sid, false));
    EXPECT_EQ(Errors(DrainMessages()), std::vector<std::string>{"Card removed."});
    EXPECT_EQ(CountApdus(0xB8), 0);
    EXPECT_EQ(Paths(), std::vector<std::string>{"/sc/keyindex"});
    EXPECT_EQ(card->authenticatedZone.load(), -1);
}
