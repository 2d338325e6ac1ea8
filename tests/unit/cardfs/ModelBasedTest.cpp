// Random put / rewrite / delete sequences on a simulated card of each size, with several files of
// one type, checked against a model of what each directory entry should hold, and the same
// sequences with the card pulled at random points of the operation (the command at which it goes
// either reaches the card or not). After a pull the card is judged by reading its bytes with a
// reader of its own (support/CardImageFiles), before the agent loads, maps or corrects anything,
// and the agent then goes on with the directory as it loads it, without writing it first.
#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "cardfs/TCardFile.h"
#include "support/cardfs/CardFsFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

struct File {
    int type = 0;
    Bytes data;
    bool operator==(const File& o) const { return type == o.type && data == o.data; }
};
using Files = std::map<int, File>;  // directory entry index -> file

std::ostream& operator<<(std::ostream& out, const File& f) {
    return out << "type " << f.type << " (" << f.data.size() << " bytes)";
}

struct Tally {
    int ops = 0, failedFull = 0, pulls = 0;
    // After a pull, what the file(s) the interrupted operation was changing hold on the card.
    int inflightOld = 0, inflightNew = 0, inflightMissing = 0;
    // Files on the card that are neither the old nor the new content of any file.
    int wrong = 0;
    // Files the interrupted operation did not touch that the card no longer lists.
    int bystanderLost = 0;
    // Entries on the card whose chain leaves the card, loops or shares a sector with another.
    int broken = 0;
    int invalidDirectories = 0, mappingDeletions = 0, duplicatesOnCard = 0;
    std::vector<std::string> wrongCases;

    std::string Summary() const {
        return "ops=" + std::to_string(ops) + " full=" + std::to_string(failedFull) +
               " pulls=" + std::to_string(pulls) + " old=" + std::to_string(inflightOld) +
               " new=" + std::to_string(inflightNew) +
               " missing=" + std::to_string(inflightMissing) + " wrong=" + std::to_string(wrong) +
               " bystanderLost=" + std::to_string(bystanderLost) +
               " broken=" + std::to_string(broken) +
               " invalidDirectories=" + std::to_string(invalidDirectories) +
               " mappingDeletions=" + std::to_string(mappingDeletions) +
               " duplicatesOnCard=" + std::to_string(duplicatesOnCard);
    }
};

// The files the card's own bytes hold: every entry in use whose chain reads, a second entry of
// the same type and first sector (a pulled compaction) taken once, and a count of the entries
// that do not read as a file of their own.
struct CardView {
    Files files;
    int broken = 0;
    int duplicates = 0;
};

CardView ReadCard(const sim::CardModel& card) {
    CardView view;
    const ImageGeometry g = ReadGeometry(card);
    std::set<std::tuple<int, int, int>> seen;
    std::map<std::pair<int, int>, int> owner;  // sector -> entry index
    for (const ImageEntry& e : ReadEntries(card)) {
        if (!seen.insert({e.fileType, e.zone, e.sector}).second) {
            ++view.duplicates;
            continue;
        }
        std::optional<Bytes> data = ReadChain(card, e.zone, e.sector);
        bool shared = false;
        if (data) {
            int zone = e.zone, sector = e.sector;
            while (!(zone == 15 && sector == 15)) {
                shared = !owner.emplace(std::make_pair(zone, sector), e.index).second || shared;
                const Bytes link = card.readZone(zone + 1, sector * g.bytesPerSector, 1);
                zone = static_cast<unsigned char>(link[0]) >> 4;
                sector = link[0] & 0x0F;
            }
        }
        if (!data || shared) {
            ++view.broken;
            continue;
        }
        view.files[e.index] = {e.fileType, *data};
    }
    return view;
}

struct Put {
    int type;
    Bytes data;
    int index;  // -1 first of the type, -2 a new entry, >= 0 that entry
};

// What one operation changes: the file at an entry (or a new one) from old to one of aims; a
// deletion aims at nothing.
struct Change {
    std::optional<File> old;
    std::vector<File> aims;
};

class ModelBasedTest : public CardFsTest {
  protected:
    // steps operations; pulls: arm a pull before two thirds of them, anywhere in the operation;
    // batch: some puts go without their directory write, the directory written once after two.
    Tally Run(sim::CardSize size, unsigned seed, int steps, bool pulls, bool batch);

