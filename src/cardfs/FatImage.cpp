/*
 * Converts the card's directory zone to and from a TFat. The image is a four-byte header
 * (end-of-directory offset, bytes per sector, a zone/sector nibble pair, last-in-use offset)
 * followed by two-byte entries (location byte, then type byte). Loading validates the header first
 * and then splits the entries, keeping the raw image in lastFAT. Writing compacts the in-use
 * entries to the front, rebuilds the image, and compares it with lastFAT, so only the changed
 * 16-byte-aligned span needs to reach the card.
 */
#include "cardfs/FatImage.h"

#include <algorithm>
#include <string>

#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

// Returns false, so a check can end with return Invalid(...).
bool Invalid(const std::string& what, int value) {
    PostErrorLog("Failed to read card file directory. " + what + std::to_string(value));
    return false;
}

// Reads the byte as unsigned, so values above 0x7F come out as 128–255 rather than negative.
int At(const Bytes& bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

// Fields are stored before they are validated, so a rejected header leaves them set. A zoneSize of
// 0 or less skips the zone-size checks. For example, zoneInfo 0xF3 gives 15 zones of 4 sectors
// each.
bool LoadFatHeader(TFat& fat, const Bytes& header, int zoneSize) {
    if (header.size() < 4)
        return false;
    fat.endOfDirectoryZoneOffset = At(header, 0);
    fat.bytesPerSector = At(header, 1);
    fat.zoneInfo = At(header, 2);
    fat.maxZones = HiNibble(static_cast<uint8_t>(fat.zoneInfo));
    fat.sectorsPerZone = LoNibble(static_cast<uint8_t>(fat.zoneInfo)) + 1;
    fat.lastFileInUseOffset = At(header, 3);
    if (fat.maxZones != 15)
        return Invalid("Invalid zone count entry: ", fat.maxZones);
    if (fat.sectorsPerZone > 16)
        return Invalid("Invalid sectors per zone: ", fat.sectorsPerZone);
    // The offset is the index of the directory's last byte. On a 128-byte zone, 0x7F + 1 = 128
    // fits.
    if (fat.endOfDirectoryZoneOffset >= 255 ||
        (zoneSize > 0 && fat.endOfDirectoryZoneOffset + 1 > zoneSize)) {
        return Invalid("Invalid end of directory zone offset: ", fat.endOfDirectoryZoneOffset);
    }
    // Below 2 a sector holds no data after its link byte (a write would divide by zero);
    // sectors beyond the zone's end would be read and written outside the zone.
    if (fat.bytesPerSector > 128 || fat.bytesPerSector < 2 ||
        (zoneSize > 0 && fat.bytesPerSector * fat.sectorsPerZone > zoneSize)) {
        return Invalid("Invalid bytes per sector: ", fat.bytesPerSector);
    }
    // Equal to end + 1 is allowed, because BuildFatImage caps the value there.
    if (fat.lastFileInUseOffset > fat.endOfDirectoryZoneOffset + 1) {
        return Invalid("Invalid last file in use offset: ", fat.lastFileInUseOffset);
    }
    return true;
}

// Entry k has its location byte at 4 + 2k and its type at 5 + 2k. With end 0x7F this gives k from
// 0 to 61, so 62 entries. Entries at or beyond the last-in-use offset, or past the data, keep
// their defaults.
void LoadFatEntries(TFat& fat, const Bytes& directory) {
    // The raw image is kept so ChangedFatSpan can compare later writes against it.
    fat.lastFAT = directory;
    fat.entries.clear();
    const int eod = fat.endOfDirectoryZoneOffset;
    const int last = fat.lastFileInUseOffset;
    for (int k = 0; 5 + 2 * k <= eod; ++k) {
        auto entry = std::make_unique<TFatEntry>();
        const size_t typeAt = static_cast<size_t>(5 + 2 * k);
        if (5 + 2 * k < last && typeAt < directory.size()) {
            uint8_t location = static_cast<uint8_t>(directory[typeAt - 1]);
            entry->zone = HiNibble(location);
            entry->sector = LoNibble(location);
            entry->fileType = At(directory, typeAt);
        }
        fat.entries.push_back(std::move(entry));
    }
}

// Moves in-use entries to the front and keeps their order. Empty entries may be reordered. Entries
// are held by pointer, so TFatEntry pointers survive the move, but their indexes change.
void DefragmentFat(TFat& fat) {
    size_t writeAt = 0;
    for (size_t i = 0; i < fat.entries.size(); ++i) {
        if (!fat.entries[i]->inUse())
            continue;
        if (i > writeAt)
            std::swap(fat.entries[i], fat.entries[writeAt]);
        ++writeAt;
    }
}

Bytes BuildFatImage(const TFat& fat) {
    int lastInUse = 0;
    for (size_t i = 0; i < fat.entries.size(); ++i) {
        if (fat.entries[i]->inUse())
            lastInUse = static_cast<int>(i);
    }
    Bytes image;
    image.push_back(static_cast<char>(fat.endOfDirectoryZoneOffset & 0xFF));
    image.push_back(static_cast<char>(fat.bytesPerSector & 0xFF));
    image.push_back(static_cast<char>((fat.maxZones * 16 + fat.sectorsPerZone - 1) & 0xFF));
    // 2 × lastInUse + 6 is the offset just past that entry's type byte, matching LoadFatEntries'
    // test 5 + 2k < last. For example, entry 2 gives 10, and its type at 9 is read.
    image.push_back(
        static_cast<char>(std::min(2 * lastInUse + 6, fat.endOfDirectoryZoneOffset + 1) & 0xFF));
    for (const auto& e : fat.entries) {
        if (e->inUse()) {
            image.push_back(static_cast<char>((e->zone * 16 + e->sector) & 0xFF));
            image.push_back(static_cast<char>(e->fileType & 0xFF));
        } else {
            // An empty entry is written as 0xFF 0xFF, which is the zone 15 / sector 15 terminator
            // with type 255.
            image.append(2, '\xFF');
        }
    }
    return image;
}

std::optional<FatSpan> ChangedFatSpan(const Bytes& image, const Bytes& lastFAT) {
    // A position beyond lastFAT always counts as changed. Bytes of lastFAT past the image's end
    // are not compared.
    auto differs = [&](size_t i) { return i >= lastFAT.size() || image[i] != lastFAT[i]; };
    size_t first = image.size();
    for (size_t i = 0; i < image.size(); ++i) {
        if (differs(i)) {
            first = i;
            break;
        }
    }
    if (first == image.size())
        return std::nullopt;
    size_t last = first;
    for (size_t i = image.size(); i-- > first;) {
        if (differs(i)) {
            last = i;
            break;
        }
    }
    // The span is widened to whole 16-byte blocks. For example, changes at 21 and 34 give start 16
    // and end 47, so 32 bytes. substr stops at the image's end.
    size_t start = first / 16 * 16;
    size_t end = last / 16 * 16 + 15;
    FatSpan span;
    span.start = static_cast<int>(start);
    span.data = image.substr(start, end - start + 1);
    return span;
}

std::optional<Bytes> InitialFatImage(int pageSize) {
    int eod, bytesPerSector, zoneInfo;
    switch (pageSize) {
        case 128:
            // Each header fits its page: 15 zones of 4 sectors × 32 bytes = 128, and 16 sectors ×
            // 64 = 1024 or × 128 = 2048. This keeps LoadFatHeader's size check satisfied.
            eod = 0x7F, bytesPerSector = 0x20, zoneInfo = 0xF3;
            break;
        case 1024:
            eod = 0xFE, bytesPerSector = 0x40, zoneInfo = 0xFF;
            break;
        case 2048:
            eod = 0xFE, bytesPerSector = 0x80, zoneInfo = 0xFF;
            break;
        default:
            return std::nullopt;
    }
    Bytes image;
    image.push_back(static_cast<char>(eod));
    image.push_back(static_cast<char>(bytesPerSector));
    image.push_back(static_cast<char>(zoneInfo));
    image.push_back('\0');
    // The filled bytes mark every entry empty, and the last-in-use offset of 0 loads no entries as
    // in use.
    image.append(static_cast<size_t>(eod - 6), '\xFF');
    return image;
}

}  // namespace varolan
