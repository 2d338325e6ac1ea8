#pragma once
// The directory's byte layout in user zone 0: loading the header and entries, building the image
// written back, the smallest 16-byte-aligned span that changed, and the initial images.
#include <optional>

#include "cardfs/TFat.h"
#include "common/Bytes.h"

namespace varolan {

// Sets the header fields from the 4 header bytes and validates them, in order; a failure posts
// its message with the offending value and gives false (the directory keeps no entries).
// zoneSize: the card's page size (the size of each user zone), or -1 when not known. A sector
// must hold its link byte and at least one data byte, and the sectors of a zone and the
// directory itself must fit in a zone.
bool LoadFatHeader(TFat& fat, const Bytes& header, int zoneSize);

// Sets lastFAT and creates every entry k with 5 + 2k <= eod; only entries whose type byte lies
// before L are taken from the bytes, the rest are empty.
void LoadFatEntries(TFat& fat, const Bytes& directory);

// Moves the entries in use to the front, keeping their order.
void DefragmentFat(TFat& fat);

// The directory image to write: header (with L = 2n + 6 for the last entry n in use, at most
// eod + 1), then two bytes per entry.
Bytes BuildFatImage(const TFat& fat);

// The part of image that differs from lastFAT, widened to 16-byte boundaries; none when equal.
struct FatSpan {
    int start = 0;
    Bytes data;
};
std::optional<FatSpan> ChangedFatSpan(const Bytes& image, const Bytes& lastFAT);

// The initial directory image of an empty file system for the card's page size (128, 1024 or
// 2048): eod, bytes per sector, zone info, 00, then eod - 6 bytes FF; none for other sizes.
std::optional<Bytes> InitialFatImage(int pageSize);

}  // namespace varolan
