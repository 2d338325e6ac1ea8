// Reading, writing, clearing and deleting card files, and the auto-renewal settings file.
#include <algorithm>
#include <functional>

#include "cardfs/FileTypes.h"
#include "cardfs/TAutoRenewal2File.h"
#include "cardfs/TCardFile.h"
#include "common/ByteConv.h"
#include "support/cardfs/CardFsFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {
// Copies an entry's sector list into (zone, sector) pairs in list order, so a test can compare
// chains directly.
std::vector<std::pair<int, int>> Sectors(const TFatEntry& e) {
    std::vector<std::pair<int, int>> out;
    for (const auto& item : e.sectorList.items())
        out.push_back({item.zone, item.sector});
    return out;
}
// The zone-0 data of each "/sc/encryptstring" request, "D" for a directory write and "S" for
// a sector write, told apart by the zone selected before it (zoneAtStart: selected at the start).
std::string WriteKinds(const std::vector<sim::RequestRecord>& requests, int zoneAtStart) {
    std::string out;
    std::string zone = std::to_string(zoneAtStart);
    for (const auto& r : requests) {
        if (r.path == "/sc/setuserzone")
            zone = r.param("UserZone").value_or("?");
        if (r.path == "/sc/encryptstring")
            out += zone == "0" ? "D" : "S";
    }
    return out;
}
}  // namespace

