// The service simulator's copy of a card's files: after the agent ran transactions on the
// simulated card and reported them completed, the copy equals what the card holds (read from its
// zones independently of the agent). Also the inspection route that queues a transaction.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/ByteConv.h"
#include "support/CardImageFiles.h"
#include "support/transactions/TransactionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using Pairs = std::vector<std::pair<int, Bytes>>;

// Reads the card image directly through ReadAllFiles and keeps type and data in the order it
// yields them, dropping the index.
Pairs OnCard(const sim::CardModel& card) {
    Pairs out;
    for (const auto& [index, file] : ReadAllFiles(card))
        out.push_back(file);
    return out;
}

// Puts the simulator's copy in the same shape as OnCard, so both compare with == and the order of
// copy.files counts.
Pairs Believed(const sim::CardFilesCopy& copy) {
    Pairs out;
    for (const auto& f : copy.files)
        out.push_back({f.fileType, f.data});
    return out;
}

// One queued transaction: its records and the files the service hands down with it.
struct Step {
    std::vector<Fields> records;
    std::vector<sim::QueuedFile> files;
};

// One scenario: its transactions run in order, then the card and the copy are checked.
struct FilesCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> types;  // the types the card ends with, in directory order
};

// Traced from the rows: index -2 appends a file; -1 rewrites the file of that type in place (a2
// grows a from 100 to 300 bytes) or, for a type not on the card (71), appends; an explicit index
// (1) replaces that entry whatever its type (66 becomes 70). Afterwards DT removes type 68, DF 0
// removes the first entry so 69 lands after 66 and 68, and CC empties the card before the next
// write.
std::vector<FilesCase> Cases() {
    const Bytes a = RandomBytes(100, 1), b = RandomBytes(10, 2), c = RandomBytes(200, 3);
    const Bytes a2 = RandomBytes(300, 4), b2 = RandomBytes(10, 5), d = RandomBytes(70, 6);
    const std::vector<sim::QueuedFile> three{{65, -2, "a", a}, {66, -2, "b", b}, {68, -2, "c", c}};
    return {
        {"rewrites in place and larger, delete by type",
         {{{{"PF", "w"}}, three},
          {{{"PF", "w"}, {"DT", "68", "del"}}, {{66, -1, "b", b2}, {65, -1, "a", a2}}}},
         {65, 66}},
        {"delete by index, then a new file goes to the end",
         {{{{"PF", "w"}}, three}, {{{"DF", "0", "del"}, {"PF", "w"}}, {{69, -2, "d", d}}}},
         {66, 68, 69}},
        {"an explicit index rewrites that entry with another type",
         {{{{"PF", "w"}}, three}, {{{"PF", "w"}}, {{70, 1, "d", d}}}},
         {65, 70, 68}},
        {"index -1 of a type not on the card makes a new file",
         {{{{"PF", "w"}}, three}, {{{"PF", "w"}}, {{71, -1, "d", d}}}},
         {65, 66, 68, 71}},
        {"clear card, then a new file",
         {{{{"PF", "w"}}, three}, {{{"CC", "clear"}, {"PF", "w"}}, {{65, -2, "d", d}}}},
         {65}},
    };
}

// Each test runs against the pullable card inserted here.
class ServiceCardFilesTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        InsertPullable();
    }
};

}  // namespace

// Both the card's file system and the service's copy are reset per row, so no row sees files from
// the one before.
TEST_F(ServiceCardFilesTest, CopyEqualsTheCardAfterCompletedTransactions) {
    for (const FilesCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh card file system and copy for each case.
        ASSERT_TRUE(card->initCardFileSystem(sid, true));
        side().SetCardFiles(kSerial, {});
        int n = 0;
        for (const Step& step : c.steps)
            Queue(std::string(c.name).substr(0, 8) + std::to_string(++n), step.records, step.files);
        // Every queued transaction must be fetched and none may fail; on failure the drained
        // messages are printed to explain why.
        RunThread();
        ASSERT_EQ(side().QueuedCount(kSerial), 0u);
        ASSERT_EQ(card->lastFailedTransactionID.get(), "") << ::testing::PrintToString(Messages());
        const Pairs onCard = OnCard(image());
        std::vector<int> types;
        for (const auto& [type, data] : onCard)
            types.push_back(type);
        EXPECT_EQ(types, c.types);
        const sim::CardFilesCopy copy = side().CardFiles(kSerial);
        EXPECT_TRUE(copy.certain);
        EXPECT_EQ(Believed(copy), onCard);
        // Drains this row's messages so the next row starts without them.
        Messages();
    }
}

// DF 999 makes T1 fail. The outcome only reaches the service with the next fetch, so the copy
// stays certain until T2 is fetched; then it is uncertain and nothing of T1 is in it, and a later
// SetCardFiles makes it certain again.
TEST_F(ServiceCardFilesTest, AFailedTransactionMakesTheCopyUncertainUntilSetAgain) {
    Queue("T1", {{"PF", "w"}, {"DF", "999", "bad"}}, {{65, -2, "a", RandomBytes(50, 1)}});
    RunThread();
    EXPECT_TRUE(side().CardFiles(kSerial).certain) << "the outcome is not reported yet";
    Queue("T2", {{"ST", "next"}});
    RunThread();
    EXPECT_FALSE(side().CardFiles(kSerial).certain);
    EXPECT_TRUE(Believed(side().CardFiles(kSerial)).empty())
        << "nothing of a failed transaction is applied";
    side().SetCardFiles(kSerial, {{65, RandomBytes(63, 1)}});
    EXPECT_TRUE(side().CardFiles(kSerial).certain);
}

