// Random put / rewrite / delete sequences on a simulated card of each size, checked against a
// model of what each file should hold, and the same sequences with the card pulled at random
// points (the command at which it goes either reaches the card or not).
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "CardFsFixture.h"
#include "cardfs/TCardFile.h"

using namespace varolan;
using namespace varolan::test;

namespace {

struct Tally {
    int ops = 0, failedFull = 0, pulls = 0, pullsDuringDirectoryRead = 0;
    // What the file(s) an interrupted operation was changing then held.
    int inflightOld = 0, inflightNew = 0, inflightMissing = 0, inflightNeither = 0;
    // Files the interrupted operation did not touch.
    int bystanderLost = 0, bystanderWrong = 0;
    int invalidDirectories = 0, mappingDeletions = 0, duplicatesRemoved = 0;
    std::vector<std::string> neitherCases;

    std::string Summary() const {
        return "ops=" + std::to_string(ops) + " full=" + std::to_string(failedFull) +
               " pulls=" + std::to_string(pulls) + " old=" + std::to_string(inflightOld) +
               " new=" + std::to_string(inflightNew) +
               " missing=" + std::to_string(inflightMissing) +
               " neither=" + std::to_string(inflightNeither) +
               " bystanderLost=" + std::to_string(bystanderLost) +
               " bystanderWrong=" + std::to_string(bystanderWrong) +
               " invalidDirectories=" + std::to_string(invalidDirectories) +
               " mappingDeletions=" + std::to_string(mappingDeletions) +
               " duplicatesRemoved=" + std::to_string(duplicatesRemoved);
    }
};

struct Put {
    int type;
    Bytes data;
    int index;  // -1 by type, >= 0 by directory index
};

class ModelBasedTest : public CardFsTest {
  protected:
    // steps operations; pulls: arm a pull before about a third of them; batch: some puts go
    // without their directory write, the directory written once after two of them.
    Tally Run(sim::CardSize size, unsigned seed, int steps, bool pulls, bool batch);

  private:
    Bytes Filled(Bytes data) const {
        const size_t p = static_cast<size_t>(payload);
        if (data.size() % p)
            data.append(p - data.size() % p, '\xFF');
        return data;
    }
    // The files as the agent reads them now: type -> data (the directory already loaded).
    std::map<int, Bytes> AgentFiles();
    void CheckFreshDirectoryEqualsMemory(int step);
    int IndexOf(int type);

