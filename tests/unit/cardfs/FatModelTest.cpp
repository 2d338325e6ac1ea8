/*
 * Checks the directory model on its own, without a card: the initial image for each page size,
 * header validation and its error text, loading entries up to the last-in-use offset L, building
 * the image and its changed 16-byte span, compaction, the free space map, lookups by type and file
 * type names. The image is a 4-byte header (end of directory offset, bytes per sector, zone count
 * byte, L) followed by 2-byte entries. Each entry is a position byte, zone in the high nibble and
 * sector in the low one, then the type. Each test runs inside an AppStateScope and drains its
 * errors with TakeQueuedErrors.
 */
#include <gtest/gtest.h>

#include "app/AppState.h"
#include "cardfs/FatImage.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "support/AppStateScope.h"
#include "support/QueuedRecords.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// A directory loaded from an initial image of the given page size.
std::unique_ptr<TFat> LoadedFat(int pageSize) {
    // The initial image stops at eod − 2. Padding with FF to eod + 1 bytes (128 for a 2K page, 255
    // for the others) gives LoadFatEntries a whole directory. value() throws for a page size that
    // has no initial image.
    Bytes image = InitialFatImage(pageSize).value();
    image.resize(pageSize == 128 ? 128 : 255, '\xFF');
    auto fat = std::make_unique<TFat>();
    EXPECT_TRUE(LoadFatHeader(*fat, image.substr(0, 4), pageSize));
    LoadFatEntries(*fat, image);
    return fat;
}

// Sets type, zone and sector directly on an entry, leaving L, the sector list and the free space
// map untouched.
void Use(TFat& fat, size_t index, int type, int zone, int sector) {
    fat.entries[index]->fileType = type;
    fat.entries[index]->zone = zone;
    fat.entries[index]->sector = sector;
}

}  // namespace

TEST(FatGeometry, InitialImagesOfEachCardSize) {
    struct Case {
        int pageSize;
        const char* header;
        size_t length;
        // In every case bytesPerSector equals header byte 1, and sectorsPerZone equals page size
        // divided by it: 128 / 32 = 4, 1024 / 64 = 16, 2048 / 128 = 16.
        int entries, bytesPerSector, sectorsPerZone;
    } cases[] = {
        {128, "7F20F300", 125, 62, 32, 4},
        {1024, "FE40FF00", 252, 125, 64, 16},
        {2048, "FE80FF00", 252, 125, 128, 16},
    };
    for (const Case& c : cases) {
        AppStateScope scope;
        auto image = InitialFatImage(c.pageSize);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(BytesToHex(image->substr(0, 4)), c.header);
        EXPECT_EQ(image->size(), c.length);  // eod - 2: the last three bytes keep old contents
        // Every byte after the header is FF, so every entry starts empty.
        EXPECT_EQ(image->find_first_not_of('\xFF', 4), std::string::npos);
        auto fat = LoadedFat(c.pageSize);
        EXPECT_EQ(static_cast<int>(fat->entries.size()), c.entries);
        EXPECT_EQ(fat->bytesPerSector, c.bytesPerSector);
        // This matches the high nibble of header byte 2, F in both F3 and FF. The zone-count check
        // below reads the same nibble: 0F gives 0 and E0 gives 14.
        EXPECT_EQ(fat->maxZones, 15);
        EXPECT_EQ(fat->sectorsPerZone, c.sectorsPerZone);
        EXPECT_EQ(fat->getAvailableFatEntry(), fat->entries[0].get());
        EXPECT_TRUE(TakeQueuedErrors().empty());
    }
    // Page sizes 256 and -1 have no initial image.
    EXPECT_FALSE(InitialFatImage(256).has_value());
    EXPECT_FALSE(InitialFatImage(-1).has_value());
}

