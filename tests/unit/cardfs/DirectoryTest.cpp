// The directory on the card: mapping with chain and cross-link checks, the directory write,
// initialisation for each card size.
#include "cardfs/FatImage.h"
#include "cardfs/TCardFile.h"
#include "common/ByteConv.h"
#include "support/cardfs/CardFsFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {
// Lists each "/sc/encryptstring" request as "PageAddress:Data", in request order. A test can then
// check the start address and the exact hex bytes of every directory write together. A missing
// address shows as "?" and missing data as nothing.
std::vector<std::string> EncryptData(const std::vector<sim::RequestRecord>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        if (r.path == "/sc/encryptstring")
            out.push_back(r.param("PageAddress").value_or("?") + ":" +
                          r.param("Data").value_or(""));
    }
    return out;
}
}  // namespace

// Every entry except entry 4 is broken in its own way: entries 0 and 1 share sector (0,1), entry 2
// loops, entry 3 starts in zone 15, and entry 5 links to zone 15. A link byte holds the zone in
// its high nibble and the sector in its low one, so 0x10 is zone 1 sector 0 and 0xF0 is zone 15.
TEST_F(CardFsTest, MappingDeletesBrokenCrossLinkedAndLoopingFilesInMemoryOnly) {
    InsertPullable(sim::CardSize::k16K);
    PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 0}, {0, 1}});
    PutFile(image(), 1, 0x42, RandomBytes(100, 2), {{0, 2}, {0, 1}});  // shares (0,1) with entry 0
    PutFile(image(), 2, 0x43, RandomBytes(100, 3), {{1, 0}, {1, 1}});
    SetLink(image(), 1, 1, 0x10);       // its second sector links back to its first
    SetEntry(image(), 3, 0x44, 15, 3);  // first zone outside the card
    PutFile(image(), 4, 0x47, RandomBytes(10, 4), {{2, 15}});  // sector 15 is an ordinary sector
    PutFile(image(), 5, 0x4C, RandomBytes(10, 5), {{3, 0}});
    SetLink(image(), 3, 0, 0xF0);  // a link to zone 15: the read fails on geometry

    // Chain-read failures are reported entry by entry in directory order, and the cross-link
    // deletions come after them. The looping file, entry 2 of type 0x43 (DT_CARDLOG), appears in
    // both groups: under the loop message and as a deleted cross-linked file.
    EXPECT_TRUE(card->readFAT(true, sid));
    EXPECT_EQ(Errors(Messages()), (std::vector<std::string>{
                                      "Get file aborted. Card file looped.",
                                      "Invalid zone. Deleted file: DT_CARD_ACL",
                                      "Failed to read card file. Invalid zone.",
                                      "Failed to read file. Deleted file: DT_AUDITLOG",
                                      "Deleted cross linked file: DT_AGENT",
                                      "Deleted cross linked file: DT_STATUS",
                                      "Deleted cross linked file: DT_CARDLOG",
                                  }));
    auto dir = fat();
    ASSERT_TRUE(dir && dir->freeSpaceMap);
    for (size_t i : {0, 1, 2, 3, 5})
        EXPECT_FALSE(dir->entries[i]->inUse()) << i;
    EXPECT_EQ(dir->entries[4]->fileType, 0x47);
    const auto& map = dir->freeSpaceMap->entries;
    // Sector 15 is the last valid sector of a zone on a 16K card, which has 16 sectors per zone,
    // so the surviving file keeps it marked as used.
    EXPECT_EQ(map[2][15], TFreeSpaceMap::Used);
    // The card's directory still lists the deleted files: their sectors are handed out only
    // once a directory without them is on the card.
    for (auto [zone, sector] : {std::pair{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {3, 0}})
        EXPECT_EQ(map[zone][sector], TFreeSpaceMap::Used) << zone << ":" << sector;
    // Sector (0,3) is in no chain, so the map starts it as free.
    EXPECT_EQ(map[0][3], TFreeSpaceMap::Free);
    EXPECT_EQ(ReadEntries(image()).size(), 6u) << "nothing reaches the card before writeFAT";

    Mark();
    EXPECT_FALSE(card->readFAT(true, sid)) << "loaded and mapped once";
    EXPECT_TRUE(Apdus().empty());

    // The write compacts the one survivor, type 0x47, from index 4 to index 0, so L becomes 6 + 2
    // × 0 = 6. Only then are the deleted files' sectors released. The map reference taken before
    // the write sees these changes, so the map is updated in place.
    EXPECT_TRUE(card->writeFAT(sid, true));
    auto entries = ReadEntries(image());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].index, 0);
    EXPECT_EQ(entries[0].fileType, 0x47);
    EXPECT_EQ(ReadGeometry(image()).lastFileInUse, 6);
    for (auto [zone, sector] : {std::pair{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {3, 0}})
        EXPECT_EQ(map[zone][sector], TFreeSpaceMap::Free) << zone << ":" << sector;
    EXPECT_EQ(map[2][15], TFreeSpaceMap::Used);
}