    std::mt19937 gen;
    int payload = 0;
    std::map<int, Bytes> expected;  // type -> data with FF fill
};

std::map<int, Bytes> ModelBasedTest::AgentFiles() {
    std::map<int, Bytes> out;
    auto dir = fat();
    if (!dir)
        return out;
    std::set<int> types;
    for (const auto& e : dir->entries) {
        if (e->inUse()) {
            EXPECT_TRUE(types.insert(e->fileType).second) << "two files of type " << e->fileType;
        }
    }
    for (int type : types) {
        if (auto file = card->getCryptoFile(type, nullptr, sid, false))
            out[type] = file->data;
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

int ModelBasedTest::IndexOf(int type) {
    auto dir = fat();
    for (size_t i = 0; dir && i < dir->entries.size(); ++i) {
        if (dir->entries[i]->fileType == type)
            return static_cast<int>(i);
    }
    return -1;
}

Tally ModelBasedTest::Run(sim::CardSize size, unsigned seed, int steps, bool pulls, bool batch) {
    Tally tally;
    const bool failedBefore = HasFailure();
    gen.seed(seed);
    expected.clear();
    InsertPullable(size);
    EXPECT_TRUE(card->readFAT(false, sid));
    payload = fat()->bytesPerSector - 1;
    const int typeCount = static_cast<int>(fat()->entries.size()) + 6;
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    auto randomData = [&](int sectors) {
        const int length = u((sectors - 1) * payload + 1, sectors * payload);
        return Pattern(static_cast<size_t>(length), static_cast<unsigned>(gen()));
    };
    auto existingType = [&]() -> int {
        if (expected.empty())
            return -1;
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
        const int known = existingType();
        if (r < 45 || known < 0) {
            const int sectors = u(0, 3) == 0 ? u(1, 10) : u(1, 3);
            puts.push_back({u(1, typeCount), randomData(sectors), -1});
        } else if (r < 55) {  // same number of sectors: rewritten in place
            const int sectors = static_cast<int>(expected[known].size()) / payload;
            puts.push_back({known, randomData(sectors), -1});
        } else if (r < 62) {  // the same data again
            puts.push_back({known, expected[known], -1});
        } else if (r < 70) {  // by directory index
            puts.push_back({known, randomData(u(1, 3)), IndexOf(known)});
        } else if (r < 86) {
            deleteType = known;
        } else if (r < 90) {
            deleteType = known;
            deleteAll = true;
        } else {
            puts.push_back({u(1, typeCount), randomData(u(1, 3)), -1});
            if (batch)
                puts.push_back({existingType(), randomData(u(1, 3)), -1});
        }
        const bool batched = batch && puts.size() == 2;

        std::map<int, Bytes> before = expected;
        if (pulls && u(0, 1) == 0)
            pullable->ArmPull(u(0, 60), u(0, 1) == 1);

        // --- run it ---
        std::vector<bool> ok;
        for (const Put& p : puts)
            ok.push_back(card->putCryptoFile(p.type, p.index, p.data, sid, !batched) != nullptr);
        if (batched)
            card->writeFAT(sid, true);
        if (deleteType >= 0) {
            if (deleteAll)
                card->deleteFATFiles(deleteType, sid, true);
            else
                card->deleteFATFile(deleteType, sid, true);
        }
        pullable->Disarm();
        auto messages = Messages();

        std::set<int> touched;
        for (const Put& p : puts)
            touched.insert(p.type);
        if (deleteType >= 0)
            touched.insert(deleteType);

        if (pullable->Pulled()) {
            // --- interrupted: a fresh insertion must read a valid directory ---
            ++tally.pulls;
            Reinsert();
            if (!card->readFAT(true, sid)) {
                ++tally.invalidDirectories;
                ADD_FAILURE() << "step " << step << ": no valid directory after the pull";
                return tally;
            }
            for (const auto& m : Messages()) {
                if (m.find("Deleted") != std::string::npos)
                    ++tally.mappingDeletions;
                if (m.find("Removed duplicate directory entry") != std::string::npos)
                    ++tally.duplicatesRemoved;
            }
            const std::map<int, Bytes> now = AgentFiles();
            std::map<int, Bytes> wanted;  // the new contents the interrupted operation aimed at
            for (const Put& p : puts)
                wanted[p.type] = Filled(p.data);
            std::set<int> all = touched;
            for (const auto& [type, data] : before)
                all.insert(type);
            for (const auto& [type, data] : now)
                all.insert(type);
            for (int type : all) {
                const auto was = before.find(type);
                const auto is = now.find(type);
                const bool present = is != now.end();
                const bool wasPresent = was != before.end();
                if (touched.count(type)) {
                    const auto aim = wanted.find(type);
                    if (present && aim != wanted.end() && is->second == aim->second)
                        ++tally.inflightNew;
                    else if (present == wasPresent && (!present || is->second == was->second))
                        ++tally.inflightOld;
                    else if (!present)
                        ++tally.inflightMissing;
                    else {
                        ++tally.inflightNeither;
                        tally.neitherCases.push_back("step " + std::to_string(step) + " type " +
                                                     std::to_string(type) +
                                                     (batched ? " (batched)" : ""));
                    }
                } else if (!present && wasPresent) {
                    ++tally.bystanderLost;
                } else if (present && (!wasPresent || is->second != was->second)) {
                    ++tally.bystanderWrong;
                }
            }
            expected = now;
            card->writeFAT(sid, true);  // what the mapping removed reaches the card
            CheckFreshDirectoryEqualsMemory(step);
            continue;
        }

        // --- not interrupted: exactly what was asked, or a full card / directory ---
        for (size_t i = 0; i < puts.size(); ++i) {
            const Put& p = puts[i];
            if (ok[i]) {
                expected[p.type] = Filled(p.data);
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
            if (deleteAll)
                expected.erase(deleteType);
            else
                expected.erase(deleteType);
        }
        std::map<int, Bytes> onCard;
        for (const auto& [index, file] : ReadAllFiles(image()))
            onCard[file.first] = file.second;
        EXPECT_EQ(onCard, expected) << "step " << step << ": card image";
        // Every file through the agent's reader every tenth step and at the end (the card
        // image above is checked every step); the files just written every step.
        if (step % 10 == 9 || step + 1 == steps) {
            EXPECT_EQ(AgentFiles(), expected) << "step " << step << ": read back by the agent";
        } else {
            for (int type : touched) {
                auto file = card->getCryptoFile(type, nullptr, sid, false);
                const auto it = expected.find(type);
                EXPECT_EQ(file != nullptr, it != expected.end()) << "step " << step;
                if (file && it != expected.end()) {
                    EXPECT_EQ(file->data, it->second) << "step " << step << " type " << type;
                }
            }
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
        EXPECT_GT(t.pulls, 40);
        EXPECT_EQ(t.invalidDirectories, 0);
        EXPECT_EQ(t.inflightNeither, 0);
        EXPECT_EQ(t.bystanderLost, 0);
        EXPECT_EQ(t.bystanderWrong, 0);
        EXPECT_GT(t.inflightMissing, 0) << "some interruptions fall between clear and rewrite";
    }
}

// The directory written once after several puts (writeFAT false) gives up that guarantee: an
// interruption between a sector write and the directory write can leave an entry on the card
// pointing at sectors that now hold other data. Counted, not forbidden.
TEST_F(ModelBasedTest, PulledCardWithBatchedDirectoryWrites) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const Tally t = Run(c.size, 3000 + static_cast<unsigned>(c.size), 300, true, true);
        std::cout << "[pulled+batched " << c.name << "] " << t.Summary() << std::endl;
        for (const auto& n : t.neitherCases)
            std::cout << "  neither: " << n << std::endl;
        EXPECT_EQ(t.invalidDirectories, 0);
        EXPECT_GT(t.pulls, 40);
    }
}
