/*
 * Covers the card image file. It checks that a CardState saves and loads without loss for each
 * size, and that text that is damaged, cut short or inconsistent is refused. It also checks that a
 * CardModel opened from a file writes the file again after each command or direct write that
 * changes state, and that direct zone and configuration access is bounds-checked. Each test works
 * in its own temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sim/card/CardImage.h"
#include "support/sim/SimTestHelpers.h"

using namespace varolan;
using namespace varolan::sim;
using namespace varolan::sim::test;
namespace fs = std::filesystem;

namespace {

class CardImage : public ::testing::Test {
  protected:
    // mkdtemp overwrites the X's in place and creates a unique directory, so the template must be
    // a writable local array. The destructor removes the directory and everything in it.
    CardImage() {
        char tmpl[] = "/tmp/varolan-image-XXXXXX";
        dir = mkdtemp(tmpl);
        path = dir + "/card.img";
    }
    ~CardImage() override { fs::remove_all(dir); }
    std::string dir;
    std::string path;
};

}  // namespace

TEST_F(CardImage, RoundTripKeepsEverything) {
    for (CardSize size : {CardSize::k2K, CardSize::k16K, CardSize::k32K}) {
        CardConfig config;
        config.size = size;
        config.accessCounter = 0xF0;
        CardState s = makeCardState(config);
        // A byte changed away from the factory 0xFF makes the zone comparison cover data the
        // factory would not produce.
        s.zones[9][5] = '\x42';
        saveImage(s, path);
        const CardState back = loadImage(path);
        EXPECT_EQ(back.size, s.size);
        EXPECT_EQ(back.config, s.config);
        EXPECT_EQ(back.zones, s.zones);
        EXPECT_EQ(back.keySecrets, s.keySecrets);
        EXPECT_EQ(back.readPasswords, s.readPasswords);
        EXPECT_EQ(back.writePasswords, s.writePasswords);
        // No leftover .tmp file remains next to the image after saving.
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

TEST_F(CardImage, RefusesDamagedOrForeignFiles) {
    const std::string good = formatImage(makeCardState(CardConfig{}));
    // Builds each bad image by replacing the first occurrence of one fragment in a valid image.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Covers empty and foreign text, an unknown format number, a cut-off file, an unknown or
    // too-small size, an out-of-range or duplicated zone, a non-hex config digit and an unknown
    // keyword.
    const std::string bad[] = {
        "",
        "hello\n",
        replaced("VAROLANCARD-SIM-IMAGE 1", "VAROLANCARD-SIM-IMAGE 2"),
        good.substr(0, good.size() / 2),  // cut short
        replaced("size 16K", "size 64K"),
        replaced("size 16K", "size 2K"),  // zones no longer fit
        replaced("zone 3 ", "zone 16 "),
        replaced("zone 3 ", "zone 2 "),  // repeated, zone 3 missing
        replaced("config 3B", "config XB"),
        replaced("\nend\n", "\nfrobnicate 1\nend\n"),
    };
    for (const std::string& text : bad) {
        EXPECT_THROW(parseImage(text), ImageError) << text.substr(0, 60);
    }
    EXPECT_NO_THROW(parseImage(good));
    // A missing file also becomes an ImageError.
    EXPECT_THROW(loadImage(dir + "/missing.img"), ImageError);
}

TEST_F(CardImage, CardSavesAfterEveryChangingCommand) {
    saveImage(makeCardState(CardConfig{}), path);
    auto card = CardModel::open(path);
    // Reloads the file on every call, so each check sees what is on disk rather than the card's
    // memory.
    auto onDisk = [&] { return loadImage(path); };

    EXPECT_EQ(SW(card->transmit(H("00BA100003000000"))), "6900");
    EXPECT_EQ(onDisk().configByte(0xB4), 0xEE);

    ServiceCipher service{cipher::kDefaultSeed, "A123456789"};
    const Bytes ciBefore = onDisk().config.substr(0x61, 7);
    ASSERT_EQ(Authenticate(*card, service), "90009000");
    EXPECT_NE(onDisk().config.substr(0x61, 7), ciBefore);  // moved cryptogram is kept

    card->transmit(SetUserZone(2));
    const auto rec = service.encrypt(0x20, H("C0FFEE"))[0];
    EXPECT_EQ(SW(card->transmit(WriteUserZone(rec.address, rec.data))), "6200");
    // While the write is pending, the zone on disk still reads 0xFF. It changes only once the
    // checksum commits it.
    EXPECT_EQ(onDisk().zones[2].substr(0x20, 3), Bytes(3, '\xFF'));
    EXPECT_EQ(SW(card->transmit(SendChecksum(rec.checksum))), "9000");
    EXPECT_EQ(onDisk().zones[2].substr(0x20, 3), H("C0FFEE"));

    card->writeZone(7, 0, H("0102"));
    EXPECT_EQ(onDisk().zones[7].substr(0, 2), H("0102"));
    card->writeConfig(0x60, H("F8"));
    EXPECT_EQ(onDisk().configByte(0x60), 0xF8);

    // A reopened card carries on where the last one stopped.
    card.reset();
    auto again = CardModel::open(path);
    EXPECT_EQ(again->readZone(2, 0x20, 3), H("C0FFEE"));
    EXPECT_EQ(BytesToHex(again->transmit(H("00B6006001"))), "F89000");
}

TEST_F(CardImage, DirectAccessChecksBounds) {
    auto card = CardModel::create(CardConfig{});
    EXPECT_THROW(card->readZone(16, 0, 1), std::out_of_range);
    // 1020 + 5 runs past the 1024-byte zone and 0xEF + 2 past the 240-byte configuration zone.
    // 1020 + 4 ends exactly at the zone end and succeeds.
    EXPECT_THROW(card->readZone(0, 1020, 5), std::out_of_range);
    EXPECT_THROW(card->writeZone(-1, 0, "x"), std::out_of_range);
    EXPECT_THROW(card->writeConfig(0xEF, "xy"), std::out_of_range);
    EXPECT_EQ(card->readZone(0, 1020, 4), Bytes(4, '\xFF'));
}