  private:
    // data as a file of it reads back: FF-filled to whole sectors of this card.
    Bytes Filled(const Bytes& data) const {
        return test::Filled(data, static_cast<size_t>(payload));
    }
    // The files as the agent reads them now, by entry index (the directory already loaded).
    Files AgentFiles();
    void CheckFreshDirectoryEqualsMemory(int step);
    std::optional<int> FirstOfType(int type) const {
        for (const auto& [index, file] : expected)
            if (file.type == type)
                return index;
        return std::nullopt;
    }
    int FirstFreeIndex() const {
        int i = 0;
        while (expected.count(i))
            ++i;
        return i;
    }
    // A directory write with compaction: the entries in use move to the front in order.
    void Compact() {
        Files compact;
        int i = 0;
        for (auto& [index, file] : expected)
            compact[i++] = std::move(file);
        expected = std::move(compact);
    }
    void Judge(const Files& before, const std::vector<Change>& changes, const CardView& card,
               int step, bool batched, Tally& tally);

    std::mt19937 gen;
    int payload = 0;
    int entryCount = 0;
    Files expected;  // data with FF fill
};

Files ModelBasedTest::AgentFiles() {
    Files out;
    auto dir = fat();
    if (!dir)
        return out;
    for (size_t i = 0; i < dir->entries.size(); ++i) {
        TFatEntry* e = dir->entries[i].get();
        if (!e->inUse())
            continue;
        auto file = card->getCryptoFile(e->fileType, e, sid, false);
        EXPECT_TRUE(file) << "entry " << i << " does not read";
        if (file)
            out[static_cast<int>(i)] = {e->fileType, file->data};
    }
    return out;
}

void ModelBasedTest::CheckFreshDirectoryEqualsMemory(int step) {
    auto memory = fat();
    card->cardFat().set(nullptr);
    card->readFAT(false, sid);
    auto fresh = fat();
    card->cardFat().set(memory);
    ASSERT_TRUE(memory && fresh) << "step " << step;
    ASSERT_EQ(memory->entries.size(), fresh->entries.size());
    for (size_t i = 0; i < memory->entries.size(); ++i) {
        const TFatEntry& m = *memory->entries[i];
        const TFatEntry& f = *fresh->entries[i];
        ASSERT_EQ(m.inUse(), f.inUse()) << "step " << step << " entry " << i;
        if (m.inUse()) {
            ASSERT_EQ(m.fileType, f.fileType) << "step " << step << " entry " << i;
            ASSERT_EQ(m.zone * 16 + m.sector, f.zone * 16 + f.sector)
                << "step " << step << " entry " << i;
        }
    }
}

// Every file the operation did not touch must still be on the card; each change must show its
// old content, one of its aims, or (for a put) no file; anything else on the card is wrong.
// Entries may have moved (a compaction), so files are matched by content.
void ModelBasedTest::Judge(const Files& before, const std::vector<Change>& changes,
                           const CardView& card, int step, bool batched, Tally& tally) {
    std::vector<File> left;
    for (const auto& [index, file] : card.files)
        left.push_back(file);
    auto take = [&](const File& f) {
        auto it = std::find(left.begin(), left.end(), f);
        if (it == left.end())
            return false;
        left.erase(it);
        return true;
    };
    std::multiset<std::pair<int, Bytes>> touched;
    for (const Change& c : changes)
        if (c.old)
            touched.insert({c.old->type, c.old->data});
    for (const auto& [index, file] : before) {
        auto t = touched.find({file.type, file.data});
        if (t != touched.end()) {
            touched.erase(t);
            continue;
        }
        if (!take(file))
            ++tally.bystanderLost;
    }
    for (const Change& c : changes) {
        bool aimed = false;
        for (const File& aim : c.aims)
            aimed = aimed || take(aim);
        if (aimed)
            ++tally.inflightNew;
        else if (c.old && take(*c.old))
            ++tally.inflightOld;
        else if (c.aims.empty())
            ++tally.inflightNew;  // deleted, as asked
        else
            ++tally.inflightMissing;
    }
    for (const File& f : left) {
        ++tally.wrong;
        tally.wrongCases.push_back("step " + std::to_string(step) + " type " +
                                   std::to_string(f.type) + (batched ? " (batched)" : ""));
    }
    tally.broken += card.broken;
    tally.duplicatesOnCard += card.duplicates;
}

