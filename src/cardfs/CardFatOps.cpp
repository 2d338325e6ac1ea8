// The directory on the card: mapping every file's sectors (chain and cross-link checks),
// writing the directory back with the smallest aligned write, and initialising an empty one.
#include "cardfs/CardChain.h"
#include "cardfs/FatImage.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TCardFileSystem.h"
#include "cardfs/TFat.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

void DeleteWith(TFatEntry& entry, const std::string& why) {
    PostErrorLog(why + GetFileTypeName(entry.fileType));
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

bool TCardFileSystem::mapFreeSpace(const std::string& sessionID) {
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat)
        return FailWith("Failed to map free space. Missing card file directory.");
    if (fat->freeSpaceMap)
        return true;

    for (auto& owned : fat->entries) {
        TFatEntry& entry = *owned;
        if (!entry.inUse())
            continue;
        if (entry.zone < 0 || entry.zone > fat->maxZones - 1) {
            DeleteWith(entry, "Invalid zone. Deleted file: ");
            continue;
        }
        if (entry.sector < 0 || entry.sector > fat->sectorsPerZone - 1) {
            DeleteWith(entry, "Invalid sector. Deleted file: ");
            continue;
        }
        Bytes unused;
        switch (ReadFileChain(FCard, *fat, entry, sessionID, true, unused)) {
            case TChainResult::crOk:
            case TChainResult::crLooped:  // deleted below as cross-linked
                break;
            case TChainResult::crInvalidZone:
            case TChainResult::crInvalidSector:
                DeleteWith(entry, "Failed to read file. Deleted file: ");
                break;
            case TChainResult::crReadFailed:
                // A card or server failure says nothing about the file: deleting it here would
                // remove it from the card at the next directory write. No map is made, so no
                // sector is handed out on an incomplete picture.
                return FailWith("Failed to map free space. Failed to read file: " +
                                GetFileTypeName(entry.fileType));
        }
    }

    // Sectors shared between two files: both are suspect, both go. Sector 15 is an ordinary
    // sector on cards with 16 sectors per zone, so every item takes part.
    //
    // An entry with the same type and first sector as an earlier one is not a second file but
    // the same file twice: what a compacting directory write leaves when the card is pulled
    // after it has written an entry's new place and before its old place. The later copy is
    // dropped and the file kept.
    const size_t count = fat->entries.size();
    for (size_t i = 0; i + 1 < count; ++i) {
        TFatEntry& a = *fat->entries[i];
        if (!a.inUse())
            continue;
        for (size_t k = i + 1; k < count; ++k) {
            TFatEntry& b = *fat->entries[k];
            if (b.inUse() && !a.crossLinked && !b.crossLinked && b.fileType == a.fileType &&
                b.zone == a.zone && b.sector == a.sector) {
                PostStatusLog("Removed duplicate directory entry: " + GetFileTypeName(b.fileType),
                              false, true);
                b.Delete();
                continue;
            }
            if (b.inUse() && SharesSector(a, b)) {
                a.crossLinked = true;
                b.crossLinked = true;
            }
        }
    }
    for (auto& owned : fat->entries) {
        if (owned->crossLinked)
            DeleteWith(*owned, "Deleted cross linked file: ");
    }

    if (!fat->freeSpaceMap)
        fat->freeSpaceMap = std::make_unique<TFreeSpaceMap>();
    fat->mapFreeSpace();
    return true;
}

bool TCardFileSystem::writeFAT(const std::string& sessionID, bool defrag) {
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat)
        return FailWith("Write card file directory failed. Missing card file directory.");
    if (defrag)
        DefragmentFat(*fat);
    const Bytes image = BuildFatImage(*fat);
    // A compaction moves entries down and lowers the last-in-use offset (header byte 3). The
    // card takes a long write as several 16-byte writes in address order, so a card pulled in
    // between could hold the lowered offset while entries above it have not moved yet: those
    // files would be cut off. The entries therefore go first under the old offset, and the
    // offset is lowered by a second write of the first block alone.
    if (fat->lastFAT.size() > 3 && image.size() > 16 &&
        static_cast<unsigned char>(image[3]) < static_cast<unsigned char>(fat->lastFAT[3])) {
        Bytes staged = image;
        staged[3] = fat->lastFAT[3];
        const std::optional<FatSpan> span = ChangedFatSpan(staged, fat->lastFAT);
        if (span && span->start + static_cast<int>(span->data.size()) > 16) {
            fat->lastFAT.clear();
            if (!FCard.writeUserZoneBytes(0, span->start, span->data, sessionID, false))
                return FailWith("Write card file directory failed. Write user zone 0 failed.");
            fat->lastFAT = staged;
        }
    }
    bool written;
    if (!fat->lastFAT.empty()) {
        const std::optional<FatSpan> span = ChangedFatSpan(image, fat->lastFAT);
        if (!span) {
            PostStatusLog("Write FAT aborted. No changes to write.", false, true);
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
        return FailWith("Write card file directory failed. Write user zone 0 failed.");
    if (fat->freeSpaceMap)
        fat->mapFreeSpace();
    fat->lastFAT = image;
    return true;
}

bool TCardFileSystem::initCardFileSystem(const std::string& sessionID, bool clearFat) {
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
