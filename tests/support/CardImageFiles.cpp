#include "support/CardImageFiles.h"

#include <algorithm>
#include <set>

namespace varolan::test {

namespace {
int At(const Bytes& b, size_t i) {
    return static_cast<unsigned char>(b[i]);
}
}  // namespace

ImageGeometry ReadGeometry(const sim::CardModel& card) {
    const Bytes header = card.readZone(0, 0, 4);
    ImageGeometry g;
    g.eod = At(header, 0);
    g.bytesPerSector = At(header, 1);
    g.sectorsPerZone = (At(header, 2) & 0x0F) + 1;
    g.lastFileInUse = At(header, 3);
    return g;
}

std::vector<ImageEntry> ReadEntries(const sim::CardModel& card) {
    const ImageGeometry g = ReadGeometry(card);
    const Bytes dir = card.readZone(0, 0, g.eod + 1);
    std::vector<ImageEntry> out;
    for (int k = 0; 5 + 2 * k <= g.eod; ++k) {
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

std::optional<Bytes> ReadChain(const sim::CardModel& card, int zone, int sector) {
    const ImageGeometry g = ReadGeometry(card);
    std::set<std::pair<int, int>> seen;
    Bytes payload;
    while (!(zone == 15 && sector == 15)) {
        if (zone > 14 || sector >= g.sectorsPerZone || !seen.insert({zone, sector}).second)
            return std::nullopt;
        const Bytes s = card.readZone(zone + 1, sector * g.bytesPerSector, g.bytesPerSector);
        payload += s.substr(1);
        zone = At(s, 0) >> 4;
        sector = At(s, 0) & 0x0F;
    }
    return payload;
}

std::map<int, std::pair<int, Bytes>> ReadAllFiles(const sim::CardModel& card) {
    std::map<int, std::pair<int, Bytes>> out;
    for (const ImageEntry& e : ReadEntries(card)) {
        if (auto data = ReadChain(card, e.zone, e.sector))
            out[e.index] = {e.fileType, *data};
    }
    return out;
}

void SetEntry(sim::CardModel& card, int index, int fileType, int zone, int sector) {
    card.writeZone(0, 4 + 2 * index,
                   Bytes{static_cast<char>(zone * 16 + sector), static_cast<char>(fileType)});
    const ImageGeometry g = ReadGeometry(card);
    const int needed = std::min(6 + 2 * index, g.eod + 1);
    if (g.lastFileInUse < needed)
        card.writeZone(0, 3, Bytes(1, static_cast<char>(needed)));
}

void SetLink(sim::CardModel& card, int zone, int sector, int link) {
    const ImageGeometry g = ReadGeometry(card);
    card.writeZone(zone + 1, sector * g.bytesPerSector, Bytes(1, static_cast<char>(link)));
}

void PutFile(sim::CardModel& card, int index, int fileType, const Bytes& data,
             const std::vector<std::pair<int, int>>& sectors) {
    const ImageGeometry g = ReadGeometry(card);
    const size_t p = static_cast<size_t>(g.payload());
    Bytes filled = data;
    if (filled.size() % p != 0)
        filled.append(p - filled.size() % p, '\xFF');
    for (size_t i = 0; i < sectors.size(); ++i) {
        const int link =
            i + 1 < sectors.size() ? sectors[i + 1].first * 16 + sectors[i + 1].second : 0xFF;
        Bytes image(1, static_cast<char>(link));
        image += filled.substr(i * p, p);
        image.resize(static_cast<size_t>(g.bytesPerSector), '\xFF');
        card.writeZone(sectors[i].first + 1, sectors[i].second * g.bytesPerSector, image);
    }
    SetEntry(card, index, fileType, sectors.front().first, sectors.front().second);
}

Bytes Filled(Bytes data, size_t payload) {
    if (data.size() % payload)
        data.append(payload - data.size() % payload, '\xFF');
    return data;
}

}  // namespace varolan::test
