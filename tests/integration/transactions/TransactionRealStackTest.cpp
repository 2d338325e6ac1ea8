// Transactions run by the agent's transaction thread on the real stack; the card is judged from
// its own bytes and compared with what the service believes and received.
#include <time.h>

#include <chrono>
#include <fstream>

#include "RealStackTransactionFixture.h"
#include "common/ByteConv.h"
#include "support/Figures.h"
#include "support/QueuedRecords.h"
#include "transactions/TransactionRunner.h"

using namespace varolan;
using namespace varolan::test;

namespace {

std::vector<std::pair<int, Bytes>> Pairs(const std::vector<CardImageFile>& files) {
    std::vector<std::pair<int, Bytes>> out;
    for (const auto& f : files)
        out.push_back({f.fileType, f.data});
    return out;
}

std::vector<std::pair<int, Bytes>> Pairs(const std::vector<sim::CardFileCopy>& files) {
    std::vector<std::pair<int, Bytes>> out;
    for (const auto& f : files)
        out.push_back({f.fileType, f.data});
    return out;
}

std::vector<std::pair<int, std::string>> Uploaded(const sim::UploadRecord& upload) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& f : upload.files)
        out.push_back({f.fileType, f.hexText});
    return out;
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

const test::Figures kFigures("transactions");

}  // namespace

TEST_F(RealStackTransactionTest, FilesWrittenReadAndDeletedByThreeTransactionsOfOneThread) {
    const Bytes a1 = RandomBytes(300, 1), b = RandomBytes(20, 2), d = RandomBytes(130, 3);
    const Bytes a2 = RandomBytes(500, 4);
    Queue("T1", {{"PF", "Writing"}, {"GT", "65,66,68", "Reading"}},
          {{65, -2, "a", a1}, {66, -2, "b", b}, {68, -2, "d", d}});
    // A rewrite that needs more sectors, a delete by type, then the rewritten file read back.
    Queue("T2", {{"PF", "Rewriting"}, {"DT", "68", "Deleting"}, {"GF", "0", "Reading"}},
          {{65, -1, "a", a2}});
    Queue("T3", {{"DF", "1", "Deleting"}, {"GT", "65,66", "Reading"}});

    RunThread();

    const auto requests = side().TransactionRequests();
    ASSERT_EQ(requests.size(), 4u) << ::testing::PrintToString(TakeQueuedErrors());
    EXPECT_EQ(requests[1].fields.at("CompletedTransactionID"), "T1");
    EXPECT_EQ(requests[2].fields.at("CompletedTransactionID"), "T2");
    EXPECT_EQ(requests[3].fields.at("CompletedTransactionID"), "T3");
    for (const auto& r : requests)
        EXPECT_EQ(r.fields.count("FailedTransactionID"), 0u);
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "T3");

    const CardImage onCard = ReadCard();
    ASSERT_TRUE(onCard.valid) << onCard.why;
    const std::vector<std::pair<int, Bytes>> expected{{65, Filled(a2)}};
    EXPECT_EQ(Pairs(onCard.files), expected);
    const sim::CardFilesCopy believed = side().CardFiles(kSerial);
    EXPECT_TRUE(believed.certain);
    EXPECT_EQ(Pairs(believed.files), expected) << "the service's copy is not what the card holds";

    const auto uploads = side().Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(Uploaded(uploads[0]),
              (std::vector<std::pair<int, std::string>>{{65, BytesToHex(Filled(a1))},
                                                        {66, BytesToHex(Filled(b))},
                                                        {68, BytesToHex(Filled(d))}}));
    EXPECT_EQ(Uploaded(uploads[1]),
              (std::vector<std::pair<int, std::string>>{{65, BytesToHex(Filled(a2))}}));
    EXPECT_EQ(Uploaded(uploads[2]),
              (std::vector<std::pair<int, std::string>>{{65, BytesToHex(Filled(a2))}}));
}

// A record that cannot run fails the transaction after what came before it stayed done; the
// failure is reported with the next request, and the service then no longer claims to know the
// card's files.
TEST_F(RealStackTransactionTest, AFailedRecordIsReportedFailedAndTheWritesBeforeItStay) {
    const Bytes a = RandomBytes(100, 5);
    Queue("F1", {{"PF", "Writing"}, {"DF", "200", "Deleting"}}, {{65, -2, "a", a}});
    RunThread();
    EXPECT_EQ(card->lastFailedTransactionID.get(), "F1");
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "");

    const CardImage onCard = ReadCard();
    ASSERT_TRUE(onCard.valid) << onCard.why;
    EXPECT_EQ(Pairs(onCard.files), (std::vector<std::pair<int, Bytes>>{{65, Filled(a)}}));

    RunThread();
    const auto requests = side().TransactionRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].fields.at("FailedTransactionID"), "F1");
    EXPECT_EQ(requests[1].fields.count("CompletedTransactionID"), 0u);
    EXPECT_FALSE(side().CardFiles(kSerial).certain);
}

// Ten 200-byte files in one transaction on a 16K card: wall time, card commands and server
// requests, and the split of the time between the card, the server and the agent itself. Run on
// this thread with the transaction code the thread runs, so the thread's CPU time is the agent's
// own work (TLS and HTTP client included).
TEST_F(RealStackTransactionTest, TenFilesOfTwoHundredBytesMeasured) {
    std::vector<sim::QueuedFile> files;
    for (int i = 0; i < 10; ++i)
        files.push_back({65 + i, -2, "file", RandomBytes(200, 100 + static_cast<unsigned>(i))});
    Queue("TEN", {{"PF", "Writing"}}, files);

    const long c0 = Commands();
    const size_t r0 = service->State().Requests().size();
    pcsc.transmitNs = 0;
    const double cpu0 = ThreadCpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    TransactionRunner runner(Env(), card, sid);
    auto t = runner.getCardTransaction("", true);
    ASSERT_TRUE(t);
    ASSERT_TRUE(runner.commitCardTransaction(t.get()))
        << ::testing::PrintToString(TakeQueuedErrors());
    card->lastCompletedTransactionID.set(t->transactionID);
    EXPECT_FALSE(runner.getCardTransaction("", true));  // reports it; none left
    const double wall = Ms(std::chrono::steady_clock::now() - t0);
    const double cpu = ThreadCpuMs() - cpu0;
    const double cardMs = static_cast<double>(pcsc.transmitNs.load()) / 1e6;
    const long commands = Commands() - c0;
    const auto requests = service->State().Requests();
    const size_t requestCount = requests.size() - r0;
    std::map<std::string, int> byPath;
    for (size_t i = r0; i < requests.size(); ++i)
        ++byPath[requests[i].path];

    kFigures.Record("ten_files_wall_ms", wall);
    kFigures.Record("ten_files_card_commands", static_cast<double>(commands));
    kFigures.Record("ten_files_server_requests", static_cast<double>(requestCount));
    kFigures.Record("ten_files_card_ms", cardMs);
    kFigures.Record("ten_files_agent_cpu_ms", cpu);
    kFigures.Record("ten_files_server_wait_ms", wall - cardMs - cpu);
    for (const auto& [path, n] : byPath)
        kFigures.Record("ten_files_requests " + path, n);

    const CardImage onCard = ReadCard();
    ASSERT_TRUE(onCard.valid) << onCard.why;
    ASSERT_EQ(onCard.files.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(onCard.files[i].fileType, files[i].fileType);
        EXPECT_EQ(onCard.files[i].data, Filled(files[i].data));
    }
    EXPECT_EQ(Pairs(side().CardFiles(kSerial).files), Pairs(onCard.files));
}
