// The directory on the card: mapping every file's sectors (chain and cross-link checks),
// writing the directory back with the smallest aligned write, and initialising an empty one.
#include <set>

#include "cardfs/CardChain.h"
#include "cardfs/CardFileSystem.h"
#include "cardfs/FatImage.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TFat.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

// The card's directory still lists a deleted entry until the next directory write: its sectors
// stay out of use until then.
void DeleteWith(TFat& fat, TFatEntry& entry, const std::string& why) {
    PostErrorLog(why + GetFileTypeName(entry.fileType));
    for (const TSectorListItem& item : entry.sectorList.items())
        fat.cardSectors.emplace(item.zone, item.sector);
    entry.Delete();
}

bool SharesSector(const TFatEntry& a, const TFatEntry& b) {
    for (const TSectorListItem& item : a.sectorList.items()) {
        if (b.sectorList.sectorExists(item.zone, item.sector))
            return true;
    }
    return false;
}

}  // namespace

bool CardFileSystem::mapFreeSpace(const std::string& sessionID) {
    auto lock = LockFat();
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat)
        return FailWith("Failed to map free space. Missing card file directory.");
    if (fat->freeSpaceMap)
        return true;

    std::set<std::pair<int, int>> inMemory;
    for (const auto& owned : fat->entries) {
        if (owned->inUse())
            inMemory.emplace(owned->zone, owned->sector);
    }
    for (auto& owned : fat->entries) {
        TFatEntry& entry = *owned;
        if (!entry.inUse())
            continue;
        if (entry.zone < 0 || entry.zone > fat->maxZones - 1) {
            DeleteWith(*fat, entry, "Invalid zone. Deleted file: ");
            continue;
        }
        if (entry.sector < 0 || entry.sector > fat->sectorsPerZone - 1) {
            DeleteWith(*fat, entry, "Invalid sector. Deleted file: ");
            continue;
        }
        Bytes unused;
        switch (ReadFileChain(FCard, *fat, entry, sessionID, true, unused)) {
            case ChainResult::crOk:
            case ChainResult::crLooped:  // deleted below as cross-linked
                break;
            case ChainResult::crInvalidZone:
            case ChainResult::crInvalidSector:
                DeleteWith(*fat, entry, "Failed to read file. Deleted file: ");
                break;
            case ChainResult::crReadFailed:
                // A card or server failure says nothing about the file: deleting it here would
                // remove it from the card at the next directory write. No map is made, so no
                // sector is handed out on an incomplete picture.
                return FailWith("Failed to map free space. Failed to read file: " +
                                GetFileTypeName(entry.fileType));
        }
    }

    // Chains that the card's directory may still list but memory no longer does (entries
    // cleared or deleted before this first mapping, a directory write that failed): their
    // sectors are not handed out before a directory without them is on the card.
    for (const auto& [zone, sector] : fat->cardFirstSectors) {
        if (inMemory.count({zone, sector}) || zone < 0 || zone >= fat->maxZones || sector < 0 ||
            sector >= fat->sectorsPerZone) {
            continue;
        }
        TFatEntry ghost;
        ghost.fileType = 0;
        ghost.zone = zone;
        ghost.sector = sector;
        Bytes unused;
        if (ReadFileChain(FCard, *fat, ghost, sessionID, true, unused) ==
            ChainResult::crReadFailed) {
            return FailWith("Failed to map free space. Failed to read file: " +
                            GetFileTypeName(ghost.fileType));
        }
        for (const TSectorListItem& item : ghost.sectorList.items())
            fat->cardSectors.emplace(item.zone, item.sector);
    }

    // Sectors shared between two files: both are suspect, both go. Sector 15 is an ordinary
    // sector on cards with 16 sectors per zone, so every item takes part. (Duplicate entries of
    // one file were removed when the directory was loaded.)
    const size_t count = fat->entries.size();
    for (size_t i = 0; i + 1 < count; ++i) {
        TFatEntry& a = *fat->entries[i];
        if (!a.inUse())
            continue;
        for (size_t k = i + 1; k < count; ++k) {
            TFatEntry& b = *fat->entries[k];
            if (b.inUse() && SharesSector(a, b)) {
                a.crossLinked = true;
                b.crossLinked = true;
            }
        }
    }
    for (auto& owned : fat->entries) {
        if (owned->crossLinked)
            DeleteWith(*fat, *owned, "Deleted cross linked file: ");
    }
    for (const auto& owned : fat->entries) {
        for (const TSectorListItem& item : owned->sectorList.items()) {
            if (owned->inUse())
                fat->cardSectors.emplace(item.zone, item.sector);
        }
    }

    if (!fat->freeSpaceMap)
        fat->freeSpaceMap = std::make_unique<TFreeSpaceMap>();
    fat->mapFreeSpace();
    return true;
}

