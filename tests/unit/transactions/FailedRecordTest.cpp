// Records that fail are reported as failed: the service learns a transaction's outcome from the
// identifier the agent's next request carries, so a failure sent as "completed" tells it that
// files were written or uploaded which never were.
#include <algorithm>

#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "support/CardImageFiles.h"
#include "support/transactions/TransactionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// ASCII record and unit separators, which split the /sc/putfile reply into file records and each
// record into its fields.
constexpr char kRS = '\x1E';
constexpr char kUS = '\x1F';

class FailedRecordTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        InsertPullable();
    }
    // Runs the queued transaction by the thread, then a second fetch that carries the outcome;
    // what the service was told about id: "completed", "failed" or "" (nothing).
    std::string Reported(const std::string& id) {
        RunThread();
        RunThread();
        bool completed = false, failed = false;
        // Every fetch is searched for id in CompletedTransactionID and FailedTransactionID; "both"
        // means it was reported both ways across the fetches.
        for (const auto& request : side().TransactionRequests()) {
            auto said = [&](const char* field) {
                auto it = request.fields.find(field);
                return it != request.fields.end() && it->second == id;
            };
            completed = completed || said("CompletedTransactionID");
            failed = failed || said("FailedTransactionID");
        }
        return completed && failed ? "both" : completed ? "completed" : failed ? "failed" : "";
    }
    bool Said(const std::string& message) {
        const auto all = Messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    std::vector<int> Types() {
        std::vector<int> out;
        for (const auto& [index, file] : ReadAllFiles(image()))
            out.push_back(file.first);
        return out;
    }
    // A record separator, then type, -2, name "f" and the data in hex, joined by unit separators:
    // FileRecord(65, a) begins with RS, "65", US, "-2", US, "f", US.
    static std::string FileRecord(int type, const Bytes& data) {
        return std::string(1, kRS) + std::to_string(type) + kUS + "-2" + kUS + "f" + kUS +
               BytesToHex(data);
    }
};

}  // namespace