Tally ModelBasedTest::Run(sim::CardSize size, unsigned seed, int steps, bool pulls, bool batch) {
    Tally tally;
    const bool failedBefore = HasFailure();
    gen.seed(seed);
    expected.clear();
    InsertPullable(size);
    EXPECT_TRUE(card->readFAT(false, sid));
    payload = fat()->bytesPerSector - 1;
    entryCount = static_cast<int>(fat()->entries.size());
    // Fewer types than entries, so that types repeat.
    const int typeCount = std::max(4, entryCount / 3);
    int longest = 60;  // the most commands one operation has taken so far
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    auto randomData = [&](int sectors) {
        const int length = u((sectors - 1) * payload + 1, sectors * payload);
        return RandomBytes(static_cast<size_t>(length), static_cast<unsigned>(gen()));
    };
    auto randomIndex = [&]() -> int {
        auto it = expected.begin();
        std::advance(it, u(0, static_cast<int>(expected.size()) - 1));
        return it->first;
    };

    for (int step = 0; step < steps; ++step) {
        ++tally.ops;
        // --- choose the operation ---
        std::vector<Put> puts;
        int deleteType = -1;
        bool deleteAll = false;
        const int r = u(0, 99);
        if (r < 40 || expected.empty()) {
            const int sectors = u(0, 3) == 0 ? u(1, 10) : u(1, 3);
            puts.push_back({u(1, typeCount), randomData(sectors), -1});
        } else if (r < 46) {  // one more file of a type the card holds
            puts.push_back({expected.at(randomIndex()).type, randomData(u(1, 3)), -2});
        } else if (r < 55) {  // same number of sectors: rewritten in place
            const int i = randomIndex();
            const int sectors = static_cast<int>(expected[i].data.size()) / payload;
            puts.push_back({expected[i].type, randomData(sectors), i});
        } else if (r < 62) {  // the same data again
            const int i = randomIndex();
            puts.push_back({expected[i].type, expected[i].data, i});
        } else if (r < 70) {  // by directory index, another length
            const int i = randomIndex();
            const int sectors = u(0, 3) == 0 ? u(1, 10) : u(1, 3);
            puts.push_back({expected[i].type, randomData(sectors), i});
        } else if (r < 86) {
            deleteType = expected.at(randomIndex()).type;
        } else if (r < 90) {
            deleteType = expected.at(randomIndex()).type;
            deleteAll = true;
        } else {
            puts.push_back({u(1, typeCount), randomData(u(1, 3)), -1});
            if (batch) {
                const int i = randomIndex();
                puts.push_back({expected[i].type, randomData(u(1, 3)), i});
            }
        }
        const bool batched = batch && puts.size() == 2;

        // --- what it changes, by the model ---
        const Files before = expected;
        std::vector<Change> changes;
        std::vector<int> targets;  // entry index of each put (-1: none free)
        {
            Files model = expected;
            std::map<int, size_t> changeAt;  // entry index -> its change
            for (const Put& p : puts) {
                int at = p.index;
                if (p.index == -1)
                    at = FirstOfType(p.type).value_or(-2);
                if (at == -2) {
                    at = 0;
                    while (model.count(at))
                        ++at;
                    if (at >= entryCount)
                        at = -1;
                }
                targets.push_back(at);
                if (at < 0)
                    continue;
                const File aim{p.type, Filled(p.data)};
                if (!changeAt.count(at)) {
                    changeAt[at] = changes.size();
                    Change c;
                    if (before.count(at))
                        c.old = before.at(at);
                    changes.push_back(c);
                }
                changes[changeAt[at]].aims.push_back(aim);
                model[at] = aim;
            }
            if (deleteType >= 0) {
                for (const auto& [index, file] : before) {
                    if (file.type != deleteType)
                        continue;
                    changes.push_back({file, {}});
                    if (!deleteAll)
                        break;
                }
            }
        }

        if (pulls && u(0, 2) != 0)
            pullable->ArmPull(u(0, longest), u(0, 1) == 1);
        const int commandsBefore = pullable->Commands();

        // --- run it ---
        std::vector<bool> ok;
        for (const Put& p : puts)
            ok.push_back(card->putCryptoFile(p.type, p.index, p.data, sid, !batched) != nullptr);
        if (batched)
            card->writeFAT(sid, true);
        bool deleted = true;
        if (deleteType >= 0) {
            deleted = deleteAll ? card->deleteFATFiles(deleteType, sid, true)
                                : card->deleteFATFile(deleteType, sid, true);
        }
        pullable->Disarm();
        auto messages = Messages();

        if (pullable->Pulled()) {
            // --- interrupted: the card's bytes first, then a fresh insertion ---
            ++tally.pulls;
            const CardView onCard = ReadCard(image());
            Judge(before, changes, onCard, step, batched, tally);
            Reinsert();
            const bool map = u(0, 1) == 0;  // the insertion flow loads without mapping
            if (!card->readFAT(map, sid)) {
                ++tally.invalidDirectories;
                ADD_FAILURE() << "step " << step << ": no valid directory after the pull";
                return tally;
            }
            int deletions = 0;
            for (const auto& m : Messages()) {
                if (m.find("Deleted") != std::string::npos)
                    ++deletions;
            }
            tally.mappingDeletions += deletions;
            // The agent reads what the card holds, unless its mapping removed something.
            expected = AgentFiles();
            if (deletions == 0) {
                EXPECT_EQ(expected, onCard.files) << "step " << step << ": read by the agent";
            }
            Messages();
            continue;
        }
        longest = std::max(longest, pullable->Commands() - commandsBefore);

        // --- not interrupted: exactly what was asked, or a full card / directory ---
        bool wroteDirectory = batched;
        for (size_t i = 0; i < puts.size(); ++i) {
            const Put& p = puts[i];
            const File aim{p.type, Filled(p.data)};
            if (ok[i]) {
                if (targets[i] < 0) {
                    ADD_FAILURE() << "step " << step << ": a put into a full directory";
                    return tally;
                }
                const bool same = expected.count(targets[i]) && expected[targets[i]] == aim;
                expected[targets[i]] = aim;
                wroteDirectory = wroteDirectory || !same;
                continue;
            }
            ++tally.failedFull;
            bool full = false;
            for (const auto& m : messages)
                full = full || m.find("full") != std::string::npos;
            EXPECT_TRUE(full) << "step " << step << ": a put failed without a full card";
            // A rewrite that finds no room is refused before the old file is cleared: the old
            // content stays (what expected already holds).
        }
        if (deleteType >= 0) {
            EXPECT_TRUE(deleted) << "step " << step;
            for (auto it = expected.begin(); it != expected.end();) {
                if (it->second.type != deleteType) {
                    ++it;
                    continue;
                }
                it = expected.erase(it);
                wroteDirectory = true;
                if (!deleteAll)
                    break;
            }
        }
        if (wroteDirectory)
            Compact();
        const CardView onCard = ReadCard(image());
        EXPECT_EQ(onCard.broken, 0) << "step " << step;
        EXPECT_EQ(onCard.files, expected) << "step " << step << ": card image";
        // Every file through the agent's reader every tenth step and at the end (the card
        // image above is checked every step).
        if (step % 10 == 9 || step + 1 == steps) {
            EXPECT_EQ(AgentFiles(), expected) << "step " << step << ": read back by the agent";
            Messages();
        }
        CheckFreshDirectoryEqualsMemory(step);
        if (HasFailure() && !failedBefore)
            return tally;
    }
    return tally;
}

