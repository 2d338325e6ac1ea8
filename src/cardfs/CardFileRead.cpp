// Reading card files along their sector chains, and the auto-renewal settings file.
#include "cardfs/CardChain.h"
#include "cardfs/CardFileSystem.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TAutoRenewal2File.h"
#include "cardfs/TCardFile.h"
#include "cardfs/TFat.h"
#include "runtime/MessageQueue.h"

namespace varolan {

// Walks a file's chain from the entry's first zone and sector. Each sector's first byte links to
// the next one (high nibble zone, low nibble sector), so link 0x3A leads to zone 3, sector 10, and
// link 0xFF (zone 15, sector 15) ends the chain. On success the entry's sector list holds the
// whole chain.
ChainResult ReadFileChain(CardZoneIO& card, const TFat& fat, TFatEntry& entry,
                          const std::string& sessionID, bool mapOnly, Bytes& payload,
                          ReadFailure* failure) {
    // The list is rebuilt on every walk. A pair is added before it is checked, so after an invalid
    // zone or sector the list ends with the bad pair.
    entry.sectorList = TSectorList();
    int zone = entry.zone;
    int sector = entry.sector;
    while (!(zone == 15 && sector == 15)) {
        entry.sectorList.add(zone, sector);
        // A zone of 15 passes the loop test only with a sector other than 15, so it fails here as
        // an invalid zone.
        if (zone > fat.maxZones - 1) {
            PostErrorLog("Failed to read card file. Invalid zone.");
            return ChainResult::crInvalidZone;
        }
        if (sector > fat.sectorsPerZone - 1) {
            PostErrorLog("Failed to read card file. Invalid sector.");
            return ChainResult::crInvalidSector;
        }
        // Directory zones count from 0 and card zones from 1, so directory zone 0 is card zone 1.
        // With mapOnly the driver may return only the link byte.
        const Bytes bytes = card.readUserZone(zone + 1, sector, sessionID, mapOnly, failure);
        if (bytes.empty()) {
            PostErrorLog("Failed to read card file. Card read empty bytes.");
            return ChainResult::crReadFailed;
        }
        const auto link = static_cast<unsigned char>(bytes[0]);
        zone = link >> 4;
        sector = link & 0x0F;
        // A link to a sector already in the list means the chain would revisit it. The walk stops
        // before reading that sector again and marks the entry cross-linked.
        if (entry.sectorList.sectorExists(zone, sector)) {
            entry.crossLinked = true;
            PostErrorLog("Get file aborted. Card file looped.");
            return ChainResult::crLooped;
        }
        if (!mapOnly)
            payload.append(bytes, 1, Bytes::npos);
    }
    return ChainResult::crOk;
}

std::unique_ptr<TCardFile> CardFileSystem::getCryptoFile(int fileType, TFatEntry* fatEntry,
                                                         const std::string& sessionID, bool mapOnly,
                                                         ReadFailure* failure) {
    auto lock = LockFat();
    // why refers to the caller's failure, or to a local when none is given, so later assignments
    // need no null checks. Not-found and empty-file returns leave it at rfNone.
    ReadFailure ignored = ReadFailure::rfNone;
    ReadFailure& why = failure ? *failure : ignored;
    why = ReadFailure::rfNone;
    // readFAT loads only when no directory is loaded. Its result is not checked because cardFat is
    // tested next.
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat) {
        PostErrorLog("Failed to read card file. Missing card file directory.");
        why = ReadFailure::rfServerError;
        return nullptr;
    }
    // A given entry is used as is and fileType is then ignored, which lets callers read entries
    // they gathered themselves.
    TFatEntry* entry = fatEntry ? fatEntry : fat->getFatEntry(fileType);
    if (!entry) {
        PostStatusLog("Get file aborted. File not found.", true, true);
        return nullptr;
    }
    if (!entry->inUse()) {
        PostStatusLog("Get file aborted. Attempted to read empty file.", true, true);
        return nullptr;
    }
    Bytes payload;
    const ChainResult chain = ReadFileChain(FCard, *fat, *entry, sessionID, mapOnly, payload, &why);
    if (chain != ChainResult::crOk) {
        // A chain that leaves the card's zones or loops is the file's own fault, like a read
        // the card refused.
        if (chain != ChainResult::crReadFailed || why == ReadFailure::rfNone)
            why = ReadFailure::rfCardError;
        return nullptr;
    }
    // The type comes from the entry, not from the argument, so a call with the empty type still
    // labels the file correctly.
    auto file = std::make_unique<TCardFile>(std::move(payload));
    file->fileType = entry->fileType;
    return file;
}

std::unique_ptr<TCardFiles> CardFileSystem::getCryptoFiles(int fileType,
                                                           const std::string& sessionID, bool) {
    auto lock = LockFat();
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat) {
        PostErrorLog("Failed to read card files. Missing card file directory.");
        return nullptr;
    }
    std::unique_ptr<TCardFiles> files;
    // Whole files whatever mapOnly says: the caller wants their contents.
    for (TFatEntry* entry : fat->getFatEntries(fileType)) {
        // No failure is passed, so an unreadable file and a server failure are both skipped
        // without a trace here.
        if (auto file = getCryptoFile(fileType, entry, sessionID, false)) {
            if (!files)
                files = std::make_unique<TCardFiles>();
            files->push_back(std::move(file));
        }
    }
    return files;
}

std::unique_ptr<TCardFiles> CardFileSystem::getCryptoFilesByTypes(const TCardFileTypes& fileTypes,
                                                                  const std::string& sessionID,
                                                                  bool, ReadFailure* failure) {
    auto lock = LockFat();
    if (failure)
        *failure = ReadFailure::rfNone;
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = cardFat.get();
    if (!fat) {
        PostErrorLog("Failed to read card files by type. Missing card file directory.");
        if (failure)
            *failure = ReadFailure::rfServerError;
        return nullptr;
    }
    std::unique_ptr<TCardFiles> files;
    // Directory order drives the result. A type listed twice in fileTypes reads each matching
    // entry twice and returns it twice.
    for (size_t i = 0; i < fat->entries.size(); ++i) {
        TFatEntry* entry = fat->entries[i].get();
        for (int type : fileTypes) {
            if (type != entry->fileType)
                continue;
            // Each file gets its own why, so one file's reason never carries over to the next.
            ReadFailure why = ReadFailure::rfNone;
            if (auto file = getCryptoFile(type, entry, sessionID, false, &why)) {
                if (!files)
                    files = std::make_unique<TCardFiles>();
                files->push_back(std::move(file));
                continue;
            }
            // Only a server failure ends the scan, and only when the caller asked for failure.
            // Every other null, including one with rfNone, is logged and skipped.
            if (why == ReadFailure::rfServerError && failure) {
                *failure = why;
                return files;
            }
            PostStatusLog("Skipped unreadable card file " + GetFileTypeName(type) + " at index " +
                              std::to_string(i) + ".",
                          true, true);
        }
    }
    return files;
}

std::unique_ptr<TAutoRenewal2File> CardFileSystem::getAutoRenewalSettings(
    const std::string& sessionID) {
    PostStatusLog("Reading auto renew settings...", true, true);
    // The data holds every sector's payload, so the 0xFF padding that writes add to fill the last
    // sector is part of it.
    std::unique_ptr<TCardFile> file = getCryptoFile(DT_RENEWAL2, nullptr, sessionID, false);
    if (!file)
        return nullptr;
    auto settings = std::make_unique<TAutoRenewal2File>(file->data);
    PostStatusLog("Read auto renew settings.", true, true);
    return settings;
}

}  // namespace varolan