TEST_F(CardFsTest, GetCryptoFileFollowsTheChainAndRefusesBadOnes) {
    InsertPullable(sim::CardSize::k16K);
    PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 5}, {4, 15}});
    // Entry 0 chains (0,5) to (4,15), and entry 1 is empty at (15,15). Entry 2's link F3 points
    // into zone 15, and entry 3's third sector links to 0x21, its second sector (2,1).
    SetEntry(image(), 1, 0x42, 15, 15);  // a type without sectors
    PutFile(image(), 2, 0x43, RandomBytes(10, 3), {{1, 0}});
    SetLink(image(), 1, 0, 0xF3);
    PutFile(image(), 3, 0x44, RandomBytes(100, 4), {{2, 0}, {2, 1}, {2, 2}});
    SetLink(image(), 2, 2, 0x21);  // the third sector links back to the second

    auto file = card->getCryptoFile(0x41, nullptr, sid, false);
    ASSERT_TRUE(file);
    // 100 bytes take two 63-byte payloads, since a 64-byte 16K sector loses one byte to the link.
    // The 26 bytes after the data come back as FF fill.
    EXPECT_EQ(file->data, Filled(RandomBytes(100, 1), 63));
    EXPECT_EQ(file->fileType, 0x41);
    EXPECT_EQ(Sectors(*fat()->entries[0]), (std::vector<std::pair<int, int>>{{0, 5}, {4, 15}}));

    Mark();
    // With an entry given and mapOnly set, the chain is walked by link bytes alone and no data
    // comes back.
    auto mapped = card->getCryptoFile(255, fat()->entries[0].get(), sid, true);
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(mapped->data.empty());
    // The APDU's address bytes 03 C0 are 15 × 64 = 960, the start of sector 15, and it reads one
    // byte.
    EXPECT_EQ(Apdus().back(), Hex("00 B2 03 C0 01")) << "only the link byte of sector 15";

    // Zone 15 sector 15 as the first sector marks a file without sectors. It reads as empty data
    // and an empty sector list, not as an error.
    auto empty = card->getCryptoFile(0x42, nullptr, sid, false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(fat()->entries[1]->sectorList.count(), 0u);

    // Drains the messages logged so far, so each case below sees only its own.
    Messages();
    struct Case {
        int type;
        TFatEntry* entry;
        std::string message;
    } cases[] = {
        {0x43, nullptr, "E:Failed to read card file. Invalid zone."},
        {0x44, nullptr, "E:Get file aborted. Card file looped."},
        {0x50, nullptr, "S:Get file aborted. File not found."},
        {0x41, fat()->entries[4].get(), "S:Get file aborted. Attempted to read empty file."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(card->getCryptoFile(c.type, c.entry, sid, false)) << c.message;
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    }
    // Finding the loop also flags entry 3 as cross-linked.
    EXPECT_TRUE(fat()->entries[3]->crossLinked);

    // On a 2K card (4 sectors per zone) a link byte 04 names a sector that does not exist.
    InsertPullable(sim::CardSize::k2K);
    PutFile(image(), 0, 0x41, RandomBytes(10, 1), {{0, 0}});
    // A 2K zone has sectors 0..3, so the low nibble 4 of link byte 04 is out of range.
    SetLink(image(), 0, 0, 0x04);
    EXPECT_FALSE(card->getCryptoFile(0x41, nullptr, sid, false));
    EXPECT_EQ(Errors(Messages()).back(), "Failed to read card file. Invalid sector.");
}

TEST_F(CardFsTest, SixtyThreeBytesFillOneSectorSixtyFourTakeTwo) {
    InsertPullable(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    // A 16K sector holds 1 link byte and 63 data bytes, so 63 bytes fit one sector and 64 need
    // two.
    ASSERT_TRUE(card->putCryptoFile(0x41, -2, RandomBytes(63, 1), sid, true));
    ASSERT_TRUE(card->putCryptoFile(0x42, -2, RandomBytes(64, 2), sid, true));
    auto entries = ReadEntries(image());
    ASSERT_EQ(entries.size(), 2u);
    // Card user zone 1 holds file zone 0. Sector 0 starts with link FF, the end of the chain.
    EXPECT_EQ(image().readZone(1, 0, 64), "\xFF" + RandomBytes(63, 1));
    EXPECT_EQ(entries[1].zone * 16 + entries[1].sector, 0x01);
    // The second file starts at (0,1), offset 64, and links to 02. Sector (0,2) at offset 128
    // holds its 64th byte and FF fill.
    EXPECT_EQ(image().readZone(1, 64, 1), Hex("02"));
    EXPECT_EQ(image().readZone(1, 128, 64),
              "\xFF" + RandomBytes(64, 2).substr(63) + Bytes(62, '\xFF'));
    // L = 8 covers two entries, 00 41 and 01 42.
    EXPECT_EQ(image().readZone(0, 0, 8), Hex("FE 40 FF 08 00 41 01 42"));
}

TEST_F(CardFsTest, WritingTheSameDataTwiceReadsButWritesNothing) {
    InsertPullable(sim::CardSize::k16K);
    const Bytes data = RandomBytes(100, 7);
    // Index -1 with no 0x41 file yet creates a new entry, and the second call below returns that
    // same entry.
    TFatEntry* first = card->putCryptoFile(0x41, -1, data, sid, true);
    ASSERT_TRUE(first);
    Mark();
    EXPECT_EQ(card->putCryptoFile(0x41, -1, data, sid, true), first);
    // A rewrite of identical bytes stops after comparing, with no write APDU and no encrypt
    // request.
    EXPECT_EQ(CountApdus(0xB0), 0);
    EXPECT_EQ(CountApdus(0xB2), 2) << "the file is read back to compare";
    for (const auto& path : Paths())
        EXPECT_NE(path, "/sc/encryptstring");
    auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "S:Skipped file write. Already written. No change."),
              messages.end());
    // The same bytes under another type are a change.
    Mark();
    // Index 0 puts the data in entry 0 under type 0x42. The type change alone causes writes.
    EXPECT_TRUE(card->putCryptoFile(0x42, 0, data, sid, true));
    EXPECT_GT(CountApdus(0xB0), 0);
    EXPECT_EQ(ReadEntries(image())[0].fileType, 0x42);
}

