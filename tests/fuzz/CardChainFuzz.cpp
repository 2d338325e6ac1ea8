// libFuzzer target: a crafted card image behind a small CardZoneIO. Every file's sector chain is
// followed (ReadFileChain), then the file system works on the card as the agent does: load and
// map the directory, read every file, put a file and delete one. The fake card refuses (aborts
// on) any access outside its zones; a chain read that succeeds gives whole sectors with no
// sector twice; a put that succeeds reads back from a freshly loaded directory as written, and
// the files that the mapping kept are still there with their contents.
//
// Input: byte 0 picks the page size, byte 1 the read that fails (0: none), byte 2 the type put,
// bytes 3-4 the length put, then zone 0 (up to a page) and the bytes that fill zones 1-15 over
// and over.
//
// Build and run: scripts/fuzz chain [seconds]
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "cardfs/CardChain.h"
#include "cardfs/CardFileSystem.h"
#include "cardfs/CardZoneIO.h"
#include "cardfs/FatImage.h"
#include "cardfs/TCardFile.h"
#include "cardfs/TFat.h"
#include "runtime/RuntimeState.h"

using namespace varolan;

namespace {

class FuzzCard : public CardZoneIO {
  public:
    FuzzCard(int pageSize, int failAt) : FPageSize(pageSize), FFailAt(failAt) {
        zones.assign(16, Bytes(static_cast<size_t>(pageSize), '\xFF'));
    }

    // The directory the sector reads and writes go by: the card driver's loaded one.
    std::function<std::shared_ptr<TFat>()> directory;
    std::vector<Bytes> zones;
    bool failed = false;

    Bytes readUserZone(int zone, int bytes, const std::string&) override {
        FUZZ_REQUIRE(zone >= 0 && zone < 16 && bytes >= 0 && bytes <= FPageSize);
        if (Fails())
            return {};
        return zones[static_cast<size_t>(zone)].substr(0, static_cast<size_t>(bytes));
    }
    Bytes readUserZone(int zone, int sector, const std::string&, bool mapOnly,
                       ReadFailure* failure = nullptr) override {
        const size_t at = SectorAt(zone, sector);
        if (failure)
            *failure = ReadFailure::rfNone;
        if (Fails()) {
            if (failure)
                *failure = ReadFailure::rfCardError;
            return {};
        }
        return zones[static_cast<size_t>(zone)].substr(at, mapOnly ? 1 : BytesPerSector());
    }
    // As the card driver: the data goes from the sector's start and may run on (the whole
    // directory is written at sector 0 of zone 0), but never past the zone.
    bool writeUserZone(int zone, int sector, const Bytes& data, const std::string& sid,
                       bool t) override {
        const std::shared_ptr<TFat> fat = directory();
        FUZZ_REQUIRE(fat != nullptr);
        FUZZ_REQUIRE(zone >= 0 && zone < 16 && sector >= 0 && sector < fat->sectorsPerZone);
        if (zone > 0)
            FUZZ_REQUIRE(data.size() <= BytesPerSector());
        return writeUserZoneBytes(zone, sector * fat->bytesPerSector, data, sid, t);
    }
    bool writeUserZone(int zone, const Bytes& data, const std::string& sid, bool t) override {
        return writeUserZone(zone, 0, data, sid, t);
    }
    bool writeUserZoneBytes(int zone, int address, const Bytes& data, const std::string&,
                            bool) override {
        FUZZ_REQUIRE(zone >= 0 && zone < 16 && address >= 0 &&
                     static_cast<size_t>(address) + data.size() <= static_cast<size_t>(FPageSize));
        if (Fails())
            return false;
        zones[static_cast<size_t>(zone)].replace(static_cast<size_t>(address), data.size(), data);
        return true;
    }
    int getCardPageSize() override { return FPageSize; }
    void SetcardStatus(const std::string&) override {}