TEST(FatHeader, ValidationInOrderWithTheOffendingValue) {
    struct Case {
        const char* header;
        int zoneSize;
        // Each bad header yields exactly one error naming the failing field and its value.
        // FF81FFFF is bad in three fields but reports the end of directory offset, so that check
        // comes before bytes per sector and L.
        const char* error;
    } cases[] = {
        {"FE400F00", 1024, "Failed to read card file directory. Invalid zone count entry: 0"},
        {"FE40E000", 1024, "Failed to read card file directory. Invalid zone count entry: 14"},
        {"FF40FF00", 1024,
         "Failed to read card file directory. Invalid end of directory zone offset: 255"},
        {"FE81FF00", 1024, "Failed to read card file directory. Invalid bytes per sector: 129"},
        {"7F20F381", 128,
         "Failed to read card file directory. Invalid last file in use offset: 129"},
        {"FF81FFFF", 1024,
         "Failed to read card file directory. Invalid end of directory zone offset: 255"},
        // A sector must hold its link byte and data: 1 would divide a write by zero, 0 would
        // make a negative length.
        {"FE01FF00", 1024, "Failed to read card file directory. Invalid bytes per sector: 1"},
        {"FE00FF00", 1024, "Failed to read card file directory. Invalid bytes per sector: 0"},
        {"7F01F300", -1, "Failed to read card file directory. Invalid bytes per sector: 1"},
        // Sectors and directory must fit in the card's zones.
        {"FE80FF00", 1024, "Failed to read card file directory. Invalid bytes per sector: 128"},
        {"7F40F300", 128, "Failed to read card file directory. Invalid bytes per sector: 64"},
        {"FE20F300", 128,
         "Failed to read card file directory. Invalid end of directory zone offset: 254"},
    };
    for (const Case& c : cases) {
        AppStateScope scope;
        TFat fat;
        EXPECT_FALSE(LoadFatHeader(fat, HexToBytes(c.header), c.zoneSize)) << c.header;
        EXPECT_EQ(TakeQueuedErrors(), std::vector<std::string>{c.error}) << c.header;
        // A rejected header leaves no entries behind.
        EXPECT_TRUE(fat.entries.empty());
    }
    // The geometries that initialisation writes, and L = eod + 1, are valid.
    for (auto [header, zoneSize] : {std::pair{"7F20F380", 128}, std::pair{"FE40FF00", 1024},
                                    std::pair{"FE80FF00", 2048}, std::pair{"7F20F300", -1}}) {
        AppStateScope scope;
        TFat fat;
        EXPECT_TRUE(LoadFatHeader(fat, HexToBytes(header), zoneSize)) << header;
    }
}

TEST(FatEntries, OnlyEntriesBeforeLAreTakenFromTheBytes) {
    AppStateScope scope;
    // Entry 1's position byte 11 stands for zone 1, sector 1.
    Bytes dir = HexToBytes(
        "FE40FF08"
        "0041"
        "1149"
        "2243");  // L = 8: entries 0 and 1
    // The zero padding after the three entries lies past L, so none of it becomes an entry.
    dir.resize(255, '\x00');
    TFat fat;
    ASSERT_TRUE(LoadFatHeader(fat, dir.substr(0, 4), 1024));
    LoadFatEntries(fat, dir);
    ASSERT_EQ(fat.entries.size(), 125u);
    EXPECT_EQ(fat.entries[0]->fileType, 0x41);
    EXPECT_EQ(fat.entries[1]->fileType, 0x49);
    EXPECT_EQ(fat.entries[1]->zone, 1);
    EXPECT_EQ(fat.entries[1]->sector, 1);
    EXPECT_FALSE(fat.entries[2]->inUse());  // bytes 22 43 lie at or after L
    // Entries past L are set empty whatever their bytes hold, so this one reads as zone 15.
    EXPECT_EQ(fat.entries[2]->zone, 15);
    EXPECT_EQ(fat.getFatEntryFileType(1), 0x49);
    // The directory has 125 entries, indexed 0 to 124, so index 125 throws.
    EXPECT_THROW(fat.getFatEntryFileType(125), std::out_of_range);
    // lastFAT keeps the whole loaded byte string, padding included, as the base for later change
    // spans.
    EXPECT_EQ(fat.lastFAT, dir);

    // L = 0: every entry is empty whatever its bytes hold.
    dir[3] = 0;
    TFat empty;
    ASSERT_TRUE(LoadFatHeader(empty, dir.substr(0, 4), 1024));
    LoadFatEntries(empty, dir);
    for (const auto& e : empty.entries)
        EXPECT_FALSE(e->inUse());
    // toString writes the header as loaded, L 00 included, and FFFF for each empty entry.
    // BuildFatImage, by contrast, computes L itself.
    EXPECT_EQ(BytesToHex(empty.toString().substr(0, 8)), "FE40FF00FFFFFFFF");
}

