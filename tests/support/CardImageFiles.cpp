/*
 * Reads and writes a card's files straight on sim::CardModel zones. Zone 0 holds a 4-byte header
 * (end of directory, bytes per sector, sectors per zone less one in the low nibble, L) followed by
 * 2-byte entries of a location byte (zone * 16 + sector) and a type. Directory zone z is card zone
 * z + 1. Each sector starts with a link byte in the same packed form, FF ending the chain, and the
 * rest is payload. Every function reads the geometry again from the card, so writes between calls
 * are seen.
 */
#include "support/CardImageFiles.h"

#include <algorithm>
#include <set>

namespace varolan::test {

namespace {
// The byte as 0 to 255, whatever the signedness of char.
int At(const Bytes& b, size_t i) {
    return static_cast<unsigned char>(b[i]);
}
}  // namespace

ImageGeometry ReadGeometry(const sim::CardModel& card) {
    const Bytes header = card.readZone(0, 0, 4);
    ImageGeometry g;
    g.eod = At(header, 0);
    g.bytesPerSector = At(header, 1);
    // A low nibble of 3 gives 4 sectors per zone.
    g.sectorsPerZone = (At(header, 2) & 0x0F) + 1;
    g.lastFileInUse = At(header, 3);
    return g;
}

std::vector<ImageEntry> ReadEntries(const sim::CardModel& card) {
    const ImageGeometry g = ReadGeometry(card);
    // Bytes 0 to eod inclusive.
    const Bytes dir = card.readZone(0, 0, g.eod + 1);
    std::vector<ImageEntry> out;
    // Entry k has its location at byte 4 + 2k and its type at 5 + 2k; entries run while the type
    // byte lies within eod, so eod 9 gives entries 0 to 2.
    for (int k = 0; 5 + 2 * k <= g.eod; ++k) {
        // L counts directory bytes in use, not entries: L = 6 covers entry 0 only.
        if (5 + 2 * k >= g.lastFileInUse || At(dir, 5 + 2 * k) == 0xFF)
            continue;
        ImageEntry e;
        e.index = k;
        e.fileType = At(dir, 5 + 2 * k);
        e.zone = At(dir, 4 + 2 * k) >> 4;
        e.sector = At(dir, 4 + 2 * k) & 0x0F;
        out.push_back(e);
    }
    return out;
}

std::optional<Bytes> ReadChain(const sim::CardModel& card, int zone, int sector,
                               std::vector<std::pair<int, int>>* sectors) {
    const ImageGeometry g = ReadGeometry(card);
    std::set<std::pair<int, int>> seen;
    Bytes payload;
    // The link FF decodes to 15.15; a chain starting there reads as an empty payload.
    while (!(zone == 15 && sector == 15)) {
        // Zone 15 with any other sector, or a sector at or past sectorsPerZone, leaves the card; a
        // sector already seen means a loop.
        if (zone > 14 || sector >= g.sectorsPerZone || !seen.insert({zone, sector}).second)
            return std::nullopt;
        if (sectors)
            sectors->push_back({zone, sector});
        const Bytes s = card.readZone(zone + 1, sector * g.bytesPerSector, g.bytesPerSector);
        // The link byte is dropped; the FF fill is kept, so a file reads back padded to whole
        // sectors.
        payload += s.substr(1);
        zone = At(s, 0) >> 4;
        sector = At(s, 0) & 0x0F;
    }
    return payload;
}

std::map<int, std::pair<int, Bytes>> ReadAllFiles(const sim::CardModel& card) {
    std::map<int, std::pair<int, Bytes>> out;
    for (const ImageEntry& e : ReadEntries(card)) {
        // Entries whose chain is broken are left out without notice.
        if (auto data = ReadChain(card, e.zone, e.sector))
            out[e.index] = {e.fileType, *data};
    }
    return out;
}

CardImage ReadCardImage(const sim::CardModel& card) {
    CardImage out;
    const ImageGeometry g = ReadGeometry(card);
    const Bytes header = card.readZone(0, 0, 4);
    // The first three header bytes must be exactly these, which fixes eod, a 64-byte sector
    // (payload 63, as Filled assumes) and 16 sectors per zone.
    if (header.substr(0, 3) != Bytes("\xFE\x40\xFF", 3) || g.lastFileInUse > g.eod + 1) {
        out.valid = false;
        out.why = "directory header";
        return out;
    }
    out.lastFileInUse = g.lastFileInUse;
    // Sectors of every file read so far; when two files share a sector, the later entry is the one
    // named.
    std::set<std::pair<int, int>> used;
    for (const ImageEntry& e : ReadEntries(card)) {
        CardImageFile file{e.fileType, {}, e.index, {}};
        std::optional<Bytes> data = ReadChain(card, e.zone, e.sector, &file.sectors);
        if (!data) {
            out.valid = false;
            out.why = "entry " + std::to_string(e.index) + ": broken chain";
            return out;
        }
        for (const auto& at : file.sectors) {
            if (!used.insert(at).second) {
                out.valid = false;
                out.why = "entry " + std::to_string(e.index) + ": cross-linked";
                return out;
            }
        }
        file.data = std::move(*data);
        out.files.push_back(std::move(file));
    }
    return out;
}

std::string CardImage::Layout() const {
    std::string out = "L=" + std::to_string(lastFileInUse);
    for (const CardImageFile& f : files) {
        out += " " + std::to_string(f.index) + ":" + std::to_string(f.fileType) + "@";
        for (size_t i = 0; i < f.sectors.size(); ++i) {
            out += (i ? ">" : "") + std::to_string(f.sectors[i].first) + "." +
                   std::to_string(f.sectors[i].second);
        }
    }
    return out;
}

void SetEntry(sim::CardModel& card, int index, int fileType, int zone, int sector) {
    card.writeZone(0, 4 + 2 * index,
                   Bytes{static_cast<char>(zone * 16 + sector), static_cast<char>(fileType)});
    const ImageGeometry g = ReadGeometry(card);
    // L becomes the offset just past this entry's type byte, capped at eod + 1, and is only ever
    // raised: index 2 needs 10.
    const int needed = std::min(6 + 2 * index, g.eod + 1);
    if (g.lastFileInUse < needed)
        card.writeZone(0, 3, Bytes(1, static_cast<char>(needed)));
}

void SetLink(sim::CardModel& card, int zone, int sector, int link) {
    const ImageGeometry g = ReadGeometry(card);
    // Only the link byte is written; the payload stays.
    card.writeZone(zone + 1, sector * g.bytesPerSector, Bytes(1, static_cast<char>(link)));
}

void PutFile(sim::CardModel& card, int index, int fileType, const Bytes& data,
             const std::vector<std::pair<int, int>>& sectors) {
    const ImageGeometry g = ReadGeometry(card);
    const size_t p = static_cast<size_t>(g.payload());
    Bytes filled = data;
    // With payload 63, 100 bytes become 126.
    if (filled.size() % p != 0)
        filled.append(p - filled.size() % p, '\xFF');
    for (size_t i = 0; i < sectors.size(); ++i) {
        // The last sector's link is FF, ending the chain.
        const int link =
            i + 1 < sectors.size() ? sectors[i + 1].first * 16 + sectors[i + 1].second : 0xFF;
        Bytes image(1, static_cast<char>(link));
        image += filled.substr(i * p, p);
        image.resize(static_cast<size_t>(g.bytesPerSector), '\xFF');
        card.writeZone(sectors[i].first + 1, sectors[i].second * g.bytesPerSector, image);
    }
    // The entry is set after the data, to the first sector, so sectors must not be empty.
    SetEntry(card, index, fileType, sectors.front().first, sectors.front().second);
}

Bytes Filled(Bytes data, size_t payload) {
    // payload must be above zero.
    if (data.size() % payload)
        data.append(payload - data.size() % payload, '\xFF');
    return data;
}

}  // namespace varolan::test