struct SizeCase {
    sim::CardSize size;
    const char* name;
};
const SizeCase kSizes[] = {
    {sim::CardSize::k2K, "2K"}, {sim::CardSize::k16K, "16K"}, {sim::CardSize::k32K, "32K"}};

}  // namespace

TEST_F(ModelBasedTest, RandomOperationsReadBackAsWrittenOnEverySize) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const Tally t = Run(c.size, 1000 + static_cast<unsigned>(c.size), 300, false, true);
        std::cout << "[model " << c.name << "] " << t.Summary() << std::endl;
        EXPECT_EQ(t.ops, 300);
    }
}

TEST_F(ModelBasedTest, PulledCardNeverLeavesAFileHalfRewritten) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const Tally t = Run(c.size, 2000 + static_cast<unsigned>(c.size), 300, true, false);
        std::cout << "[pulled " << c.name << "] " << t.Summary() << std::endl;
        for (const auto& n : t.wrongCases)
            std::cout << "  wrong: " << n << std::endl;
        EXPECT_GT(t.pulls, 40);
        EXPECT_EQ(t.invalidDirectories, 0);
        EXPECT_EQ(t.wrong, 0);
        EXPECT_EQ(t.bystanderLost, 0);
        EXPECT_EQ(t.broken, 0);
        EXPECT_EQ(t.mappingDeletions, 0);
        EXPECT_GT(t.inflightMissing, 0) << "some interruptions fall between clear and rewrite";
    }
}

// The directory written once after two puts (the first with writeFAT false): the old chains stay
// listed and untouched until that write, so a pull leaves each file old, new or missing.
TEST_F(ModelBasedTest, PulledCardWithBatchedDirectoryWrites) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const Tally t = Run(c.size, 3000 + static_cast<unsigned>(c.size), 300, true, true);
        std::cout << "[pulled+batched " << c.name << "] " << t.Summary() << std::endl;
        for (const auto& n : t.wrongCases)
            std::cout << "  wrong: " << n << std::endl;
        EXPECT_GT(t.pulls, 40);
        EXPECT_EQ(t.invalidDirectories, 0);
        EXPECT_EQ(t.wrong, 0);
        EXPECT_EQ(t.bystanderLost, 0);
        EXPECT_EQ(t.broken, 0);
    }
}