bool CardFileSystem::writeFAT(const std::string& sessionID, bool defrag) {
    auto lock = LockFat();
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat)
        return FailWith("Write card file directory failed. Missing card file directory.");
    if (defrag)
        DefragmentFat(*fat);
    const Bytes image = BuildFatImage(*fat);
    const int last = static_cast<unsigned char>(image[3]);
    const bool mapped = fat->freeSpaceMap != nullptr;
    auto failed = [&] {
        // The card may now hold the old directory, the new one, or part of each.
        fat->noteCardDirectory(last, false, mapped);
        return FailWith("Write card file directory failed. Write user zone 0 failed.");
    };
    // A compaction moves entries down and lowers the last-in-use offset (header byte 3). The
    // card takes a long write as several 16-byte writes in address order, so a card pulled in
    // between could hold the lowered offset while entries above it have not moved yet: those
    // files would be cut off. The entries therefore go first under the highest offset the card
    // may hold, and the offset is lowered by a second write of the first block alone. After a
    // failed write nobody knows what the card holds, so the whole image goes first that way.
    if (image.size() > 16 && last < fat->cardLastFileInUse) {
        Bytes staged = image;
        staged[3] = static_cast<char>(fat->cardLastFileInUse & 0xFF);
        if (fat->lastFAT.empty()) {
            if (!FCard.writeUserZone(0, 0, staged, sessionID, false))
                return failed();
            fat->lastFAT = staged;
        } else {
            const std::optional<FatSpan> span = ChangedFatSpan(staged, fat->lastFAT);
            if (span && span->start + static_cast<int>(span->data.size()) > 16) {
                fat->lastFAT.clear();
                if (!FCard.writeUserZoneBytes(0, span->start, span->data, sessionID, false))
                    return failed();
                fat->lastFAT = staged;
            }
        }
    }
    bool written;
    if (!fat->lastFAT.empty()) {
        const std::optional<FatSpan> span = ChangedFatSpan(image, fat->lastFAT);
        if (!span) {
            PostStatusLog("Write FAT aborted. No changes to write.", false, true);
            fat->noteCardDirectory(last, true, mapped);
            fat->unwrittenCorrections = false;
            return true;
        }
        // Emptied while the write is in flight: after a failure nobody knows what the card
        // holds, and the next write rewrites the whole directory.
        fat->lastFAT.clear();
        written = FCard.writeUserZoneBytes(0, span->start, span->data, sessionID, false);
    } else {
        written = FCard.writeUserZone(0, 0, image, sessionID, false);
    }
    if (!written)
        return failed();
    fat->noteCardDirectory(last, true, mapped);
    fat->unwrittenCorrections = false;
    if (fat->freeSpaceMap)
        fat->mapFreeSpace();
    fat->lastFAT = image;
    return true;
}

bool CardFileSystem::initCardFileSystem(const std::string& sessionID, bool clearFat) {
    auto lock = LockFat();
    const int pageSize = FCard.getCardPageSize();
    const std::optional<Bytes> image = InitialFatImage(pageSize);
    if (!image)
        return FailWith("Failed to clear card. Invalid card page size: " +
                        std::to_string(pageSize));
    if (!FCard.writeUserZone(0, *image, sessionID, false))
        return FailWith("Failed to clear card. Unable to initialize card file directory.");
    if (clearFat)
        cardFat.set(nullptr);
    return true;
}

}  // namespace varolan
