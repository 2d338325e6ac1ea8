// The card pulled at a random command of transactions that write, rewrite and delete files, put
// back, and judged from its own bytes: every file the transaction touched holds its old or its
// new content or is missing, never anything else; every other file is unchanged; the directory
// is valid; and a transaction the agent reported completed left every file new.
// VAROLAN_PULL_CAMPAIGN=N pulls N times during transactions (default 4); the counts go to the
// test's output and to transactions-figures.txt in the build folder. VAROLAN_CAMPAIGN_TRACE=1
// prints each round: its records, the cut, the card's directory and the agent's messages.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "RealStackTransactionFixture.h"
#include "support/QueuedRecords.h"
#include "transactions/TCardTransactionThread.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using Files = std::map<int, Bytes>;  // type -> filled data; the campaign keeps one file a type

constexpr int kFirstType = 65;
constexpr int kTypes = 8;

int PullTarget() {
    const char* text = std::getenv("VAROLAN_PULL_CAMPAIGN");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 4;
}

struct Tally {
    int pulledDuring = 0;    // the card left while the transaction ran
    int completedFirst = 0;  // the transaction ended before the card left
    int notFetched = 0;      // the card left before the transaction was fetched
    int oldFiles = 0, newFiles = 0, missingFiles = 0, wrongFiles = 0;
    int invalidDirectories = 0;
    int falselyCompleted = 0;
    std::vector<std::string> faults;
};

std::string Size(const std::optional<Bytes>& data) {
    return data ? std::to_string(data->size()) : "none";
}

// Where a wrong file differs from the old and the new content, sector by sector (63 bytes).
std::string Describe(const std::optional<Bytes>& was, const std::optional<Bytes>& will,
                     const std::vector<Bytes>& found) {
    std::string out = "old " + Size(was) + " bytes, new " + Size(will) + " bytes, found";
    for (const Bytes& f : found) {
        out += " " + std::to_string(f.size()) + " bytes [";
        for (size_t s = 0; s * 63 < f.size(); ++s) {
            const Bytes part = f.substr(s * 63, 63);
            const bool isOld = was && was->size() > s * 63 && was->substr(s * 63, 63) == part;
            const bool isNew = will && will->size() > s * 63 && will->substr(s * 63, 63) == part;
            out += isNew ? (isOld ? "b" : "n") : (isOld ? "o" : "?");
        }
        out += "]";
    }
    return out;
}

}  // namespace