TEST(FatImage, FirstFileOnAFresh16KCardWritesOneAlignedBlock) {
    AppStateScope scope;
    auto fat = LoadedFat(1024);
    Use(*fat, 0, 0x41, 0, 0);
    Bytes image = BuildFatImage(*fat);
    EXPECT_EQ(BytesToHex(image.substr(0, 6)), "FE40FF060041");
    // BuildFatImage sets L = 6 for an entry at index 0, while lastFAT still holds L 00 and FF
    // entries. Bytes 3 to 5 differ, so the span is block 0.
    auto span = ChangedFatSpan(image, fat->lastFAT);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start, 0);
    EXPECT_EQ(span->data, image.substr(0, 16));
    EXPECT_FALSE(ChangedFatSpan(image, image).has_value());
}

TEST(FatImage, ChangedSpanCoversFirstToLastDifferenceOnSixteenByteBoundaries) {
    Bytes last(64, '\xFF');
    Bytes image = last;
    image[17] = 1;
    image[40] = 2;
    // Changes at 17 and 40: the start rounds down to 16 and the end up to 48, so bytes 16..47 are
    // sent.
    auto span = ChangedFatSpan(image, last);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start, 16);
    EXPECT_EQ(span->data.size(), 32u);  // 16..47
    // Fewer bytes when the image ends before the aligned end.
    Bytes shortImage = last.substr(0, 50);
    shortImage[49] = 0;
    // A 50-byte image changed at offset 49: block 48..63 is cut at the image end, leaving 2 bytes.
    span = ChangedFatSpan(shortImage, last);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start, 48);
    EXPECT_EQ(span->data.size(), 2u);
    // A shorter lastFAT differs past its end.
    span = ChangedFatSpan(Bytes(20, 'a'), Bytes(18, 'a'));
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->start, 16);
    EXPECT_EQ(span->data.size(), 4u);
}

TEST(FatImage, DefragmentationKeepsOrderAndSetsTheLastInUseOffset) {
    AppStateScope scope;
    auto fat = LoadedFat(1024);
    for (size_t i = 0; i < 6; ++i)
        Use(*fat, i, 0x41 + static_cast<int>(i), 0, static_cast<int>(i));
    // Delete only marks entry 3. DefragmentFat then shifts 0x45 and 0x46 down one slot each,
    // keeping their order, and leaves index 5 empty with type 255.
    fat->entries[3]->Delete();
    DefragmentFat(*fat);
    const int expected[] = {0x41, 0x42, 0x43, 0x45, 0x46, 255};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(fat->entries[i]->fileType, expected[i]) << i;
    Bytes image = BuildFatImage(*fat);
    EXPECT_EQ(static_cast<unsigned char>(image[3]), 14);  // 2 x 4 + 6
    EXPECT_EQ(BytesToHex(image.substr(4 + 3 * 2, 4)),
              "0445"
              "0546");

    // Without entries in use the offset is 6; never beyond eod + 1.
    auto emptyFat = LoadedFat(128);
    // An empty directory gives L = 6, the same as one entry at index 0. Entry 61, the last on a 2K
    // card, gives 6 + 2 × 61 = 128 = eod + 1.
    EXPECT_EQ(static_cast<unsigned char>(BuildFatImage(*emptyFat)[3]), 6);
    Use(*emptyFat, 61, 0x41, 0, 0);
    EXPECT_EQ(static_cast<unsigned char>(BuildFatImage(*emptyFat)[3]), 128);
}