TEST_F(CardFsTest, MappingThatCannotReadAChainDeletesNothingAndMakesNoMap) {
    InsertPullable(sim::CardSize::k16K);
    PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 0}, {0, 1}});
    ASSERT_TRUE(card->readFAT(false, sid));
    ASSERT_TRUE(fat());
    // Only the next decrypt reply is scripted empty. The first chain read fails, and the retry at
    // the end of the test reads normally.
    sim->State().ScriptReply("/sc/decryptstring", "", 1);
    Mark();
    EXPECT_FALSE(card->mapFreeSpace(sid));
    // A failed mapping leaves freeSpaceMap null rather than building a partial map, and it deletes
    // no entry.
    EXPECT_FALSE(fat()->freeSpaceMap);
    EXPECT_TRUE(fat()->entries[0]->inUse()) << "a failed read is not a broken file";
    EXPECT_EQ(Errors(Messages()).back(), "Failed to map free space. Failed to read file: DT_AGENT");
    // The scripted failure is used up, so the retry maps the chain and marks (0,1), the second
    // sector of DT_AGENT, as used.
    EXPECT_TRUE(card->mapFreeSpace(sid));
    EXPECT_EQ(fat()->freeSpaceMap->entries[0][1], TFreeSpaceMap::Used);
}

TEST_F(CardFsTest, WriteFatSendsOnlyTheChangedAlignedSpanAndNothingWithoutChanges) {
    InsertPullable(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    // The first file of a fresh card: bytes 3 to 5 change, one 16-byte block at address 0.
    Mark();
    TFatEntry& e = *fat()->entries[0];
    e.fileType = 0x41, e.zone = 0, e.sector = 0;
    EXPECT_TRUE(card->writeFAT(sid, false));
    // The request carries the whole first block: the untouched header bytes, the changed bytes,
    // and the FF bytes of the empty entries after offset 5.
    EXPECT_EQ(EncryptData(Requests()),
              std::vector<std::string>{"0:FE40FF060041FFFFFFFFFFFFFFFFFFFF"});
    // CountApdus(0xB0) rises by one for each 16-byte block sent: 1 here, 13 for the 208 bytes
    // below, and 16 for the 254-byte image in the next test.
    EXPECT_EQ(CountApdus(0xB0), 1);
    EXPECT_EQ(image().readZone(0, 0, 6), Hex("FE 40 FF 06 00 41"));

    Mark();
    // Nothing differs from lastFAT after the previous write, so even with the flag set no request
    // goes out and only a status message is logged.
    EXPECT_TRUE(card->writeFAT(sid, true));
    EXPECT_TRUE(Apdus().empty());
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(Messages(), std::vector<std::string>{"S:Write FAT aborted. No changes to write."});

    // Entry 100 (offset 204) and L (offset 3): one span from block 0 to block 192..207.
    Mark();
    TFatEntry& far = *fat()->entries[100];
    // L becomes 6 + 2 × 100 = 206. The unchanged bytes between offset 5 and offset 204 are sent
    // too, as one 208-byte request of 13 blocks rather than two separate writes.
    far.fileType = 0x42, far.zone = 3, far.sector = 4;
    EXPECT_TRUE(card->writeFAT(sid, false));
    const Bytes image208 = BuildFatImage(*fat()).substr(0, 208);
    EXPECT_EQ(EncryptData(Requests()), std::vector<std::string>{"0:" + BytesToHex(image208)});
    EXPECT_EQ(CountApdus(0xB0), 13);
}

TEST_F(CardFsTest, AFailedDirectoryWriteLeadsToAFullRewrite) {
    InsertPullable(sim::CardSize::k16K);
    ASSERT_TRUE(card->readFAT(false, sid));
    TFatEntry& e = *fat()->entries[0];
    e.fileType = 0x41, e.zone = 0, e.sector = 0;
    // One empty encrypt reply makes the write fail. writeFAT then empties lastFAT, so the
    // directory on the card counts as unknown.
    sim->State().ScriptReply("/sc/encryptstring", "", 1);
    Mark();
    EXPECT_FALSE(card->writeFAT(sid, false));
    EXPECT_TRUE(fat()->lastFAT.empty());
    EXPECT_EQ(Errors(Messages()).back(),
              "Write card file directory failed. Write user zone 0 failed.");

    Mark();
    // With lastFAT empty, every byte counts as changed and the span runs from 0 to the image end.
    // That is all 254 bytes, 15 full blocks and one of 14, in one request, and lastFAT then holds
    // what was sent.
    EXPECT_TRUE(card->writeFAT(sid, false));
    const Bytes whole = BuildFatImage(*fat());
    ASSERT_EQ(whole.size(), 254u);
    EXPECT_EQ(EncryptData(Requests()), std::vector<std::string>{"0:" + BytesToHex(whole)});
    EXPECT_EQ(CountApdus(0xB0), 16) << "16-byte pages";
    EXPECT_EQ(image().readZone(0, 0, 254), whole);
    EXPECT_EQ(fat()->lastFAT, whole);
}

TEST_F(CardFsTest, InitCardFileSystemForEachSize) {
    // Header byte 0 is the end of directory offset: 0x7F for 2K, 0xFE for 16K and 32K. The entry
    // count is (eod + 1 − 4) / 2 rounded down: 124 / 2 = 62 and 251 / 2 = 125.
    struct Case {
        sim::CardSize size;
        const char* header;
        size_t entries;
        int sectorsPerZone;
    } cases[] = {{sim::CardSize::k2K, "7F 20 F3 00", 62, 4},
                 {sim::CardSize::k16K, "FE 40 FF 00", 125, 16},
                 {sim::CardSize::k32K, "FE 80 FF 00", 125, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        InsertPullable(c.size);
        PutFile(image(), 0, 0x41, RandomBytes(40, 1), {{0, 0}, {0, 1}});
        PutFile(image(), 1, 0x42, RandomBytes(40, 2), {{1, 0}});
        ASSERT_TRUE(card->readFAT(false, sid));
        const int eod = fat()->endOfDirectoryZoneOffset;
        // The three bytes from eod − 2 to eod lie past the initial image, so they are read before
        // init and compared after it.
        const Bytes tail = image().readZone(0, eod - 2, 3);
        EXPECT_TRUE(card->initCardFileSystem(sid, true));
        EXPECT_FALSE(fat()) << "the next access loads the new directory";
        EXPECT_EQ(image().readZone(0, 0, eod - 2), *InitialFatImage(image().pageSize()));
        EXPECT_EQ(image().readZone(0, 0, 4), Hex(c.header));
        EXPECT_EQ(image().readZone(0, eod - 2, 3), tail) << "the last three bytes are kept";
        EXPECT_TRUE(ReadEntries(image()).empty());
        // Reading again with mapping gives a fully free map on each size: the two old files'
        // sectors are free because no entry lists them any more.
        EXPECT_TRUE(card->readFAT(true, sid));
        EXPECT_EQ(fat()->entries.size(), c.entries);
        EXPECT_EQ(fat()->sectorsPerZone, c.sectorsPerZone);
        for (const auto& zone : fat()->freeSpaceMap->entries)
            for (int state : zone)
                EXPECT_EQ(state, TFreeSpaceMap::Free);
    }
    // A page size of 512 has no initial image, so init fails before sending anything to the card.
    card->cardPageSize.store(512);
    Mark();
    EXPECT_FALSE(card->initCardFileSystem(sid, true));
    EXPECT_EQ(Errors(Messages()),
              std::vector<std::string>{"Failed to clear card. Invalid card page size: 512"});
    EXPECT_TRUE(Apdus().empty());
}

TEST_F(CardFsTest, CompactionMovesEntriesBeforeLoweringTheLastInUseOffset) {
    InsertPullable(sim::CardSize::k16K);
    for (int k = 0; k < 10; ++k)
        PutFile(image(), k, 0x41 + k, RandomBytes(10, k), {{0, k}});
    ASSERT_TRUE(card->readFAT(false, sid));
    // Ten files sit at (0,0)..(0,9). The last index is 9, so L = 6 + 2 × 9 = 24 = 0x18; after
    // entry 0 is deleted, nine remain and L = 6 + 2 × 8 = 22 = 0x16.
    ASSERT_EQ(fat()->lastFAT[3], '\x18');
    Mark();
    ASSERT_TRUE(card->deleteFATFile(fat()->entries[0].get(), sid, true));
    const Bytes final = BuildFatImage(*fat());
    ASSERT_EQ(final[3], '\x16');
    // The first write moves entries 1 to 9 down one slot under the old L 0x18. The changed bytes
    // run from offset 4 to 23, so the span is 32 bytes. The second write sends block 0 alone to
    // lower L, and the slot freed at offsets 22..23 reads as FF FF, an empty entry, meanwhile.
    Bytes staged = final.substr(0, 32);
    staged[3] = '\x18';
    EXPECT_EQ(EncryptData(Requests()), (std::vector<std::string>{
                                           "0:" + BytesToHex(staged),
                                           "0:" + BytesToHex(final.substr(0, 16)),
                                       }));
    EXPECT_EQ(image().readZone(0, 0, 254), final);

    // Growing needs no second write: the new entry is invisible until L covers it.
    Mark();
    ASSERT_TRUE(card->putCryptoFile(0x60, -2, "new", sid, true));
    // The two requests are the file's single sector and one directory write carrying both the new
    // entry and the higher L.
    EXPECT_EQ(EncryptData(Requests()).size(), 2u) << "one sector, one directory write";
}

TEST_F(CardFsTest, ADuplicatedEntryIsKeptOnceAndSharedFirstSectorsStillGo) {
    InsertPullable(sim::CardSize::k16K);
    PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 0}, {0, 1}});
    // Entry 1 repeats entry 0 exactly, type 0x41 on first sector (0,0), and is dropped with only a
    // status message. Entry 3 puts another type on entry 2's first sector (1,0), so both 0x42 and
    // 0x43 are deleted as cross-linked.
    SetEntry(image(), 1, 0x41, 0, 0);  // the same file twice, as a pulled compaction leaves it
    PutFile(image(), 2, 0x42, RandomBytes(10, 2), {{1, 0}});
    SetEntry(image(), 3, 0x43, 1, 0);  // another type on the same sector: a cross-link
    // The page size is fetched before Mark so that the compared messages start with the directory
    // read.
    card->getCardPageSize();
    Mark();
    EXPECT_TRUE(card->readFAT(true, sid));
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "S:Removed duplicate directory entry: DT_AGENT",
                              "E:Deleted cross linked file: DT_STATUS",
                              "E:Deleted cross linked file: DT_CARDLOG",
                          }));
    EXPECT_TRUE(fat()->entries[0]->inUse());
    EXPECT_FALSE(fat()->entries[1]->inUse());
    // The kept 0x41 entry still reads its two-sector chain. The first 100 bytes are the file data
    // and the rest is sector fill.
    auto file = card->getCryptoFile(0x41, nullptr, sid, false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->data.substr(0, 100), RandomBytes(100, 1));
}

