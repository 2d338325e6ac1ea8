// Writing, clearing and deleting card files. A rewrite clears the directory entry on the card
// before the first sector is overwritten, so an interrupted rewrite leaves the file missing,
// never half old and half new; the service then sends it again (with the directory write
// deferred, the old chain stays listed and untouched until then). A rewrite that cannot finish
// (card full, chains unreadable) is refused before anything is cleared.
#include "cardfs/CardFileSystem.h"
#include "cardfs/TCardFile.h"
#include "cardfs/TFat.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

// Directory or card full: the service must know, and the web page shows it as the card status.
void PostFull(CardZoneIO& card, const std::string& error, const std::string& status) {
    PostErrorLog(error, {.raiseOnServer = true});
    PostShortStatusText("Error");
    card.SetcardStatus(status);
}

}  // namespace

TFatEntry* CardFileSystem::putCryptoFile(int fileType, TFatEntry* fatEntry, const Bytes& data,
                                         bool update, const std::string& sessionID,
                                         bool bWriteFAT) {
    auto lock = LockFat();
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat || fat->entries.empty()) {
        PostErrorLog("Failed to write card file. Missing card file directory.");
        return nullptr;
    }
    if (fileType == TFatEntry::kEmptyType) {
        PostErrorLog("Missing card file type sent to write card file function.");
        return nullptr;
    }
    if (data.empty()) {
        PostErrorLog("Missing card file data sent to write card file function.");
        return nullptr;
    }
    if (!WriteLoadCorrections(*fat, sessionID)) {
        PostErrorLog("Failed to write card file. Failed to update card file directory.");
        return nullptr;
    }
    const size_t payload = static_cast<size_t>(fat->bytesPerSector - 1);
    Bytes filled = data;
    if (filled.size() % payload != 0)
        filled.append(payload - filled.size() % payload, '\xFF');
    const size_t needed = filled.size() / payload;

    TFatEntry* target = nullptr;
    bool newSectors = true;
    if (update && fatEntry) {
        target = fatEntry;
        std::unique_ptr<TCardFile> current;
        if (target->inUse()) {
            current = getCryptoFile(TFatEntry::kEmptyType, target, sessionID,
                                    target->fileType != fileType);
        }
        if (current && target->fileType == fileType && current->data == filled) {
            PostStatusLog("Skipped file write. Already written. No change.", false, true);
            return target;
        }
        // In place only when the cleared entry reaches the card before its sectors are
        // overwritten: with the directory write deferred, the card's directory still lists the
        // old chain, and a pull during the rewrite would leave it listing half old, half new
        // content. Such a rewrite takes new sectors, like one that changes length.
        newSectors = !current || target->sectorList.count() != needed || !bWriteFAT;
    }
    if (!target) {
        target = fat->getAvailableFatEntry();
        if (!target) {
            PostFull(FCard, "Failed to write card file. VarolanCard file directory full.",
                     "Failed to write card file. VarolanCard file directory is full.");
            return nullptr;
        }
    }
    if (newSectors) {
        // Mapped, and the room counted, before the old file is cleared: a rewrite that cannot
        // finish keeps the old content. The map is made while the target still lists its old
        // chain, so those sectors count as used and this write does not overwrite the old file.
        if (fat->freeSpaceMap)
            fat->mapFreeSpace();
        else
            mapFreeSpace(sessionID);
        if (!fat->freeSpaceMap) {
            PostErrorLog("Failed to write card file. Failed to map free space.");
            return nullptr;
        }
        if (fat->countFreeSectors() < static_cast<int>(needed)) {
            PostFull(FCard, "Failed to write card file. VarolanCard is full.",
                     "Failed to write card file. VarolanCard is full.");
            return nullptr;
        }
    }
    if (target->inUse()) {
        PostStatusLog("Clearing file...", false, true);
        if (!clearFATFile(target, sessionID, bWriteFAT)) {
            PostErrorLog("Failed to clear file.");
            return nullptr;
        }
        PostStatusLog("Cleared file.", false, true);
    }

    if (newSectors) {
        PostStatusLog("Writing to new entry.", false, true);
        target->Delete();
        for (size_t i = 0; i < needed; ++i) {
            std::unique_ptr<TSectorListItem> item = fat->getAvailableSector();
            if (!item) {
                // The sectors reserved so far go back at the next map rebuild; left in the
                // entry's list they would count as used for as long as the entry is empty.
                target->sectorList = TSectorList();
                PostFull(FCard, "Failed to write card file. VarolanCard is full.",
                         "Failed to write card file. VarolanCard is full.");
                return nullptr;
            }
            target->sectorList.add(item->zone, item->sector);
        }
    }

    const std::vector<TSectorListItem>& chain = target->sectorList.items();
    for (size_t i = 0; i < chain.size(); ++i) {
        if (target->zone == 15 && target->sector == 15) {
            target->zone = chain[0].zone;
            target->sector = chain[0].sector;
        }
        const int link = i + 1 < chain.size() ? chain[i + 1].zone * 16 + chain[i + 1].sector : 0xFF;
        Bytes image(1, static_cast<char>(link));
        image += filled.substr(i * payload, payload);
        if (!FCard.writeUserZone(chain[i].zone + 1, chain[i].sector, image, sessionID, false)) {
            // The entry stays empty (cleared); its chain must not stay counted as used.
            const TSectorListItem failed = chain[i];
            target->sectorList = TSectorList();
            PostErrorLog("Failed to write card file. Failed to write sector: " +
                         std::to_string(failed.zone + 1) + ":" + std::to_string(failed.sector) +
                         ".");
            return nullptr;
        }
    }
    target->fileType = fileType;
    if (bWriteFAT && !writeFAT(sessionID, true)) {
        PostErrorLog("Failed to write card file. Failed to update card file directory.");
        return nullptr;
    }
    return target;
}