  private:
    size_t BytesPerSector() const {
        const std::shared_ptr<TFat> fat = directory();
        FUZZ_REQUIRE(fat != nullptr && fat->bytesPerSector > 0);
        return static_cast<size_t>(fat->bytesPerSector);
    }
    // Where a sector of a file zone starts; the file system reads only zones 1-15 by sector.
    size_t SectorAt(int zone, int sector) const {
        const std::shared_ptr<TFat> fat = directory();
        FUZZ_REQUIRE(fat != nullptr);
        FUZZ_REQUIRE(zone >= 1 && zone < 16 && sector >= 0 && sector < fat->sectorsPerZone);
        const size_t at = static_cast<size_t>(sector) * BytesPerSector();
        FUZZ_REQUIRE(at + BytesPerSector() <= static_cast<size_t>(FPageSize));
        return at;
    }
    bool Fails() {
        if (++FCalls == FFailAt)
            failed = true;
        return FCalls == FFailAt;
    }
    int FPageSize;
    int FFailAt;
    int FCalls = 0;
};

// The chains of the entries of a directory loaded straight from the image.
void FollowChains(FuzzCard& card) {
    auto fat = std::make_shared<TFat>();
    card.directory = [fat] { return fat; };
    if (!LoadFatHeader(*fat, card.zones[0].substr(0, 4), card.getCardPageSize()))
        return;
    LoadFatEntries(*fat,
                   card.zones[0].substr(0, static_cast<size_t>(fat->endOfDirectoryZoneOffset) + 1));
    for (auto& owned : fat->entries) {
        if (!owned->inUse())
            continue;
        TFatEntry& entry = *owned;
        Bytes payload;
        const ChainResult whole = ReadFileChain(card, *fat, entry, "", false, payload);
        const std::vector<TSectorListItem> sectors = entry.sectorList.items();
        if (whole == ChainResult::crOk) {
            FUZZ_REQUIRE(payload.size() ==
                         sectors.size() * static_cast<size_t>(fat->bytesPerSector - 1));
            std::set<std::pair<int, int>> seen;
            for (const TSectorListItem& item : sectors) {
                FUZZ_REQUIRE(item.zone >= 0 && item.zone < fat->maxZones && item.sector >= 0 &&
                             item.sector < fat->sectorsPerZone);
                FUZZ_REQUIRE(seen.emplace(item.zone, item.sector).second);
            }
        }
        if (card.failed)
            continue;
        Bytes none;
        const ChainResult links = ReadFileChain(card, *fat, entry, "", true, none);
        FUZZ_REQUIRE(none.empty());
        if (!card.failed) {
            FUZZ_REQUIRE(links == whole);
            FUZZ_REQUIRE(entry.sectorList.count() == sectors.size());
        }
    }
}

// Type and content of every file the agent reads, in directory order.
std::multiset<std::pair<int, Bytes>> ReadAll(CardFileSystem& fs) {
    std::multiset<std::pair<int, Bytes>> out;
    std::shared_ptr<TFat> fat = fs.cardFat.get();
    if (!fat)
        return out;
    for (auto& owned : fat->entries) {
        if (!owned->inUse())
            continue;
        if (auto file = fs.getCryptoFile(owned->fileType, owned.get(), "", false))
            out.emplace(owned->fileType, file->data);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9)
        return 0;
    static const int kPageSizes[] = {128, 1024, 2048};
    const int pageSize = kPageSizes[data[0] % 3];
    FuzzCard card(pageSize, data[1] % 64);
    const int putType = data[2] == 0xFF ? 0x49 : data[2];
    const size_t putLength = 1 + ((data[3] << 8 | data[4]) % 1500);
    const Bytes rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    const size_t dirBytes = std::min(rest.size(), static_cast<size_t>(pageSize));
    card.zones[0].replace(0, dirBytes, rest.substr(0, dirBytes));
    const Bytes fill = rest.substr(dirBytes);
    if (!fill.empty()) {
        for (size_t z = 1; z < 16; ++z) {
            for (size_t i = 0; i < static_cast<size_t>(pageSize); ++i)
                card.zones[z][i] =
                    fill[((z - 1) * static_cast<size_t>(pageSize) + i) % fill.size()];
        }
    }

    FollowChains(card);

    ProcessLock fatLock;
    CardFileSystem fs(card, fatLock);
    card.directory = [&fs] { return fs.cardFat.get(); };
    auto load = [&](bool map) {
        fs.cardFat.set(nullptr);
        fs.readFAT(map, "");
    };
    load(true);
    if (fs.cardFat.get() && fs.cardFat.get()->freeSpaceMap) {
        const auto kept = ReadAll(fs);
        const Bytes put(putLength, static_cast<char>(data[4]));
        const bool written = fs.putCryptoFile(putType, -1, put, "", true) != nullptr;
        if (written && !card.failed) {
            // Loaded and mapped, as the agent does: a put that finds its file already written
            // leaves the directory as it was, and a broken entry of the same type listed before
            // it is dropped only by the mapping.
            load(true);
            FUZZ_REQUIRE(fs.cardFat.get() != nullptr || card.failed);
            std::unique_ptr<TCardFile> back = fs.getCryptoFile(putType, nullptr, "", false);
            FUZZ_REQUIRE(back != nullptr || card.failed);
            // A read that fails during the reload cuts the mapping short: another entry of the
            // type may then come first.
            if (back && !card.failed) {
                const size_t payload = static_cast<size_t>(fs.cardFat.get()->bytesPerSector - 1);
                Bytes filled = put;
                if (filled.size() % payload)
                    filled.append(payload - filled.size() % payload, '\xFF');
                FUZZ_REQUIRE(back->data == filled);
            }
            auto after = ReadAll(fs);
            if (!card.failed) {
                for (const auto& file : kept) {
                    if (file.first == putType)
                        continue;
                    auto it = after.find(file);
                    FUZZ_REQUIRE(it != after.end());
                    after.erase(it);
                }
            }
        }
        fs.deleteFATFile(putType, "", true);
    }
    Runtime().messageQueue.Clear();  // the posted errors would pile up over the run
    return 0;
}