// The type-0 file stops the list: only the file before it (65) is on the card, 66 never gets
// written, and at T2's fetch the copy is marked uncertain.
TEST_F(ServiceCardFilesTest, AFileListCutByAFileOfType0IsReportedFailed) {
    const Bytes a = RandomBytes(100, 1), b = RandomBytes(10, 2);
    Queue("T1", {{"PF", "w"}}, {{65, -2, "a", a}, {0, -2, "bad", b}, {66, -2, "b", b}});
    RunThread();
    Queue("T2", {{"ST", "next"}});
    RunThread();
    // The files before the cut are on the card, but the transaction is not the one the service
    // prepared: its copy is no longer certain.
    EXPECT_EQ(OnCard(image()), (Pairs{{65, Filled(a)}}));
    EXPECT_FALSE(side().CardFiles(kSerial).certain);
}

// The control port is asked for 0 and read back through ControlPort(), so the test uses whatever
// port the simulator reports.
TEST(ServiceTransactionRoute, QueuesATransactionFromItsJsonForm) {
    sim::ServiceSimOptions options;
    options.controlPort = 0;
    sim::ServiceSim service(options);
    ASSERT_TRUE(service.Start());
    httplib::Client control("127.0.0.1", service.ControlPort());

    const nlohmann::json body = {
        {"cardSN", "A123456789"},
        {"transactionID", "Q1"},
        {"records", {{"PF", "Writing"}, {"GT", "65,66", "Reading"}}},
        {"files", {{{"type", 65}, {"index", -2}, {"message", "m"}, {"hex", "0A0B"}}}}};
    auto res = control.Post("/_sim/transaction", body.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The response body is the ID of the queued transaction.
    EXPECT_EQ(res->body, "Q1");

    // Without an identifier one is made; "BT" and "ET" given by the caller are kept.
    // (A list of two-element lists would read as an object in an initializer: parsed instead.)
    const auto second = nlohmann::json::parse(
        R"({"cardSN": "A123456789", "records": [["BT", "b"], ["ST", "s"], ["ET", "e"]]})");
    res = control.Post("/_sim/transaction", second.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string made = res->body;
    EXPECT_FALSE(made.empty());

    // Text that is not JSON, a missing cardSN, an empty record list and bad hex each get 400, and
    // none of them queue anything: "A1" stays at 0.
    for (const char* bad :
         {"not json", R"({"records": [["ST", "s"]]})", R"({"cardSN": "A1", "records": []})",
          R"({"cardSN": "A1", "records": [["PF", "w"]],
                                "files": [{"type": 65, "hex": "XYZ"}]})"}) {
        res = control.Post("/_sim/transaction", bad, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
    }
    EXPECT_EQ(service.State().Transactions().QueuedCount("A123456789"), 2u);
    EXPECT_EQ(service.State().Transactions().QueuedCount("A1"), 0u);

    // Take with an empty ID returns transactions in the order they were queued: Q1 first, then the
    // one with the generated ID.
    auto first = service.State().Transactions().Take("A123456789", "");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->transactionID, "Q1");
    // The route puts the ID in each record's second field and adds BT and ET with default messages
    // when the caller gave none.
    EXPECT_EQ(first->records,
              (std::vector<std::vector<std::string>>{{"BT", "Q1", "Updating card..."},
                                                     {"PF", "Q1", "Writing"},
                                                     {"GT", "Q1", "65,66", "Reading"},
                                                     {"ET", "Q1", "Card updated."}}));
    ASSERT_EQ(first->files.size(), 1u);
    EXPECT_EQ(first->files[0].fileType, 65);
    EXPECT_EQ(first->files[0].fatEntryIndex, -2);
    // The hex text "0A0B" arrives as its two bytes.
    EXPECT_EQ(first->files[0].data, Bytes("\x0A\x0B", 2));
    auto next = service.State().Transactions().Take("A123456789", "");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->transactionID, made);
    EXPECT_EQ(next->records, (std::vector<std::vector<std::string>>{
                                 {"BT", made, "b"}, {"ST", made, "s"}, {"ET", made, "e"}}));

    // Files set directly appear in /_sim/state as hex under the serial, together with the certain
    // flag.
    service.State().Transactions().SetCardFiles("A123456789", {{65, Bytes("\x01\x02", 2)}});
    res = control.Get("/_sim/state");
    ASSERT_TRUE(res);
    const auto state = nlohmann::json::parse(res->body);
    EXPECT_EQ(state["cardFiles"]["A123456789"]["files"][0]["hex"], "0102");
    EXPECT_EQ(state["cardFiles"]["A123456789"]["certain"], true);
    service.Stop();
}