TEST_F(CardFsTest, RewriteKeepsTheChainWhenTheSectorCountStaysAndMovesOtherwise) {
    InsertPullable(sim::CardSize::k16K);
    // On an empty 16K card, 100 bytes take (0,0) and (0,1).
    TFatEntry* entry = card->putCryptoFile(0x41, -2, RandomBytes(100, 1), sid, true);
    ASSERT_TRUE(entry);
    const auto firstChain = Sectors(*entry);
    EXPECT_EQ(firstChain, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));

    int zoneAtMark = card->selectedUserZone.load();
    Mark();
    // 120 bytes still fit two 63-byte payloads, so the chain is reused in place.
    ASSERT_EQ(card->putCryptoFile(0x41, -1, RandomBytes(120, 2), sid, true), entry);
    EXPECT_EQ(Sectors(*entry), firstChain);
    EXPECT_EQ(WriteKinds(Requests(), zoneAtMark), "DSSD")
        << "cleared on the card first, typed last";
    EXPECT_EQ(ReadAllFiles(image()).at(0).second, Filled(RandomBytes(120, 2), 63));

    // Three sectors: fresh ones, the old two still counted as used while they are written.
    zoneAtMark = card->selectedUserZone.load();
    Mark();
    // 130 bytes need three sectors. The old two stay Used while the new sectors are written, so
    // the new chain is (0,2), (0,3), (0,4).
    ASSERT_EQ(card->putCryptoFile(0x41, -1, RandomBytes(130, 3), sid, true), entry);
    EXPECT_EQ(Sectors(*entry), (std::vector<std::pair<int, int>>{{0, 2}, {0, 3}, {0, 4}}));
    // There is one directory write before the three sector writes and one after, as in the
    // two-sector rewrite.
    EXPECT_EQ(WriteKinds(Requests(), zoneAtMark), "DSSSD");
    EXPECT_EQ(ReadEntries(image())[0].sector, 2);
    EXPECT_EQ(ReadAllFiles(image()).at(0).second, Filled(RandomBytes(130, 3), 63));
    // After the directory write the old sectors are free again and are used next.
    EXPECT_EQ(fat()->freeSpaceMap->entries[0][0], TFreeSpaceMap::Free);
    TFatEntry* other = card->putCryptoFile(0x42, -2, RandomBytes(10, 4), sid, true);
    ASSERT_TRUE(other);
    // The freed (0,0) is the lowest free sector, so the next file takes it.
    EXPECT_EQ(Sectors(*other), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(CardFsTest, DirectoryFullCardFullAndIndexOutOfRange) {
    InsertPullable(sim::CardSize::k2K);
    for (int k = 0; k < 62; ++k)
        SetEntry(image(), k, 0x50, 15, 15);
    ASSERT_TRUE(card->readFAT(false, sid));
    Mark();
    EXPECT_FALSE(card->putCryptoFile(0x41, -2, "x", sid, true));
    // The error carries a "|raise" suffix and is followed by "SS:Error", and the card status gets
    // a reworded text.
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "E:Failed to write card file. VarolanCard file directory full.|raise",
                              "SS:Error"}));
    EXPECT_EQ(card->GetcardStatus(),
              "Failed to write card file. VarolanCard file directory is full.");

    InsertPullable(sim::CardSize::k2K);
    // A 2K sector carries 31 payload bytes, so this file uses 50 of the 60 sectors (15 zones × 4),
    // leaving 10.
    ASSERT_TRUE(card->putCryptoFile(0x41, -2, RandomBytes(31 * 50, 1), sid, true));
    Mark();
    // The file needs 11 sectors but only 10 are free, so the call fails before writing any sector.
    EXPECT_FALSE(card->putCryptoFile(0x42, -2, RandomBytes(31 * 11, 2), sid, true));
    auto messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2],
              "E:Failed to write card file. VarolanCard is full.|raise");
    EXPECT_EQ(messages.back(), "SS:Error");
    EXPECT_EQ(card->GetcardStatus(), "Failed to write card file. VarolanCard is full.");
    EXPECT_EQ(CountApdus(0xB0), 0) << "nothing is written when the sectors do not suffice";
    EXPECT_TRUE(card->putCryptoFile(0x42, -2, RandomBytes(31 * 10, 2), sid, true))
        << "exactly full";

    InsertPullable(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    Mark();
    // A 16K directory has indices 0..124, so 200 and 125 fail, as does -3. None of these checks
    // reaches the card.
    for (int index : {200, 125, -3}) {
        EXPECT_FALSE(card->putCryptoFile(0x41, index, "x", sid, true));
        EXPECT_EQ(Errors(Messages()),
                  std::vector<std::string>{
                      "Failed to write card file. Card file directory index out of range."});
    }
    EXPECT_TRUE(Apdus().empty());
    struct Bad {
        int type;
        Bytes data;
        const char* error;
    } bad[] = {{255, "x", "Missing card file type sent to write card file function."},
               {0x41, "", "Missing card file data sent to write card file function."}};
    // Type 255 and empty data are each refused with their own error.
    for (const Bad& b : bad) {
        EXPECT_FALSE(card->putCryptoFile(b.type, -2, b.data, sid, true));
        EXPECT_EQ(Errors(Messages()), std::vector<std::string>{b.error});
    }
}