TEST(FreeSpaceMap, SectorsAreHandedOutInOrderAndRebuiltFromTheEntries) {
    AppStateScope scope;
    auto fat = LoadedFat(128);
    // Without a map, getAvailableSector returns null and queues an error.
    EXPECT_EQ(fat->getAvailableSector(), nullptr);
    EXPECT_EQ(TakeQueuedErrors(),
              std::vector<std::string>{"Failed to get available sector. Missing free space map."});
    fat->freeSpaceMap = std::make_unique<TFreeSpaceMap>();
    Use(*fat, 0, 0x41, 0, 0);
    fat->entries[0]->sectorList.add(0, 0);
    fat->entries[0]->sectorList.add(0, 2);
    fat->entries[0]->sectorList.add(20, 0);  // out of bounds: ignored
    // mapFreeSpace marks (0,0) and (0,2) from the sector list and skips (20,0), which lies past
    // the 15 zones.
    fat->mapFreeSpace();
    // Sectors come lowest zone first and lowest sector first, skipping used ones. With 4 sectors
    // per zone on a 2K card, that gives (0,1), (0,3), then (1,0).
    auto a = fat->getAvailableSector();
    auto b = fat->getAvailableSector();
    auto c = fat->getAvailableSector();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ((std::pair{a->zone, a->sector}), (std::pair{0, 1}));
    EXPECT_EQ((std::pair{b->zone, b->sector}), (std::pair{0, 3}));
    EXPECT_EQ((std::pair{c->zone, c->sector}), (std::pair{1, 0}));
    // A sector that has been handed out becomes Reserved, so the next call does not return it
    // again.
    EXPECT_EQ(fat->freeSpaceMap->entries[0][1], TFreeSpaceMap::Reserved);
    // Deleting the file frees its sectors and drops the reservations.
    EXPECT_TRUE(fat->deleteEntry(fat->entries[0].get()));
    EXPECT_EQ(fat->freeSpaceMap->entries[0][0], TFreeSpaceMap::Free);
    EXPECT_EQ(fat->freeSpaceMap->entries[0][1], TFreeSpaceMap::Free);
    // An entry that is not part of this directory is refused.
    TFatEntry stranger;
    EXPECT_FALSE(fat->deleteEntry(&stranger));

    // All 60 sectors of a 2K card, then none.
    for (int i = 0; i < 60; ++i)
        ASSERT_NE(fat->getAvailableSector(), nullptr) << i;
    EXPECT_EQ(fat->getAvailableSector(), nullptr);
}

TEST(FatLookups, ByTypeInDirectoryOrder) {
    AppStateScope scope;
    auto fat = LoadedFat(1024);
    Use(*fat, 1, 0x49, 0, 0);
    Use(*fat, 4, 0x49, 0, 1);
    Use(*fat, 2, 0x43, 0, 2);
    // getFatEntry returns the first match in index order: index 1 before index 4.
    EXPECT_EQ(fat->getFatEntry(0x49), fat->entries[1].get());
    EXPECT_EQ(fat->getFatEntries(0x49),
              (std::vector<TFatEntry*>{fat->entries[1].get(), fat->entries[4].get()}));
    EXPECT_TRUE(fat->getFatEntries(0x99).empty());
    // Index 0 is still empty, so it is the first available entry.
    EXPECT_EQ(fat->getAvailableFatEntry(), fat->entries[0].get());
    // toString leaves L at its loaded 00 and writes entries at their own indices without
    // compacting: FFFF, then 00 49, then 02 43.
    EXPECT_EQ(BytesToHex(fat->toString().substr(0, 10)),
              "FE40FF00FFFF0049"
              "0243");
}

TEST(FileTypes, Names) {
    struct Case {
        int type;
        const char* name;
    } cases[] = {{65, "DT_AGENT"},       {67, "DT_CARDLOG"},  {73, "DT_RENEWAL2"},
                 {80, "DT_LOGFRAGMENT"}, {117, "DT_MESSAGE"}, {144, "DT_LOCK_ACL"},
                 {255, "DT_EMPTY"},      {-1, "DT_NULL"},     {70, "DT_UNKNOWN"},
                 {0, "DT_UNKNOWN"},      {256, "DT_UNKNOWN"}};
    // Types without a name, such as 70, 0 and 256, all map to DT_UNKNOWN, while 255 and -1 have
    // names of their own.
    for (const Case& c : cases)
        EXPECT_EQ(GetFileTypeName(c.type), c.name) << c.type;
}
