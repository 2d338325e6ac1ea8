// libFuzzer target: the card file directory of user zone 0 as a crafted card holds it. The
// header is validated, the entries loaded, and the image the agent would write back is built
// from them; loading that image again must give the same entries (nothing lost, moved or made
// up), compaction keeps every entry in use, and the changed span stays inside the image.
//
// Build and run: scripts/fuzz fat [seconds]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzCheck.h"
#include "cardfs/FatImage.h"
#include "cardfs/TFat.h"
#include "runtime/RuntimeState.h"

using namespace varolan;

namespace {

// Type, zone and sector of the entries in use, in directory order.
std::vector<std::tuple<int, int, int>> InUse(const TFat& fat) {
    std::vector<std::tuple<int, int, int>> out;
    for (const auto& e : fat.entries) {
        if (e->inUse())
            out.emplace_back(e->fileType, e->zone, e->sector);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the zone size the card reports (or none known).
    static const int kZoneSizes[] = {-1, 128, 1024, 2048};
    const int zoneSize = kZoneSizes[data[0] % 4];
    const Bytes directory(reinterpret_cast<const char*>(data) + 1, size - 1);

    TFat fat;
    if (LoadFatHeader(fat, directory.substr(0, 4), zoneSize)) {
        FUZZ_REQUIRE(fat.bytesPerSector >= 2 && fat.bytesPerSector <= 128);
        FUZZ_REQUIRE(fat.sectorsPerZone >= 1 && fat.sectorsPerZone <= 16);
        if (zoneSize > 0) {
            FUZZ_REQUIRE(fat.bytesPerSector * fat.sectorsPerZone <= zoneSize);
            FUZZ_REQUIRE(fat.endOfDirectoryZoneOffset < zoneSize);
        }
        LoadFatEntries(fat, directory);
        FUZZ_REQUIRE(fat.entries.size() ==
                     static_cast<size_t>(std::max(fat.endOfDirectoryZoneOffset - 3, 0) / 2));

        const Bytes image = BuildFatImage(fat);
        FUZZ_REQUIRE(image.size() == 4 + 2 * fat.entries.size());
        FUZZ_REQUIRE(static_cast<unsigned char>(image[3]) <= fat.endOfDirectoryZoneOffset + 1);
        TFat reloaded;
        FUZZ_REQUIRE(LoadFatHeader(reloaded, image.substr(0, 4), zoneSize));
        LoadFatEntries(reloaded, image);
        FUZZ_REQUIRE(InUse(reloaded) == InUse(fat));

        if (auto span = ChangedFatSpan(image, directory)) {
            FUZZ_REQUIRE(span->start % 16 == 0 && span->start < static_cast<int>(image.size()));
            FUZZ_REQUIRE(span->data.size() % 16 == 0 ||
                         span->start + span->data.size() == image.size());
        }

        const auto before = InUse(fat);
        DefragmentFat(fat);
        FUZZ_REQUIRE(InUse(fat) == before);
        for (size_t i = 0; i < before.size(); ++i)
            FUZZ_REQUIRE(fat.entries[i]->inUse());
    }
    Runtime().messageQueue.Clear();  // the posted errors would pile up over the run
    return 0;
}
