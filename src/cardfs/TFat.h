#pragma once
// The card file directory in memory: header fields, entries, and the sector map.
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/Bytes.h"

namespace varolan {

struct TSectorListItem {
    int zone = 0;  // directory numbering 0-14 (card user zone = zone + 1)
    int sector = 0;
};

// The sectors of one file, in chain order.
class TSectorList {
  public:
    void add(int zone, int sector) { FItems.push_back({zone, sector}); }
    bool sectorExists(int zone, int sector) const;
    const std::vector<TSectorListItem>& items() const { return FItems; }
    size_t count() const { return FItems.size(); }
    void clear() { FItems.clear(); }

  private:
    std::vector<TSectorListItem> FItems;
};

class TFatEntry {
  public:
    static constexpr int kEmptyType = 255;

    bool inUse() const { return fileType != kEmptyType; }
    // Back to an empty entry: type 255, zone 15, sector 15, no sectors, not cross-linked.
    void Delete();

    int fileType = kEmptyType;
    int zone = 15;
    int sector = 15;
    TSectorList sectorList;
    bool crossLinked = false;
};

// Sector states, indexed [directory zone][sector].
class TFreeSpaceMap {
  public:
    enum State : int { Free = 0, Used = 1, Reserved = 2 };
    void resize(int zones, int sectorsPerZone);
    std::vector<std::vector<int>> entries;
};

class TFat {
  public:
    TFat();

    // First entry of that type, or null.
    TFatEntry* getFatEntry(int fileType);
    // Every entry of that type in directory order (not owned); empty when there is none.
    std::vector<TFatEntry*> getFatEntries(int fileType);
    // The type of the entry at index; std::out_of_range for an index outside the list.
    int getFatEntryFileType(int index) const;
    // First empty entry, or null.
    TFatEntry* getAvailableFatEntry();
    // First free sector, marked reserved until the next mapFreeSpace; null when none is free
    // or when there is no map (which posts its error).
    std::unique_ptr<TSectorListItem> getAvailableSector();
    // Rebuilds the map from the entries' sector lists and the sectors the card's directory may
    // still list (posts an error when there is no map).
    void mapFreeSpace();
    // Sectors in the map that are free now.
    int countFreeSectors() const;
    // Resets an entry of this directory (refreshing the map when one exists); false when the
    // entry is not in this directory. ("delete" itself is a C++ keyword.)
    bool deleteEntry(TFatEntry* entry);
    // The directory image sent to the server: the header as held, then two bytes per entry.
    Bytes toString() const;

    int endOfDirectoryZoneOffset = -1;
    int bytesPerSector = -1;
    int zoneInfo = -1;
    int maxZones = -1;
    int sectorsPerZone = -1;
    int lastFileInUseOffset = -1;
    std::vector<std::unique_ptr<TFatEntry>> entries;
    std::unique_ptr<TFreeSpaceMap> freeSpaceMap;
    Bytes lastFAT;

    // What the directory on the card may still list, whatever memory says since: a sector is
    // handed out only once a directory without it is on the card. After a failed directory
    // write the card may hold the old or the new directory (or part of each), so both count.
    // The first sectors of the entries the card may list:
    std::vector<std::pair<int, int>> cardFirstSectors;
    // The sectors of their chains, known from the first mapping on:
    std::set<std::pair<int, int>> cardSectors;
    // The highest last-in-use offset the card may hold:
    int cardLastFileInUse = 0;
    // Corrections made in memory when the directory was loaded (duplicate entries removed)
    // that must reach the card before anything else changes.
    bool unwrittenCorrections = false;

    // Records the entries as written to the card with last-in-use offset last (written: the
    // write succeeded; else the card may or may not hold them). Their sector lists count when
    // mapped is set.
    void noteCardDirectory(int last, bool written, bool mapped);
};

}  // namespace varolan