TEST_F(RealStackTransactionTest, PullCampaignLeavesEveryFileOldNewOrMissing) {
    const int target = PullTarget();
    const bool trace = std::getenv("VAROLAN_CAMPAIGN_TRACE") != nullptr;
    std::mt19937 gen(20261213);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    Tally tally;
    Files before;
    std::string layoutBefore = ReadCard().Layout();
    long estimate = 120;  // commands of a transaction, learnt from those that end before a cut
    int round = 0;
    while (tally.pulledDuring < target && round < 3 * target + 20) {
        const std::string id = "P" + std::to_string(++round);
        // One to three records, each type touched at most once, so each has one old and one new
        // state.
        std::vector<int> types(kTypes);
        for (int i = 0; i < kTypes; ++i)
            types[static_cast<size_t>(i)] = kFirstType + i;
        std::shuffle(types.begin(), types.end(), gen);
        size_t nextType = 0;
        std::vector<Fields> records;
        std::vector<sim::QueuedFile> files;
        Files after = before;
        const int recordCount = uniform(1, 3);
        bool putDone = false;
        for (int r = 0; r < recordCount && nextType < types.size(); ++r) {
            const int type = types[nextType];
            if (before.count(type) && uniform(0, 2) == 0) {
                ++nextType;
                records.push_back({"DT", std::to_string(type), "Deleting"});
                after.erase(type);
            } else if (!putDone) {
                putDone = true;
                records.push_back({"PF", "Writing"});
                const int fileCount = uniform(1, 3);
                for (int f = 0; f < fileCount && nextType < types.size(); ++f) {
                    const int t = types[nextType++];
                    // Rewrites of the same size, larger and smaller, and new files.
                    const Bytes data = RandomBytes(static_cast<size_t>(uniform(1, 400)), gen());
                    files.push_back({t, -1, "file", data});
                    after[t] = Filled(data);
                }
            }
        }
        if (records.empty())
            continue;
        std::string plan;
        for (const Fields& r : records)
            plan += r[0] + (r[0] == "DT" ? " " + r[1] : "") + "; ";
        for (const auto& f : files)
            plan += "PF file " + std::to_string(f.fileType) + " (" + std::to_string(f.data.size()) +
                    " bytes); ";
        Queue(id, records, files);

        const long cut = uniform(1, static_cast<int>(estimate));
        const long c0 = Commands();
        ASSERT_EQ(cardProcess->control("pull-after " + std::to_string(cut)), "OK");
        const std::shared_ptr<TVarolanCard> ran = card;
        RunThread();
        const auto agentMessages = trace ? DrainMessages() : TakeQueuedErrors();
        // A card gone before the request leaves the transaction with the service: it changed
        // nothing and must not run in a later round.
        if (side().Take(kSerial, id)) {
            after = before;
            ++tally.notFetched;
        }
        const bool pulled =
            cardProcess->control("status").find("state=pulled") != std::string::npos;
        if (pulled) {
            ++tally.pulledDuring;
        } else {
            ++tally.completedFirst;
            estimate = std::max(estimate, Commands() - c0 + 10);
        }
        ASSERT_EQ(PullAndReinsert(), "") << "round " << round;

        const CardImage onCard = ReadCard();
        if (trace) {
            std::cout << "TRACE " << id << " cut " << cut << (pulled ? " pulled" : " done")
                      << " plan " << plan << "\n  after " << onCard.Layout() << "\n  dir "
                      << cardProcess->control("read-zone 0 0 16") << "\n  msgs "
                      << ::testing::PrintToString(agentMessages) << std::endl;
        }
        if (!onCard.valid) {
            ++tally.invalidDirectories;
            tally.faults.push_back(id + ": invalid directory: " + onCard.why);
            // Start again from an empty card so the rest of the campaign still counts.
            ASSERT_EQ(cardProcess->control("write-zone 0 0 FE40FF00"), "OK");
            before.clear();
            continue;
        }
        std::map<int, std::vector<Bytes>> now;
        for (const CardImageFile& f : onCard.files)
            now[f.fileType].push_back(f.data);
        std::set<int> allTypes;
        for (const auto& m : {before, after})
            for (const auto& [t, d] : m)
                allTypes.insert(t);
        for (const auto& [t, list] : now)
            allTypes.insert(t);
        bool allNew = true;
        Files judged;
        for (int t : allTypes) {
            const auto& list = now[t];
            std::optional<Bytes> was, will, is;
            if (before.count(t))
                was = before.at(t);
            if (after.count(t))
                will = after.at(t);
            if (list.size() == 1)
                is = list.front();
            const bool touched = was != will;
            std::string verdict;
            if (list.size() > 1) {
                verdict = "wrong";
            } else if (!touched) {
                verdict = is == was ? "" : "wrong";
            } else if (is == will) {
                verdict = "new";
            } else if (is == was) {
                verdict = "old";
            } else if (!is) {
                verdict = "missing";
            } else {
                verdict = "wrong";
            }
            if (verdict == "new")
                ++tally.newFiles;
            else if (verdict == "old")
                ++tally.oldFiles;
            else if (verdict == "missing")
                ++tally.missingFiles;
            if (verdict == "wrong") {
                ++tally.wrongFiles;
                tally.faults.push_back(id + ": type " + std::to_string(t) + " wrong after cut " +
                                       std::to_string(cut) + ": " + Describe(was, will, list) +
                                       "; card before " + layoutBefore + "; after " +
                                       onCard.Layout() + "; records " + plan);
            }
            if (touched && verdict != "new")
                allNew = false;
            if (is)
                judged[t] = *is;
        }
        if (ran->lastCompletedTransactionID.get() == id && !allNew) {
            ++tally.falselyCompleted;
            tally.faults.push_back(id + ": reported completed, card not all new");
        }
        before = judged;
        layoutBefore = onCard.Layout();
    }

    std::ostringstream summary;
    summary << "pulls during transactions " << tally.pulledDuring << ", transactions done before "
            << "the cut " << tally.completedFirst << ", pulls before the transaction was fetched "
            << tally.notFetched << "; files old " << tally.oldFiles << ", new " << tally.newFiles
            << ", missing " << tally.missingFiles << ", wrong " << tally.wrongFiles
            << "; invalid directories " << tally.invalidDirectories << "; falsely completed "
            << tally.falselyCompleted << "; insertions pcscd missed " << reinsertRetries;
    std::cout << "[ campaign ] " << summary.str() << std::endl;
    for (const std::string& fault : tally.faults)
        std::cout << "[ campaign ] " << fault << std::endl;
    std::ofstream(std::string(VAROLAN_BINARY_DIR) + "/transactions-figures.txt", std::ios::app)
        << "pull_campaign " << summary.str() << "\n";
    RecordProperty("campaign", summary.str());
    EXPECT_GE(tally.pulledDuring, target);
    EXPECT_EQ(tally.wrongFiles, 0) << ::testing::PrintToString(tally.faults);
    EXPECT_EQ(tally.invalidDirectories, 0) << ::testing::PrintToString(tally.faults);
    EXPECT_EQ(tally.falselyCompleted, 0) << ::testing::PrintToString(tally.faults);
}