TFatEntry* CardFileSystem::putCryptoFile(int fileType, int fatEntryIndex, const Bytes& data,
                                         const std::string& sessionID, bool bWriteFAT) {
    auto lock = LockFat();
    // Loaded first: resolving -1 against no directory would find no file of the type and put a
    // second one beside it.
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    TFatEntry* entry = nullptr;
    if (fatEntryIndex == -1) {
        entry = fat ? fat->getFatEntry(fileType) : nullptr;
    } else if (fatEntryIndex != -2) {
        if (!fat || fatEntryIndex < 0 ||
            static_cast<size_t>(fatEntryIndex) >= fat->entries.size()) {
            PostErrorLog("Failed to write card file. Card file directory index out of range.");
            return nullptr;
        }
        entry = fat->entries[static_cast<size_t>(fatEntryIndex)].get();
    }
    return putCryptoFile(fileType, entry, data, entry != nullptr, sessionID, bWriteFAT);
}

// The directory entry's change made safe: the directory loaded and its load-time corrections
// written first, then the change, then (when asked) the directory written.
bool CardFileSystem::ChangeFATEntry(TFatEntry* fatEntry, const std::string& sessionID,
                                    bool bWriteFAT, const EntryChange& change) {
    auto lock = LockFat();
    if (!fatEntry) {
        PostErrorLog(std::string("Missing directory entry for ") + change.what +
                     " card file function.");
        return false;
    }
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat) {
        PostErrorLog(std::string("Missing directory for ") + change.what + " card file function.");
        return false;
    }
    if (!WriteLoadCorrections(*fat, sessionID)) {
        PostErrorLog(change.failed);
        return false;
    }
    change.apply(*fatEntry);
    if (bWriteFAT && !writeFAT(sessionID, change.defrag)) {
        PostErrorLog(change.failed);
        return false;
    }
    return true;
}

bool CardFileSystem::clearFATFile(TFatEntry* fatEntry, const std::string& sessionID,
                                  bool bWriteFAT) {
    // The sector list stays: the old chain counts as used until the directory is written.
    return ChangeFATEntry(
        fatEntry, sessionID, bWriteFAT,
        {"clear", "Failed to write directory entry.", false, [](TFatEntry& entry) {
             entry.fileType = TFatEntry::kEmptyType;
             entry.zone = 15;
             entry.sector = 15;
         }});
}

bool CardFileSystem::deleteFATFile(TFatEntry* fatEntry, const std::string& sessionID,
                                   bool bWriteFAT) {
    return ChangeFATEntry(
        fatEntry, sessionID, bWriteFAT,
        {"delete", "Failed to delete card file. Failed to update card file directory.", true,
         [](TFatEntry& entry) { entry.Delete(); }});
}

bool CardFileSystem::deleteFATFile(int fileType, const std::string& sessionID, bool bWriteFAT) {
    auto lock = LockFat();
    if (fileType < 0) {
        PostErrorLog("Missing file type for delete card file function.");
        return false;
    }
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat) {
        PostErrorLog("Missing directory for delete card file function.");
        return false;
    }
    TFatEntry* entry = fat->getFatEntry(fileType);
    return entry ? deleteFATFile(entry, sessionID, bWriteFAT) : true;
}

bool CardFileSystem::deleteFATFiles(int fileType, const std::string& sessionID, bool bWriteFAT) {
    auto lock = LockFat();
    if (fileType < 0) {
        PostErrorLog("Missing file type for delete card files function.");
        return false;
    }
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat) {
        PostErrorLog("Missing directory for delete card files function.");
        return false;
    }
    if (!WriteLoadCorrections(*fat, sessionID)) {
        PostErrorLog("Failed to delete card files. Failed to update card file directory.");
        return false;
    }
    bool deleted = false;
    // Gathered first: deleting an entry of type 255 must not make it match again.
    for (TFatEntry* entry : fat->getFatEntries(fileType))
        deleted = deleteFATFile(entry, sessionID, false) || deleted;
    if (bWriteFAT && deleted && !writeFAT(sessionID, true)) {
        PostErrorLog("Failed to delete card files. Failed to update card file directory.");
        return false;
    }
    return true;
}

}  // namespace varolan
