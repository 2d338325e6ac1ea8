// A card pulled while a transaction reads files for the service: the removal shows on the GUI
// thread only a poll later, so the transaction runs on meanwhile. A read that the removal cut
// short must fail its record: reporting the transaction completed would tell the service that
// files went up which never did, or only in part.
#include "common/ByteConv.h"
#include "support/CardImageFiles.h"
#include "support/transactions/TransactionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

struct ReadCase {
    const char* name;
    Fields record;
    std::vector<int> uploaded;  // the files (by number: 0 is a, 1 is b) the upload carries
};

class PulledReadTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        InsertPullable();
        ASSERT_TRUE(card->putCryptoFile(65, -2, files[0], sid, true));
        ASSERT_TRUE(card->putCryptoFile(66, -2, files[1], sid, true));
    }

    // Runs one transaction of the record with the card pulled after `cut` commands (-1: not
    // pulled); whether it was reported done and what was uploaded.
    std::pair<bool, std::vector<sim::UploadedFile>> Run(const Fields& record, int cut) {
        Reinsert();
        const std::string id = "R" + std::to_string(++round);
        Queue(id, {record});
        if (cut >= 0)
            pullable->ArmPull(cut, false);
        const size_t before = side().Uploads().size();
        TransactionRunner runner(Env(), card, sid);
        auto t = runner.getCardTransaction("", true);
        const bool done = t && runner.commitCardTransaction(t.get());
        side().Take(kSerial, id);  // not fetched: the card went first
        const auto uploads = side().Uploads();
        std::vector<sim::UploadedFile> sent;
        for (size_t i = before; i < uploads.size(); ++i)
            sent.insert(sent.end(), uploads[i].files.begin(), uploads[i].files.end());
        pullable->Disarm();
        Messages();
        return {done, sent};
    }

    const std::vector<Bytes> files{RandomBytes(150, 1), RandomBytes(70, 2)};
    int round = 0;
};

}  // namespace

TEST_F(PulledReadTest, AReadCutByARemovalIsNeverReportedDone) {
    const std::vector<ReadCase> cases{{"GT of both types", {"GT", "65,66", "Reading"}, {0, 1}},
                                      {"GF of the first entry", {"GF", "0", "Reading"}, {0}},
                                      {"GF of the second entry", {"GF", "1", "Reading"}, {1}}};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, std::string>> expected;
        for (int n : c.uploaded)
            expected.push_back({65 + n, BytesToHex(Filled(files[static_cast<size_t>(n)]))});
        auto asPairs = [](const std::vector<sim::UploadedFile>& sent) {
            std::vector<std::pair<int, std::string>> out;
            for (const auto& f : sent)
                out.push_back({f.fileType, f.hexText});
            return out;
        };
        // Uncut, to learn how many commands the transaction takes.
        const int c0 = pullable->Commands();
        const auto [whole, sentWhole] = Run(c.record, -1);
        const int commands = pullable->Commands() - c0;
        ASSERT_TRUE(whole);
        ASSERT_EQ(asPairs(sentWhole), expected);
        ASSERT_GT(commands, 2);
        for (int cut = 0; cut < commands; ++cut) {
            const auto [done, sent] = Run(c.record, cut);
            if (done) {
                EXPECT_EQ(asPairs(sent), expected) << "reported done after a cut at " << cut;
            }
        }
    }
}
