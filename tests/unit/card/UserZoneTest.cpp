// Zone selection, encrypted reads and writes, the card dump and the directory load.

#include <PCSC/winscard.h>

#include <algorithm>
#include <functional>

#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "sim/card/CardState.h"
#include "support/RandomBytes.h"
#include "support/card/CardFixture.h"

using namespace varolan;
using namespace varolan::test;

// Two selections of the same zone must cost one card command and one service request, and the
// scripted reply, which has text after the OK word, still counts as success.
TEST_F(CardTest, SetUserZoneIsCachedAndAcceptsALongerOkReply) {
    InsertCard();
    sim->State().ScriptReply("/sc/setuserzone", "SetUserZoneOK and more");
    EXPECT_TRUE(card->setUserZone(2, sid));
    EXPECT_TRUE(card->setUserZone(2, sid));
    // Only one selection command is sent for the two calls: the second call returns without
    // touching the card or the service.
    EXPECT_EQ(Apdus(), std::vector<Bytes>{Hex("00 B4 03 02")});
    ASSERT_EQ(Paths(), std::vector<std::string>{"/sc/setuserzone"});
    // The request body carries only the zone number; the session id is not part of it.
    EXPECT_EQ(Requests()[0].body, "UserZone=2");
    EXPECT_EQ(Field(Requests()[0], "SID"), sid);

    // Any reply other than the OK form is a refusal; zone 3 differs from the zone selected before,
    // so this call does reach the service.
    sim->State().ScriptReply("/sc/setuserzone", "Nope");
    EXPECT_FALSE(card->setUserZone(3, sid));
    EXPECT_EQ(card->selectedUserZone.load(), -1) << "a failed selection selects again next time";
    // The service's reply text is quoted in the single error message.
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Server returned: Nope for set user zone."});
}

// Zones 16 and 200 lie outside 0..15, so every case fails on the zone itself, with one error and
// no popup, even behind the reader whose name holds scr.
TEST_F(CardTest, SetUserZoneCardErrorWarnsAboutIncompatibleReaders) {
    InsertCard();
    struct Case {
        const char* reader;
        int zone;
        bool popup;
    } cases[] = {{"Generic Reader 0", 16, false},  // zone outside 0..15
                 {"Generic Reader 0", 200, false},
                 {"ACME scr3500", 16, false}};
    for (const Case& c : cases) {
        App().connectedReader.set(c.reader);
        EXPECT_FALSE(card->setUserZone(c.zone, sid));
        auto errors = Errors(DrainMessages());
        // One message when popup is false; a popup would come as a second message.
        EXPECT_EQ(errors.size(), c.popup ? 2u : 1u) << c.reader;
    }
    // A card that refuses a valid zone behind a reader without "SCR" in its name.
    auto scripted = InsertScriptedCard();
    // The scripted card refuses the next command with this status word.
    scripted->QueueAnswer(Hex("6B 00"));
    App().connectedReader.set("Generic Reader 0");
    // Zone 4 is valid, so the failure comes from the card's answer, not from the zone check.
    EXPECT_FALSE(card->setUserZone(4, sid));
    // Two errors follow: the card error, then the reader warning, which names the reader and ends
    // in the |popup marker.
    EXPECT_EQ(Errors(DrainMessages()),
              (std::vector<std::string>{
                  "Failed to set user zone: 4. Card error.",
                  "Failed to set user zone. The selected smartcard reader \"Generic Reader 0\" "
                  "is not compatible.\r\nUse a Varolan supplied smartcard reader.|popup"}));
    // None of these failed selections sent a request to the service.
    EXPECT_TRUE(Requests().empty());
}

