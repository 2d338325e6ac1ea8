// Loading the card file directory of user zone 0 into cardFat. Mapping (the chain check of
// every file) is in CardFatOps.cpp.
#include "cardfs/CardFileSystem.h"
#include "cardfs/FatImage.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TFat.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

// An entry with the same type and first sector as an earlier one is not a second file but the
// same file twice: what a compacting directory write leaves when the card is pulled after it
// has written an entry's new place and before its old place. The later copy goes, whether or
// not the directory is ever mapped: left in place, a rewrite of the file would clear one copy
// and the other would keep pointing at the old chain. True when a copy was removed.
bool RemoveDuplicateEntries(TFat& fat) {
    bool removed = false;
    for (size_t i = 0; i < fat.entries.size(); ++i) {
        const TFatEntry& a = *fat.entries[i];
        // Entries without a chain (first zone and sector 15) share no sectors with anything.
        if (!a.inUse() || (a.zone == 15 && a.sector == 15))
            continue;
        for (size_t k = i + 1; k < fat.entries.size(); ++k) {
            TFatEntry& b = *fat.entries[k];
            if (b.inUse() && b.fileType == a.fileType && b.zone == a.zone && b.sector == a.sector) {
                PostStatusLog("Removed duplicate directory entry: " + GetFileTypeName(b.fileType),
                              false, true);
                b.Delete();
                removed = true;
            }
        }
    }
    return removed;
}

}  // namespace

CardFileSystem::CardFileSystem(CardZoneIO& card, ProcessLock& fatLock,
                               const std::atomic<bool>* stop)
    : FCard(card), FFatLock(fatLock), FStop(stop) {}

std::unique_lock<ProcessLock> CardFileSystem::LockFat() {
    return LockOrAbandon(FFatLock, GetGuiDispatcher(), FStop);
}

bool CardFileSystem::WriteLoadCorrections(TFat& fat, const std::string& sessionID) {
    if (!fat.unwrittenCorrections)
        return true;
    return writeFAT(sessionID, false);
}

bool CardFileSystem::readFAT(bool mapFreeSpace, const std::string& sessionID) {
    // fatLock from the test of cardFat to the end of the load, so that two threads never load
    // the directory twice; the zone reads inside take zoneLock after it.
    auto lock = LockFat();
    if (cardFat.get())
        return false;
    const Bytes header = FCard.readUserZone(0, 4, sessionID);
    if (header.size() < 4) {
        PostErrorLog(
            "Failed to read card file directory. Empty bytes returned for card file directory "
            "header.");
        return false;
    }
    auto fat = std::make_shared<TFat>();
    cardFat.set(fat);
    if (!LoadFatHeader(*fat, header, FCard.getCardPageSize()))
        return false;
    const Bytes directory = FCard.readUserZone(0, fat->endOfDirectoryZoneOffset + 1, sessionID);
    if (directory.empty()) {
        PostErrorLog(
            "Failed to read card file directory. Empty bytes returned for card file directory.");
        return false;
    }
    LoadFatEntries(*fat, directory);
    fat->noteCardDirectory(fat->lastFileInUseOffset, true, false);
    fat->unwrittenCorrections = RemoveDuplicateEntries(*fat);
    return mapFreeSpace ? this->mapFreeSpace(sessionID) : true;
}

}  // namespace varolan