TEST_F(FailedRecordTest, PutFileOutcomesOfTheDownload) {
    const Bytes a = RandomBytes(90, 1), b = RandomBytes(40, 2);
    struct Case {
        const char* name;
        std::string reply;  // the "/sc/putfile" reply
        std::vector<int> written;
        const char* told;
    };
    // "OK" with no records completes with nothing written; "ERR" and an empty reply fail; a record
    // of type 0, or one cut short, stops after the first file, which stays written, and fails the
    // transaction.
    const std::vector<Case> cases{
        {"no files: nothing to write", "OK", {}, "completed"},
        {"two files", "OK" + FileRecord(65, a) + FileRecord(66, b), {65, 66}, "completed"},
        {"refused by the server", std::string("ERR") + kUS + "Unknown transaction", {}, "failed"},
        {"an empty reply", "", {}, "failed"},
        {"cut by an invalid record after the first file",
         "OK" + FileRecord(65, a) + kRS + "0" + kUS + "-2" + kUS + "bad" + kUS + "00" +
             FileRecord(66, b),
         {65},
         "failed"},
        {"cut in the middle of a record",
         "OK" + FileRecord(65, a) + kRS + "66" + kUS + "-2",
         {65},
         "failed"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file system is set up again for each case, so the written types are compared against
        // an empty card.
        ASSERT_TRUE(card->initCardFileSystem(sid, true));
        Reinsert();
        const std::string id = "P" + std::to_string(++round);
        Queue(id, {{"PF", "Writing"}, {"ST", "after the files"}});
        // The next /sc/putfile answer is the case's text rather than the files queued with the
        // transaction.
        sim->State().ScriptReply("/sc/putfile", c.reply);
        EXPECT_EQ(Reported(id), c.told);
        EXPECT_EQ(Types(), c.written);
        if (std::string(c.told) == "failed") {
            EXPECT_TRUE(
                Said("E:Card transaction aborted. Failed to download card files from "
                     "server."));
        }
        // Takes the remaining messages so the next case's check sees only its own.
        Messages();
    }
}

TEST_F(FailedRecordTest, AServerThatFailsAFileReadFailsTheRecord) {
    ASSERT_TRUE(card->putCryptoFile(65, -2, RandomBytes(100, 1), sid, true));
    ASSERT_TRUE(card->putCryptoFile(67, -2, RandomBytes(70, 2), sid, true));
    struct Case {
        const char* name;
        Fields record;
        std::string decryptReply;
        const char* message;
    };
    // An empty decryption and one of another length, the single byte 00, both count as a server
    // error.
    const std::vector<Case> cases{
        {"GF, no decryption", {"GF", "0", "Reading"}, "", "Get file failed. Server error."},
        {"GF, a decryption of another length",
         {"GF", "0", "Reading"},
         "00",
         "Get file failed. Server error."},
        {"GT, no decryption of the first file",
         {"GT", "65,67", "Reading"},
         "",
         "Get files failed. Server error."},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reinsert();
        const std::string id = "G" + std::to_string(++round);
        Queue(id, {c.record});
        // The directory is read in clear; the first decryption is the file's first sector.
        sim->State().ScriptReply("/sc/decryptstring", c.decryptReply);
        // Uploads so far, so the check counts only this case's.
        const size_t uploads = side().Uploads().size();
        EXPECT_EQ(Reported(id), "failed");
        EXPECT_EQ(side().Uploads().size(), uploads) << "nothing went up";
        EXPECT_TRUE(Said("E:Card transaction aborted. " + std::string(c.message)));
    }
}

TEST_F(FailedRecordTest, AFileTheCardHoldsUnreadablyIsSkippedAndNamed) {
    ASSERT_TRUE(card->putCryptoFile(65, -2, RandomBytes(100, 1), sid, true));
    ASSERT_TRUE(card->putCryptoFile(67, -2, RandomBytes(70, 2), sid, true));
    // The first file's first sector links to itself: its chain loops.
    const TFatEntry& first = *fat()->entries[0];
    const int bytesPerSector = fat()->bytesPerSector;
    // The link byte packs the zone into its high nibble and the sector into its low one: a file
    // starting at zone 1, sector 2 gets 0x12, naming its own first sector, so its chain never
    // ends.
    image().writeZone(first.zone + 1, first.sector * bytesPerSector,
                      Bytes(1, static_cast<char>(first.zone << 4 | first.sector)));
    struct Case {
        const char* name;
        Fields record;
        size_t uploadedFiles;
    };
    // GT skips the unreadable type 65 file and still uploads type 67; GF names only index 0, so
    // nothing goes up, yet both complete.
    const std::vector<Case> cases{{"GT", {"GT", "65,67", "Reading"}, 1},
                                  {"GF", {"GF", "0", "Reading"}, 0}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reinsert();
        const std::string id = "U" + std::to_string(++round);
        Queue(id, {c.record});
        const size_t before = side().Uploads().size();
        EXPECT_EQ(Reported(id), "completed");
        const auto uploads = side().Uploads();
        size_t files = 0;
        for (size_t i = before; i < uploads.size(); ++i)
            files += uploads[i].files.size();
        EXPECT_EQ(files, c.uploadedFiles);
        EXPECT_TRUE(Said("S:Skipped unreadable card file " + GetFileTypeName(65) + " at index 0."));
    }
}

TEST_F(FailedRecordTest, ARawCommandThatGotNoAnswerFailsAndUploadsNothing) {
    Queue("R1", {{"RC", "00B6001907", "", "raw"}, {"ST", "after"}});
    // The runner is driven directly, fetching and then committing one transaction, so the pull can
    // be armed between the two steps.
    TransactionRunner runner(Env(), card, sid);
    auto t = runner.getCardTransaction("", true);
    ASSERT_TRUE(t);
    // The card is pulled as the raw command is sent.
    pullable->ArmPull(0, false);
    EXPECT_FALSE(runner.commitCardTransaction(t.get()));
    // The unanswered command yields no raw result for the service, and the commit reports failure.
    EXPECT_TRUE(side().RawResults().empty());
    EXPECT_TRUE(
        Said("E:Card transaction aborted. Raw card command failed. VarolanCard did not answer."));
}
