// What the card's directory lists stays readable until a directory without it is on the card:
// a crafted geometry is refused at load, a duplicated entry is removed and written before any
// change, sectors the card may still list are not handed out, and a rewrite that cannot finish
// keeps the old file. The card is judged by reading its bytes, not through the agent.
#include <functional>

#include "cardfs/TCardFile.h"
#include "common/ByteConv.h"
#include "support/cardfs/CardFsFixture.h"

using namespace varolan;
using namespace varolan::test;

TEST_F(CardFsTest, ACraftedGeometryIsRefusedAtLoadAndNothingIsWritten) {
    struct Case {
        const char* header;
        const char* error;
    } cases[] = {
        {"FE01FF00", "Failed to read card file directory. Invalid bytes per sector: 1"},
        {"FE00FF00", "Failed to read card file directory. Invalid bytes per sector: 0"},
        {"FE80FF00", "Failed to read card file directory. Invalid bytes per sector: 128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        InsertPullable(sim::CardSize::k16K);
        image().writeZone(0, 0, Hex(c.header) + Hex("0041"));
        Mark();
        EXPECT_FALSE(card->putCryptoFile(0x41, -2, RandomBytes(100, 1), sid, true));
        EXPECT_EQ(Errors(Messages()),
                  (std::vector<std::string>{
                      c.error, "Failed to write card file. Missing card file directory."}));
        EXPECT_EQ(CountApdus(0xB0), 0);
        EXPECT_FALSE(card->getCryptoFile(0x41, nullptr, sid, false));
    }
}

TEST_F(CardFsTest, ADuplicatedEntryIsRemovedAtLoadAndWrittenBeforeTheNextChange) {
    const Bytes old = RandomBytes(100, 1);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<int> typesOnCard;  // after the change, in directory order
    } cases[] = {
        {"rewrite with more sectors",
         [this] { EXPECT_TRUE(card->putCryptoFile(0x41, -1, RandomBytes(200, 9), sid, true)); },
         {0x41, 0x42}},
        {"delete by type", [this] { EXPECT_TRUE(card->deleteFATFile(0x41, sid, true)); }, {0x42}},
        {"another file, directory written later",
         [this] { EXPECT_TRUE(card->putCryptoFile(0x43, -2, RandomBytes(10, 3), sid, false)); },
         {0x41, 0x42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertPullable(sim::CardSize::k16K);
        PutFile(image(), 0, 0x41, old, {{0, 0}, {0, 1}});
        PutFile(image(), 1, 0x42, RandomBytes(10, 2), {{1, 0}});
        SetEntry(image(), 2, 0x41, 0, 0);  // the same file twice, as a pulled compaction leaves it
        ASSERT_TRUE(card->readFAT(false, sid));
        EXPECT_EQ(Messages().back(), "S:Removed duplicate directory entry: DT_AGENT");
        EXPECT_FALSE(fat()->entries[2]->inUse());
        c.change();
        std::vector<int> types;
        for (const ImageEntry& e : ReadEntries(image()))
            types.push_back(e.fileType);
        EXPECT_EQ(types, c.typesOnCard) << "the stale copy is gone from the card";
        // What the agent reads now is what the card holds.
        auto file = card->getCryptoFile(0x41, nullptr, sid, false);
        bool onCard = false;
        for (const auto& [index, typed] : ReadAllFiles(image())) {
            if (typed.first == 0x41) {
                onCard = true;
                ASSERT_TRUE(file);
                EXPECT_EQ(typed.second, file->data);
            }
        }
        EXPECT_EQ(onCard, file != nullptr);
    }
}

TEST_F(CardFsTest, SectorsTheCardsDirectoryStillListsAreNotHandedOut) {
    struct Case {
        const char* name;
        std::function<void()> setUp;      // files on the card
        std::function<void()> beforePut;  // changes that are not on the card yet
    } cases[] = {
        {"after a failed directory write",
         [this] {
             PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 0}, {0, 1}});
         },
         [this] {
             sim->State().ScriptReply("/sc/encryptstring", "");
             EXPECT_FALSE(card->deleteFATFile(0x41, sid, true));
         }},
        {"cross-linked files deleted by the mapping of the same put",
         [this] {
             PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 0}, {0, 1}});
             PutFile(image(), 1, 0x42, RandomBytes(100, 2), {{0, 2}, {0, 1}});
         },
         [] {}},
        {"after a rewrite whose directory write is deferred",
         [this] {
             PutFile(image(), 0, 0x41, RandomBytes(60, 1), {{0, 0}});
         },
         [this] { EXPECT_TRUE(card->putCryptoFile(0x41, -1, RandomBytes(100, 5), sid, false)); }},
        {"after a rewrite of the same length whose directory write is deferred",
         [this] {
             PutFile(image(), 0, 0x41, RandomBytes(100, 1), {{0, 0}, {0, 1}});
         },
         [this] { EXPECT_TRUE(card->putCryptoFile(0x41, -1, RandomBytes(110, 5), sid, false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsertPullable(sim::CardSize::k16K);
        c.setUp();
        const auto before = ReadAllFiles(image());
        ASSERT_TRUE(card->readFAT(false, sid));
        c.beforePut();
        ASSERT_TRUE(card->putCryptoFile(0x43, -2, RandomBytes(63 * 3, 3), sid, false));
        EXPECT_EQ(ReadAllFiles(image()), before)
            << "every file the card's directory lists still reads as before";
        // Once the directory is written, the card holds what memory holds.
        ASSERT_TRUE(card->writeFAT(sid, true));
        auto onCard = ReadAllFiles(image());
        bool found = false;
        for (const auto& [index, typed] : onCard)
            found = found || (typed.first == 0x43 && typed.second == RandomBytes(63 * 3, 3));
        EXPECT_TRUE(found);
    }
}

TEST_F(CardFsTest, ARewriteThatCannotFinishKeepsTheOldFile) {
    InsertPullable(sim::CardSize::k2K);  // 60 sectors of 31 data bytes
    const Bytes old = RandomBytes(62, 1);
    PutFile(image(), 0, 0x41, old, {{0, 0}, {0, 1}});
    std::vector<std::pair<int, int>> rest;
    for (int zone = 0; zone < 15; ++zone)
        for (int sector = 0; sector < 4; ++sector)
            if (zone > 0 || sector > 1)
                rest.push_back({zone, sector});
    rest.resize(56);  // two sectors stay free
    PutFile(image(), 1, 0x42, RandomBytes(31 * 56, 2), rest);
    ASSERT_TRUE(card->readFAT(false, sid));
    const auto before = ReadAllFiles(image());
    Mark();

    EXPECT_FALSE(card->putCryptoFile(0x41, -1, RandomBytes(31 * 3, 3), sid, true));
    auto messages = Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2],
              "E:Failed to write card file. VarolanCard is full.|raise");
    EXPECT_EQ(CountApdus(0xB0), 0) << "nothing was cleared or written";
    EXPECT_EQ(ReadAllFiles(image()), before);
    auto file = card->getCryptoFile(0x41, nullptr, sid, false);
    ASSERT_TRUE(file) << "the old file stays in the directory";
    EXPECT_EQ(file->data, old);
    // Two sectors are enough for a two-sector rewrite, which goes in place.
    EXPECT_TRUE(card->putCryptoFile(0x41, -1, RandomBytes(40, 4), sid, true));
}
