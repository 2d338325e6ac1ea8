#pragma once
// Card files straight on a simulated card's zones, without the agent: tests prepare a card with
// files (or damage it: loops, cross-links) and read back what the card really holds, decoded
// independently of the agent's own reader.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "sim/card/CardModel.h"

namespace varolan::test {

// One directory entry as the card holds it.
struct ImageEntry {
    int index = 0;
    int fileType = 255;
    int zone = 15;  // directory numbering
    int sector = 15;
};

struct ImageGeometry {
    int eod = 0;
    int bytesPerSector = 0;
    int sectorsPerZone = 0;
    int lastFileInUse = 0;
    int entryCount() const { return (eod - 3) / 2; }
    int payload() const { return bytesPerSector - 1; }
};

ImageGeometry ReadGeometry(const sim::CardModel& card);
// Entries in use (index below L, type not FF), in directory order.
std::vector<ImageEntry> ReadEntries(const sim::CardModel& card);
// A file's payload along its chain; nothing when the chain leaves the card or loops. sectors,
// when given, receives the chain (directory numbering).
std::optional<Bytes> ReadChain(const sim::CardModel& card, int zone, int sector,
                               std::vector<std::pair<int, int>>* sectors = nullptr);
// Every readable file in use: directory index -> (type, payload).
std::map<int, std::pair<int, Bytes>> ReadAllFiles(const sim::CardModel& card);

// One file as the card holds it.
struct CardImageFile {
    int fileType = 0;
    Bytes data;
    int index = 0;                             // directory entry
    std::vector<std::pair<int, int>> sectors;  // chain, directory numbering
};

// The card's files: valid is false (with why) when the directory header is not the card's, an
// entry's chain leaves the card or loops, or two entries share a sector.
struct CardImage {
    bool valid = true;
    std::string why;
    std::vector<CardImageFile> files;  // in directory order
    int lastFileInUse = 0;
    // "index:type@zone.sector>zone.sector..." for each file, for messages.
    std::string Layout() const;
};
CardImage ReadCardImage(const sim::CardModel& card);

// Writes a file into the given sectors (directory numbering, chain order) and sets entry
// `index` to it, raising L when needed. data is FF-filled to whole sectors.
void PutFile(sim::CardModel& card, int index, int fileType, const Bytes& data,
             const std::vector<std::pair<int, int>>& sectors);
// Sets only a directory entry (location and type), raising L when needed.
void SetEntry(sim::CardModel& card, int index, int fileType, int zone, int sector);
// Writes one sector's link byte.
void SetLink(sim::CardModel& card, int zone, int sector, int link);
// data FF-filled to whole sectors of the given payload, as a file reads back.
Bytes Filled(Bytes data, size_t payload = 63);

}  // namespace varolan::test
