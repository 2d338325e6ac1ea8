/*
 * Implements the in-memory card directory: lookups over the entry list, deleting entries, the
 * free-space map, and the record of what the card itself may still list. mapFreeSpace rebuilds the
 * map from every entry's sector list plus cardSectors. getAvailableSector then hands out Free
 * sectors one at a time, marking each Reserved so that the next call moves on. A reservation lasts
 * only until the next rebuild.
 */
#include "cardfs/TFat.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/MessageQueue.h"

namespace varolan {

bool TSectorList::sectorExists(int zone, int sector) const {
    for (const TSectorListItem& item : FItems) {
        if (item.zone == zone && item.sector == sector)
            return true;
    }
    return false;
}

// Zone 15 and sector 15 pack into 0xFF in toString, so a deleted entry is written as FF FF.
void TFatEntry::Delete() {
    fileType = kEmptyType;
    zone = 15;
    sector = 15;
    sectorList = TSectorList();
    crossLinked = false;
}

// Every cell is set to Free, dropping all Used and Reserved marks. A negative count, such as the
// -1 of an unloaded header, gives an empty dimension.
void TFreeSpaceMap::resize(int zones, int sectorsPerZone) {
    entries.assign(static_cast<size_t>(std::max(zones, 0)),
                   std::vector<int>(static_cast<size_t>(std::max(sectorsPerZone, 0)), Free));
}

TFat::TFat() = default;

TFatEntry* TFat::getFatEntry(int fileType) {
    for (auto& e : entries) {
        if (e->fileType == fileType)
            return e.get();
    }
    return nullptr;
}

std::vector<TFatEntry*> TFat::getFatEntries(int fileType) {
    std::vector<TFatEntry*> found;
    for (auto& e : entries) {
        if (e->fileType == fileType)
            found.push_back(e.get());
    }
    return found;
}

int TFat::getFatEntryFileType(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= entries.size()) {
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    }
    return entries[static_cast<size_t>(index)]->fileType;
}

TFatEntry* TFat::getAvailableFatEntry() {
    return getFatEntry(TFatEntry::kEmptyType);
}

std::unique_ptr<TSectorListItem> TFat::getAvailableSector() {
    if (!freeSpaceMap) {
        PostErrorLog("Failed to get available sector. Missing free space map.");
        return nullptr;
    }
    // Scans zone by zone, lowest sector first. With zone 0 full and sector 2 of zone 1 free, it
    // returns zone 1, sector 2.
    for (size_t z = 0; z < freeSpaceMap->entries.size(); ++z) {
        std::vector<int>& zone = freeSpaceMap->entries[z];
        for (size_t s = 0; s < zone.size(); ++s) {
            if (zone[s] == TFreeSpaceMap::Free) {
                zone[s] = TFreeSpaceMap::Reserved;
                auto item = std::make_unique<TSectorListItem>();
                item->zone = static_cast<int>(z);
                item->sector = static_cast<int>(s);
                return item;
            }
        }
    }
    return nullptr;
}

void TFat::mapFreeSpace() {
    if (!freeSpaceMap) {
        PostErrorLog("Unable to generate free space map. Free space map object doesn't exist.");
        return;
    }
    // The resize resets every cell to Free first, so reservations from getAvailableSector are lost
    // unless the sector is now in some list.
    freeSpaceMap->resize(maxZones, sectorsPerZone);
    for (const auto& e : entries) {
        for (const TSectorListItem& item : e->sectorList.items()) {
            if (item.zone >= 0 && item.zone < maxZones && item.sector >= 0 &&
                item.sector < sectorsPerZone) {
                freeSpaceMap
                    ->entries[static_cast<size_t>(item.zone)][static_cast<size_t>(item.sector)] =
                    TFreeSpaceMap::Used;
            }
        }
    }
    // Adding cardSectors keeps a sector Used after its entry is deleted in memory, for as long as
    // the card may still list it.
    for (const auto& [zone, sector] : cardSectors) {
        if (zone >= 0 && zone < maxZones && sector >= 0 && sector < sectorsPerZone) {
            freeSpaceMap->entries[static_cast<size_t>(zone)][static_cast<size_t>(sector)] =
                TFreeSpaceMap::Used;
        }
    }
}

int TFat::countFreeSectors() const {
    int free = 0;
    if (!freeSpaceMap)
        return 0;
    for (const std::vector<int>& zone : freeSpaceMap->entries) {
        for (int state : zone)
            free += state == TFreeSpaceMap::Free ? 1 : 0;
    }
    return free;
}

void TFat::noteCardDirectory(int last, bool written, bool mapped) {
    std::vector<std::pair<int, int>> firsts;
    std::set<std::pair<int, int>> sectors;
    for (const auto& e : entries) {
        if (!e->inUse())
            continue;
        firsts.emplace_back(e->zone, e->sector);
        for (const TSectorListItem& item : e->sectorList.items())
            sectors.emplace(item.zone, item.sector);
    }
    // A successful write replaces the card's view. After a failed write, the new entries are
    // appended and the offset keeps its maximum, since the card may hold either directory.
    // cardSectors changes only when mapped is set.
    if (written) {
        cardFirstSectors = std::move(firsts);
        cardLastFileInUse = last;
        if (mapped)
            cardSectors = std::move(sectors);
        return;
    }
    cardFirstSectors.insert(cardFirstSectors.end(), firsts.begin(), firsts.end());
    cardLastFileInUse = std::max(cardLastFileInUse, last);
    if (mapped)
        cardSectors.insert(sectors.begin(), sectors.end());
}

bool TFat::deleteEntry(TFatEntry* entry) {
    for (auto& e : entries) {
        if (e.get() == entry) {
            // The entry is reset in place, not removed, so the list length and the indexes of
            // later entries stay the same.
            e->Delete();
            if (freeSpaceMap)
                mapFreeSpace();
            return true;
        }
    }
    return false;
}

Bytes TFat::toString() const {
    Bytes out;
    for (int v : {endOfDirectoryZoneOffset, bytesPerSector, zoneInfo, lastFileInUseOffset}) {
        out.push_back(static_cast<char>(v & 0xFF));
    }
    for (const auto& e : entries) {
        // The zone goes in the high nibble and the sector in the low nibble: zone 2, sector 3
        // gives 0x23. The header fields still at -1 are written as 0xFF by the mask.
        out.push_back(static_cast<char>((e->zone * 16 + e->sector) & 0xFF));
        out.push_back(static_cast<char>(e->fileType & 0xFF));
    }
    return out;
}

}  // namespace varolan