TEST_F(CardFsTest, ClearAndDeleteFiles) {
    InsertPullable(sim::CardSize::k16K);
    // Three files: a (0x41, two sectors) at index 0, 0x42 at index 1 and a second 0x41 at index 2.
    TFatEntry* a = card->putCryptoFile(0x41, -2, RandomBytes(100, 1), sid, true);
    ASSERT_TRUE(card->putCryptoFile(0x42, -2, RandomBytes(10, 2), sid, true));
    ASSERT_TRUE(card->putCryptoFile(0x41, -2, RandomBytes(10, 3), sid, true));
    ASSERT_TRUE(a);

    // Clearing keeps the sector list (the sectors stay used) and every entry at its index.
    EXPECT_TRUE(card->clearFATFile(a, sid, true));
    EXPECT_EQ(a->sectorList.count(), 2u);
    auto entries = ReadEntries(image());
    ASSERT_EQ(entries.size(), 2u);
    // Clearing entry 0 leaves a gap on the card: the first listed entry is index 1, with no
    // compaction.
    EXPECT_EQ(entries[0].index, 1);
    EXPECT_EQ(fat()->freeSpaceMap->entries[0][0], TFreeSpaceMap::Used);

    const int zoneAtMark = card->selectedUserZone.load();
    Mark();
    // Both 0x41 entries go in one call. The single directory write also compacts, moving 0x42 to
    // index 0.
    EXPECT_TRUE(card->deleteFATFiles(0x41, sid, true));
    EXPECT_EQ(WriteKinds(Requests(), zoneAtMark), "D") << "one directory write for all deletions";
    entries = ReadEntries(image());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].index, 0) << "compacted";
    EXPECT_EQ(entries[0].fileType, 0x42);

    Mark();
    EXPECT_TRUE(card->deleteFATFile(0x41, sid, true)) << "no file of the type";
    // A type with no file succeeds, and neither call sends anything to the card.
    EXPECT_TRUE(card->deleteFATFiles(0x43, sid, true));
    EXPECT_TRUE(Apdus().empty());
    // Type 255 reaches the directory write, which finds no change and sends nothing.
    EXPECT_TRUE(card->deleteFATFiles(255, sid, true));
    EXPECT_EQ(Messages(), std::vector<std::string>{"S:Write FAT aborted. No changes to write."});
    EXPECT_TRUE(Apdus().empty());

    EXPECT_TRUE(card->deleteFATFile(0x42, sid, true));
    EXPECT_TRUE(ReadEntries(image()).empty());

    struct Bad {
        std::function<bool()> call;
        const char* error;
    } bad[] = {
        {[&] { return card->clearFATFile(nullptr, sid, true); },
         "Missing directory entry for clear card file function."},
        {[&] { return card->deleteFATFile(nullptr, sid, true); },
         "Missing directory entry for delete card file function."},
        {[&] { return card->deleteFATFile(-1, sid, true); },
         "Missing file type for delete card file function."},
        {[&] { return card->deleteFATFiles(-5, sid, true); },
         "Missing file type for delete card files function."},
    };
    // Null entries and negative types are refused, each with its own message.
    for (const Bad& b : bad) {
        EXPECT_FALSE(b.call());
        EXPECT_EQ(Errors(Messages()), std::vector<std::string>{b.error});
    }
}