TEST_F(CardFsTest, AfterAFailedDirectoryWriteTheFullRewriteStillLowersTheOffsetLast) {
    InsertPullable(sim::CardSize::k16K);
    for (int k = 0; k < 10; ++k)
        PutFile(image(), k, 0x41 + k, RandomBytes(10, k), {{0, k}});
    ASSERT_TRUE(card->readFAT(false, sid));
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(card->deleteFATFile(fat()->entries[static_cast<size_t>(k)].get(), sid, false));
    // Scripted empty encrypt replies make this write fail and leave lastFAT empty, so the next
    // write sends the whole image.
    sim->State().ScriptReply("/sc/encryptstring", "");
    EXPECT_FALSE(card->writeFAT(sid, true));
    ASSERT_TRUE(fat()->lastFAT.empty());
    Mark();

    ASSERT_TRUE(card->writeFAT(sid, true));
    const Bytes final = BuildFatImage(*fat());
    // Seven entries remain, the last at index 6, so L = 6 + 2 × 6 = 18 = 0x12, below the 0x18 the
    // card still holds.
    ASSERT_EQ(final[3], '\x12');
    // The whole image goes first under the offset the card may still hold, then the first
    // block lowers it: a pull in between leaves every file reachable.
    Bytes staged = final;
    staged[3] = '\x18';
    EXPECT_EQ(EncryptData(Requests()), (std::vector<std::string>{
                                           "0:" + BytesToHex(staged),
                                           "0:" + BytesToHex(final.substr(0, 16)),
                                       }));
    EXPECT_EQ(image().readZone(0, 0, 254), final);
    auto entries = ReadEntries(image());
    ASSERT_EQ(entries.size(), 7u);
    // Compaction puts 0x44, the first survivor, at index 0.
    EXPECT_EQ(entries.front().fileType, 0x44);
}