// The reader warning comes only when the card actually answered with a refusal; a failed transmit
// or a pulled card each still give the card error, but never the popup.
TEST_F(CardTest, OnlyACardThatAnsweredIsTakenAsARefusalOfTheReader) {
    const std::string popup =
        "Failed to set user zone. The selected smartcard reader \"Generic Reader 0\" is not "
        "compatible.\r\nUse a Varolan supplied smartcard reader.|popup";
    struct Case {
        const char* name;
        std::function<void(ScriptedCard&)> arrange;
        bool popup;
    };
    const std::vector<Case> cases{
        {"the card refuses", [](ScriptedCard& c) { c.QueueAnswer(Hex("6A 82")); }, true},
        {"the card answers nothing",
         [this](ScriptedCard&) { api.FailTransmit(SCARD_E_NOT_TRANSACTED); }, false},
        {"the card was pulled before the reader said so",
         [this](ScriptedCard&) { api.FailTransmit(SCARD_W_REMOVED_CARD); }, false},
        {"another card is in the reader now",
         [this](ScriptedCard&) {
             // Another card takes the reader and a new connection is made; that card answers with
             // a refusal, but it is not the card the card object belongs to, so no popup is
             // expected.
             api.Pull(kReader);
             auto other = std::make_shared<ScriptedCard>(sim::CardModel::atr());
             other->QueueAnswer(Hex("6A 82"));
             api.Insert(kReader, other);
             ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh scripted card and the same reader name, so only the arrangement
        // differs between cases.
        auto scripted = InsertScriptedCard();
        App().connectedReader.set("Generic Reader 0");
        c.arrange(*scripted);
        EXPECT_FALSE(card->setUserZone(4, sid));
        const auto errors = Errors(DrainMessages());
        ASSERT_FALSE(errors.empty());
        // The card error appears in every case.
        EXPECT_NE(
            std::find(errors.begin(), errors.end(), "Failed to set user zone: 4. Card error."),
            errors.end());
        // The popup appears exactly when the case says it should.
        EXPECT_EQ(std::find(errors.begin(), errors.end(), popup) != errors.end(), c.popup);
        // The card is pulled so that the next case's insertion starts from an empty reader.
        api.Pull(kReader);
    }
}

TEST_F(CardTest, ReadCommandBytesByCardSize) {
    InsertCard(sim::CardSize::k16K);
    EXPECT_EQ(card->readUserZone(0, 255, sid), model().readZone(0, 0, 255));
    // Trace for 255 bytes: a two-byte read before the selection, the selection of zone 0, then
    // Read User Zone for 0x80 = 128 bytes at address 00 00 and 0x7F = 127 bytes at 00 80, so 128 +
    // 127 = 255.
    EXPECT_EQ(Apdus(), (std::vector<Bytes>{Hex("00 B6 00 06 02"), Hex("00 B4 03 00"),
                                           Hex("00 B2 00 00 80"), Hex("00 B2 00 80 7F")}));
    EXPECT_EQ(Paths(), std::vector<std::string>{"/sc/setuserzone"}) << "zone 0 reads in clear";

    // On a 2K card a 128-byte read fits in one Read User Zone command of 0x80 bytes.
    InsertCard(sim::CardSize::k2K);
    EXPECT_EQ(card->readUserZone(0, 128, sid).size(), 128u);
    EXPECT_EQ(Apdus().back(), Hex("00 B2 00 00 80"));
    EXPECT_EQ(CountApdus(0xB2), 1);
}

// A sector read turns the sector number into a byte address. On a 16K card, sector 5 is 5 * 64 =
// 320 = 0x0140, sent as high byte 01 and low byte 40. The decryption request gives the same
// address as UpperAddress 1 and LowerAddress 64, since 1 * 256 + 64 = 320.
TEST_F(CardTest, SectorReadsAddressTheSectorAndDecryptWithItsAddress) {
    InsertCard(sim::CardSize::k16K);
    model().writeZone(2, 5 * 64, Hex("A5"));
    // With the last argument true, the read returns only the one byte written, and the command
    // asks for one byte.
    EXPECT_EQ(card->readUserZone(2, 5, sid, true), Hex("A5"));
    EXPECT_EQ(Apdus().back(), Hex("00 B2 01 40 01"));
    const auto decrypt = sim->State().RequestsTo("/sc/decryptstring");
    ASSERT_EQ(decrypt.size(), 1u);
    EXPECT_EQ(decrypt[0].body.substr(0, decrypt[0].body.find("&Data=")),
              "LowerAddress=64&UpperAddress=1&BigPage=True");

    // On a 32K card sectors are 128 bytes: sector 15 is 15 * 128 = 1920 = 0x0780, read whole with
    // length 0x80 and decrypted with UpperAddress 7 and LowerAddress 128.
    InsertCard(sim::CardSize::k32K);
    const Bytes sector = RandomBytes(128, 15);
    model().writeZone(7, 15 * 128, sector);
    EXPECT_EQ(card->readUserZone(7, 15, sid, false), sector);
    EXPECT_EQ(Apdus().back(), Hex("00 B2 07 80 80"));
    const auto last = sim->State().RequestsTo("/sc/decryptstring").back();
    EXPECT_EQ(Field(last, "LowerAddress"), "128");
    EXPECT_EQ(Field(last, "UpperAddress"), "7");
    EXPECT_EQ(Field(last, "BigPage"), "True");

    InsertCard(sim::CardSize::k2K);
    model().writeZone(1, 0, Hex("0102"));
    EXPECT_EQ(card->readUserZone(1, 0, sid, false).substr(0, 2), Hex("0102"));
    // A 2K card reports BigPage False to the decryption service, where both larger cards report
    // True.
    EXPECT_EQ(Field(sim->State().RequestsTo("/sc/decryptstring").back(), "BigPage"), "False");
}

TEST_F(CardTest, WholeZoneWriteAndReadBackWithEncryption) {
    InsertCard(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    const Bytes data = RandomBytes(1024, 1);
    Mark();
    // 1024 bytes at 16 per write gives 64 Write User Zone commands, each followed by its checksum
    // command, all from a single encryption request.
    ASSERT_TRUE(card->writeUserZone(1, data, sid, false));
    EXPECT_EQ(model().readZone(1, 0, 1024), data) << "the card holds the plain data";
    const int writeApdus = static_cast<int>(Apdus().size());
    const int writeRequests = static_cast<int>(Requests().size());
    EXPECT_EQ(CountApdus(0xB0), 64) << "16 bytes per Write User Zone";
    EXPECT_EQ(CountApdus(0xB4), 64 + 1) << "a checksum per write, one selection";
    EXPECT_EQ(sim->State().RequestsTo("/sc/encryptstring").size(), 1u);
    const auto enc = sim->State().RequestsTo("/sc/encryptstring")[0];
    // A whole-zone write asks for no anti-tearing and starts at page address 0.
    EXPECT_EQ(enc.body.substr(0, enc.body.find("&Data=")), "AntiTearing=False");
    EXPECT_EQ(enc.body.substr(enc.body.find("&BigPage")),
              "&BigPage=True&NeedChkSum=True&PageAddress=0");

    Mark();
    EXPECT_EQ(card->readUserZone(1, 1024, sid), data);
    EXPECT_EQ(CountApdus(0xB2), 8) << "128 bytes per Read User Zone";
    // Eight reads and eight requests make up the whole read back; any authentication or selection
    // would add commands.
    EXPECT_EQ(Apdus().size(), 8u) << "same zone: no authentication, no selection";
    EXPECT_EQ(Requests().size(), 8u) << "one decryption per chunk";
    // The write's command and request counts go into the test report as properties.
    RecordProperty("write_apdus", writeApdus);
    RecordProperty("write_requests", writeRequests);
}

// A 20-byte write at offset 8 splits on 16-byte boundaries: 8 bytes fill offsets 8..15, then 12
// bytes (0x0C) start at 16 (0x10), and each record is followed by its checksum command.
TEST_F(CardTest, WriteRecordsGoInReplyOrderWithTheirChecksums) {
    InsertCard(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    Mark();
    const Bytes data = RandomBytes(20, 2);
    // The last argument true turns on anti-tearing in the encryption request.
    ASSERT_TRUE(card->writeUserZoneBytes(3, 8, data, sid, true));
    EXPECT_EQ(model().readZone(3, 8, 20), data);
    std::vector<Bytes> writes;
    for (const Bytes& apdu : Apdus()) {
        // The command byte is compared as unsigned because char may be signed; only the five
        // header bytes are kept, so the encrypted payload stays out of the comparison.
        if (static_cast<uint8_t>(apdu[1]) == 0xB0 || static_cast<uint8_t>(apdu[1]) == 0xB4)
            writes.push_back(apdu.substr(0, 5));
    }
    // The simulated card answers an encrypted write 62 00: the checksum follows each one.
    EXPECT_EQ(writes,
              (std::vector<Bytes>{Hex("00 B4 03 03"), Hex("00 B0 00 08 08"), Hex("00 B4 02 00 02"),
                                  Hex("00 B0 00 10 0C"), Hex("00 B4 02 00 02")}));
    EXPECT_EQ(Field(sim->State().RequestsTo("/sc/encryptstring")[0], "AntiTearing"), "True");
    // The encryption request carries the starting offset 8 as its page address.
    EXPECT_EQ(Field(sim->State().RequestsTo("/sc/encryptstring")[0], "PageAddress"), "8");
}

// Each rejected write must leave zoneLock free and the card and service usable; the last four
// cases script encryption replies whose fields or checksum are wrong.
TEST_F(CardTest, WriteChecksAndServerFailuresReleaseTheLock) {
    InsertCard(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    // The field separator builds the scripted encryption replies below.
    const std::string rs(1, kRecordSeparator), fs(1, kFieldSeparator);
    struct Case {
        int zone, sector;
        Bytes data;
        std::string reply;  // scripted encryption reply, "" for none
        std::string error;
    } cases[] = {
        {16, 0, "x", "",
         "Failed to write user zone: 16:0. Invalid zone sent to write user zone function."},
        {1, 16, "x", "",
         "Failed to write user zone: 1:16. Invalid sector sent to write user zone function."},
        {1, 0, "", "",
         "Failed to write user zone: 1:0. Missing file data sent to write user zone function."},
        {1, -1, "x", "",
         "Failed to write user zone: 1:-1. Invalid sector sent to write user zone function."},
        {-1, 0, "x", "",
         "Failed to write user zone: -1:0. Invalid zone sent to write user zone function."},
        {1, 0, "x", "0000" + fs + "41",
         "Failed to write user zone: 1:0. Invalid card encryption response from server."},
        {1, 0, "x", "0000" + fs + "41" + fs + "ZZ",
         "Failed to write user zone: 1:0. Invalid card encryption response from server."},
        {1, 0, "x", "0000" + fs + "41" + fs + "010203",
         "Failed to write user zone: 1:0. Invalid card check sum."},
        {1, 0, "x", "0000" + fs + "41" + fs + "0102",
         "Failed to write user zone: 1:0. Failed checksum."},
    };
    for (const Case& c : cases) {
        if (!c.reply.empty())
            sim->State().ScriptReply("/sc/encryptstring", c.reply);
        // Earlier messages are cleared, so each case sees only its own error.
        DrainMessages();
        EXPECT_FALSE(card->writeUserZone(c.zone, c.sector, c.data, sid, false)) << c.error;
        EXPECT_EQ(Errors(DrainMessages()), std::vector<std::string>{c.error});
        // A separate thread tries the lock, so success means no thread, the test thread included,
        // still holds zoneLock after the failed write.
        std::thread([] {
            ASSERT_TRUE(App().zoneLock.try_lock());
            App().zoneLock.unlock();
        }).join();
    }
    // The card and the service are back in step after those failures: a real write works.
    EXPECT_TRUE(card->writeUserZone(1, 2, Bytes(63, 'q'), sid, false));
    // The read covers the whole 64-byte sector 2: the 63 written bytes, plus one byte the write
    // did not touch, which reads as FF.
    EXPECT_EQ(card->readUserZone(1, 2, sid, false), Bytes(63, 'q') + Bytes(1, '\xFF'));

    DrainMessages();
    // Offset 1024 lies past the end of a 1024-byte zone, and zone 16 lies outside the valid zones;
    // each fails with its own message.
    EXPECT_FALSE(card->writeUserZoneBytes(0, 1024, "x", sid, false));
    EXPECT_FALSE(card->writeUserZoneBytes(16, 0, "x", sid, false));
    EXPECT_EQ(Errors(DrainMessages()),
              (std::vector<std::string>{
                  "Failed to write user zone bytes: 0 Addr: 1024. Invalid address sent to write "
                  "user zone bytes function.",
                  "Failed to write user zone bytes: 16 Addr: 0. Invalid zone sent to write user "
                  "zone byes function."}));
}

// A failed decryption of any chunk fails the whole read; the 256-byte zone needs two chunks of
// 128, and only the second reply is empty.
TEST_F(CardTest, EmptyDecryptionReplyFailsBothReadForms) {
    InsertCard(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    ASSERT_TRUE(card->writeUserZone(1, RandomBytes(256, 3), sid, false));
    // The second chunk's decryption comes back empty.
    sim->State().ScriptReply("/sc/decryptstring", BytesToHex(Bytes(128, 'x')));
    // Scripted replies are used in order: the first chunk decrypts to 128 bytes, the second gets
    // nothing.
    sim->State().ScriptReply("/sc/decryptstring", "");
    DrainMessages();
    EXPECT_EQ(card->readUserZone(1, 256, sid), "") << "never a shifted partial read";
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Failed to read card user zone: 1. Server error."});
    sim->State().ScriptReply("/sc/decryptstring", "");
    // The sector form fails the same way on an empty reply, with a message naming both zone and
    // sector.
    EXPECT_EQ(card->readUserZone(1, 1, sid, false), "");
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{"Failed to read zone: 1:1. Server error."});
    sim->State().ScriptReply("/sc/decryptstring", "0102");  // a reply of the wrong length
    // Two decoded bytes for a 16-byte read count as an invalid response, not as a short read.
    EXPECT_EQ(card->readUserZone(1, 16, sid), "");
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{
                  "Failed to read card user zone: 1. Invalid decryption response from server."});
    // Authenticated again after the failures, the data reads right.
    EXPECT_EQ(card->readUserZone(1, 256, sid), RandomBytes(256, 3));
}

// The dump needs no directory load, but its directory part stays empty until the page size is
// known; after readFAT it holds all 1024 bytes of zone 0.
TEST_F(CardTest, CardDumpAndDirectoryLoad) {
    InsertCard(sim::CardSize::k16K);
    auto dump = card->getCardDump(sid);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->config.size(), 242u);
    EXPECT_TRUE(dump->fat.empty()) << "the page size is not known yet";

    ASSERT_TRUE(card->readFAT(false, sid));
    std::shared_ptr<TFat> fat = card->cardFat().get();
    ASSERT_TRUE(fat);
    EXPECT_EQ(fat->endOfDirectoryZoneOffset, 254);
    EXPECT_EQ(fat->bytesPerSector, 64);
    EXPECT_EQ(fat->maxZones, 15);
    EXPECT_EQ(fat->sectorsPerZone, 16);
    EXPECT_EQ(fat->entries.size(), 125u);
    // lastFAT keeps the 255 raw bytes of zone 0 that readFAT read, and the fields above are taken
    // from them.
    EXPECT_EQ(fat->lastFAT, model().readZone(0, 0, 255));
    Mark();
    // A second load returns false and sends no command, since the directory is already loaded for
    // this card.
    EXPECT_FALSE(card->readFAT(false, sid)) << "loaded once per card";
    EXPECT_TRUE(Apdus().empty());

    dump = card->getCardDump(sid);
    // Only the first 240 of the 242 configuration bytes are compared with the model.
    EXPECT_EQ(dump->config.substr(0, 240), model().readConfig(0, 240));
    EXPECT_EQ(dump->fat, model().readZone(0, 0, 1024));
}

// A header with a zone count of 0 is rejected, but the directory is still stored with no entries,
// so it is not read again; a failed transmit, in contrast, leaves no directory at all.
TEST_F(CardTest, InvalidDirectoryStaysLoadedWithoutEntries) {
    InsertCard(sim::CardSize::k16K);
    model().writeZone(0, 0, Hex("FE 40 0F 00"));
    EXPECT_FALSE(card->readFAT(false, sid));
    EXPECT_EQ(Errors(DrainMessages()),
              std::vector<std::string>{
                  "Failed to read card file directory. Invalid zone count entry: 0"});
    ASSERT_TRUE(card->cardFat().get());
    EXPECT_TRUE(card->cardFat().get()->entries.empty());
    Mark();
    // No command is sent on the second call: the empty directory counts as loaded.
    EXPECT_FALSE(card->readFAT(false, sid));
    EXPECT_TRUE(Apdus().empty());

    InsertCard(sim::CardSize::k16K);
    // The page size is read before the transmit failure is set, so the failure falls on the
    // directory header read.
    ASSERT_EQ(card->getCardPageSize(), 1024);
    api.FailTransmit(SCARD_E_NOT_TRANSACTED);
    EXPECT_FALSE(card->readFAT(false, sid));
    // With no header bytes, no directory object is stored.
    EXPECT_FALSE(card->cardFat().get());
    const auto errors = Errors(DrainMessages());
    EXPECT_EQ(errors.back(),
              "Failed to read card file directory. Empty bytes returned for card file directory "
              "header.");
}