TEST_F(CardFsTest, FilesByTypeFollowDirectoryOrder) {
    InsertPullable(sim::CardSize::k16K);
    // The files are stored in index order 0x42, 0x41, 0x42, one sector each.
    PutFile(image(), 0, 0x42, "first", {{0, 0}});
    PutFile(image(), 1, 0x41, "second", {{0, 1}});
    PutFile(image(), 2, 0x42, "third", {{0, 2}});
    // The result follows directory order, not the order of the requested types. A type listed
    // twice yields its file twice, and 0x50, which has no file, adds nothing.
    auto files = card->getCryptoFilesByTypes({0x41, 0x42, 0x41, 0x50}, sid, true);
    ASSERT_TRUE(files);
    std::vector<std::string> got;
    for (const auto& f : *files)
        got.push_back(f->data.substr(0, f->data.find('\xFF')));
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "second", "third"}));
    auto ofType = card->getCryptoFiles(0x42, sid, true);
    ASSERT_TRUE(ofType);
    ASSERT_EQ(ofType->size(), 2u);
    EXPECT_EQ((*ofType)[1]->data.size(), 63u) << "whole files whatever mapOnly says";
    // With no file of the type, both calls return nothing.
    EXPECT_FALSE(card->getCryptoFiles(0x50, sid, false));
    EXPECT_FALSE(card->getCryptoFilesByTypes({0x50}, sid, false));
}

TEST_F(CardFsTest, AutoRenewalSettingsFromTheCard) {
    InsertPullable(sim::CardSize::k2K);
    ASSERT_TRUE(card->readFAT(false, sid));
    Mark();
    // On a blank directory the settings file is missing, and this is reported as status messages
    // rather than errors.
    EXPECT_FALSE(card->getAutoRenewalSettings(sid));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"S:Reading auto renew settings...",
                                                    "S:Get file aborted. File not found."}));

    // The 57 bytes hold a 16-byte key at 0, flags at 36, Sunday minutes at 37..38, and date and
    // minutes at 51..56. The two-byte values are little-endian.
    Bytes settings(57, '\0');
    settings.replace(0, 16, RandomBytes(16, 9));
    settings[36] = '\x0D';
    settings.replace(37, 2, Hex("1E 05"));
    // E9 07 is 0x07E9 = 2025, followed by month 0x0C = 12, day 0x1F = 31, and 3C 00 = 60 minutes.
    settings.replace(51, 6, Hex("E9 07 0C 1F 3C 00"));
    PutFile(image(), 0, DT_RENEWAL2, settings, {{0, 0}, {0, 1}});
    Reinsert();  // the directory is read once per insertion
    auto decoded = card->getAutoRenewalSettings(sid);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->data.size(), 62u) << "two 31-byte payloads, the last 5 bytes FF";
    EXPECT_EQ(decoded->fileType, -1);
    EXPECT_EQ(decoded->secretKey, RandomBytes(16, 9));
    // Byte 36 is 0x0D, which has three bits set: three of these flags are true and
    // renewImmediately is clear.
    EXPECT_TRUE(decoded->autoRenewEnabled && decoded->renewDaily && decoded->renewSchedule);
    EXPECT_FALSE(decoded->renewImmediately);
    // Bytes 1E 05 read as 0x051E = 1310 minutes.
    EXPECT_EQ(decoded->sundayMinutes, 1310);
    EXPECT_EQ(decoded->year, 2025);
    EXPECT_EQ(decoded->month, 12);
    EXPECT_EQ(decoded->day, 31);
    EXPECT_EQ(decoded->minutes, 60);
    // toString rebuilds the original 57 bytes, without the sector fill.
    EXPECT_EQ(decoded->toString(), settings);
    EXPECT_EQ(Messages().back(), "S:Read auto renew settings.");
}
