// The reply of "/sc/cardtransaction": grammar, record classes and the validation order, each
// failure with exactly one message and no transaction.
#include <gtest/gtest.h>

#include "support/QueuedRecords.h"
#include "transactions/TransactionParser.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// Separates the records of a reply in Reply.
const std::string RS = "\x1E";
// Separates the fields of one record in Rec.
const std::string US = "\x1F";

// Joins the fields with US between them and none at either end, so Rec({"BT", "T1", "begin"})
// gives "BT", US, "T1", US, "begin", and an empty list gives "".
std::string Rec(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields)
        out += (out.empty() ? "" : US) + f;
    return out;
}

// Starts with the status word "OK" and puts RS before each record, so Reply({}) is "OK" alone and
// Reply({BT, ET}) is "OK", RS, BT, RS, ET; an RS appended after it makes an empty last record.
std::string Reply(std::initializer_list<std::string> records) {
    std::string out = "OK";
    for (const std::string& r : records)
        out += RS + r;
    return out;
}

// Header, footer and status records all carry ID T1, so any record with another ID in a case is a
// mismatch.
const std::string BT = Rec({"BT", "T1", "begin"});
const std::string ET = Rec({"ET", "T1", "end"});
const std::string ST = Rec({"ST", "T1", "status"});
// The requested ID goes between this prefix and ". ", so with an empty requested ID a message
// reads kFail + ". …" (see "DF negative" with "T9").
const std::string kFail = "E:Failed to get card transaction: ";

// One row of the table: the reply, the ID passed as requested, the full list of messages and
// whether a transaction comes back.
struct Case {
    const char* name;
    std::string reply;
    std::string requested;
    std::vector<std::string> messages;  // exactly these, in order
    bool transaction;
};

}  // namespace

// The rows pin the order of checks: length before header ("too short before header" has no BT yet
// reports length), record type before ID ("first error wins"), and at least three records (BT and
// ET alone are too short). "OK alone" is reported with S: rather than E:. "DF 0" passes while "DT
// 0" fails, so 0 is a valid directory entry but not a valid file type.
TEST(TransactionParserTest, ValidationTable) {
    const std::vector<Case> cases = {
        {"OK alone", "OK", "", {"S:Server returned no transaction."}, false},
        {"BT and ET only", Reply({BT, ET}), "", {kFail + ". Card transaction too short."}, false},
        {"lower-case ok",
         "ok" + RS + BT + RS + ST + RS + ET,
         "",
         {"E:Server returned: ok" + RS + BT + RS + ST + RS + ET + " for card transaction."},
         false},
        {"empty reply",
         "",
         "",
         {"E:Server returned empty or invalid response for card transaction."},
         false},
        {"no footer",
         Reply({BT, ST, ST}),
         "",
         {kFail + ". Missing card transaction footer."},
         false},
        {"no header",
         Reply({ST, ET, ET}),
         "",
         {kFail + ". Missing card transaction header."},
         false},
        {"unknown code",
         Reply({BT, Rec({"ZZ", "T1", "x"}), ET}),
         "",
         {kFail + ". Unsupported card transaction record type:ZZ"},
         false},
        {"two fields",
         Reply({BT, Rec({"ST", "T1"}), ET}),
         "",
         {kFail + ". Invalid card transaction record."},
         false},
        {"GT empty element",
         Reply({BT, Rec({"GT", "T1", "65,,67", "s"}), ET}),
         "",
         {kFail + ". Invalid get files type."},
         false},
        {"GT empty list",
         Reply({BT, Rec({"GT", "T1", "", "s"}), ET}),
         "",
         {kFail + ". Missing get files type."},
         false},
        {"DF 0 accepted", Reply({BT, Rec({"DF", "T1", "0", "s"}), ET}), "", {}, true},
        {"DF negative",
         Reply({BT, Rec({"DF", "T1", "-1", "s"}), ET}),
         "T9",
         {"E:Failed to get card transaction: T9. Invalid delete file directy entry."},
         false},
        {"DF not a number",
         Reply({BT, Rec({"DF", "T1", "x1", "s"}), ET}),
         "",
         {kFail + ". Invalid delete file directy entry."},
         false},
        {"DT 0",
         Reply({BT, Rec({"DT", "T1", "0", "s"}), ET}),
         "",
         {kFail + ". Invalid delete file type."},
         false},
        {"GF negative",
         Reply({BT, Rec({"GF", "T1", "-2", "s"}), ET}),
         "",
         {kFail + ". Invalid get file directy entry."},
         false},
        {"ID mismatch in the middle",
         Reply({BT, Rec({"ST", "T2", "x"}), ET}),
         "",
         {kFail + ". Card transaction ID mismatch."},
         false},
        {"ID mismatch on BT",
         Reply({Rec({"BT", "T0", "x"}), ST, ET}),
         "",
         {kFail + ". Card transaction ID mismatch."},
         false},
        {"first error wins (unknown before mismatch)",
         Reply({Rec({"BT", "T0", "x"}), Rec({"QQ", "T1", "x"}), ET}),
         "",
         {kFail + ". Unsupported card transaction record type:QQ"},
         false},
        {"too short before header",
         Reply({ST, ST}),
         "",
         {kFail + ". Card transaction too short."},
         false},
        {"trailing separator gives an invalid record",
         Reply({BT, ST, ET}) + RS,
         "",
         {kFail + ". Invalid card transaction record."},
         false},
        {"every code",
         Reply({BT, ST, Rec({"CC", "T1", "c"}), Rec({"SD", "T1", "d"}), Rec({"PF", "T1", "p"}),
                Rec({"RC", "T1", "00B0", "", "r"}), ET}),
         "",
         {},
         true},
    };
    // TakeQueueLines empties leftover messages first, so each row sees only its own; SCOPED_TRACE
    // names the failing row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeQueueLines();
        auto t = ParseCardTransaction(c.reply, c.requested);
        EXPECT_EQ(t != nullptr, c.transaction);
        // Compared as whole vectors, so an extra or a missing message fails the row just as a
        // wrong text does.
        EXPECT_EQ(DrainMessages(), c.messages);
    }
}

// Field positions per code: a DF's fifth field is ignored, a GF or GT takes an optional fifth
// field as its upload URL ("" when absent), and an RC reads command, data and message and leaves
// commandID empty. BT and ET are entries too, so eight records give eight entries.
TEST(TransactionParserTest, RecordFieldsAreFilled) {
    const std::string reply =
        Reply({Rec({"BT", "T7", "Starting"}), Rec({"DF", "T7", "3", "Deleting", "extra"}),
               Rec({"DT", "T7", "67", "Deleting logs"}), Rec({"GF", "T7", "2", "Reading"}),
               Rec({"GF", "T7", "4", "Reading", "/sc/uploadfiles"}),
               Rec({"GT", "T7", "65,67", "Reading types", "https://x/sc/uploadfiles"}),
               Rec({"RC", "T7", "00B4030100", "0A0B", "Raw"}), Rec({"ET", "T7", "Done"})});
    auto t = ParseCardTransaction(reply, "");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->transactionID, "T7");
    // A freshly parsed transaction is not yet completed.
    EXPECT_FALSE(t->completed);
    ASSERT_EQ(t->entries.size(), 8u);
    EXPECT_EQ(t->entries[0]->statusMessage, "Starting");
    // The cast succeeds only if the parser chose the record class that belongs to the code.
    auto* df = dynamic_cast<TDeleteFileRecord*>(t->entries[1].get());
    ASSERT_TRUE(df);
    EXPECT_EQ(df->fatEntry, 3);
    EXPECT_EQ(df->statusMessage, "Deleting");
    auto* dt = dynamic_cast<TDeleteFilesByTypeRecord*>(t->entries[2].get());
    ASSERT_TRUE(dt);
    EXPECT_EQ(dt->fileType, 67);
    auto* gf = dynamic_cast<TGetFileRecord*>(t->entries[3].get());
    ASSERT_TRUE(gf);
    EXPECT_EQ(gf->fatEntry, 2);
    EXPECT_EQ(gf->uploadURL, "");
    EXPECT_EQ(dynamic_cast<TGetFileRecord*>(t->entries[4].get())->uploadURL, "/sc/uploadfiles");
    auto* gt = dynamic_cast<TGetFilesByTypeRecord*>(t->entries[5].get());
    ASSERT_TRUE(gt);
    EXPECT_EQ(gt->fileTypes, (TCardFileTypes{65, 67}));
    EXPECT_EQ(gt->uploadURL, "https://x/sc/uploadfiles");
    auto* rc = dynamic_cast<TRawCommandRecord*>(t->entries[6].get());
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->APDUCommand, "00B4030100");
    EXPECT_EQ(rc->APDUData, "0A0B");
    EXPECT_EQ(rc->statusMessage, "Raw");
    EXPECT_EQ(rc->commandID, "");
    EXPECT_EQ(t->entries[7]->recordType, "ET");
    EXPECT_TRUE(DrainMessages().empty());
}

// A record shorter than its code needs throws TransactionError instead of returning null with a
// message.
TEST(TransactionParserTest, RecordTooShortForItsCodeEndsTheRun) {
    // Three fields but a "DF" needs four, an "RC" five: not a transaction the server lacks, an
    // error of the run that the thread reports.
    for (const std::string& record : {Rec({"DF", "T1", "1"}), Rec({"RC", "T1", "00B0", "x"})}) {
        SCOPED_TRACE(record);
        EXPECT_THROW(ParseCardTransaction(Reply({BT, record, ET}), ""), TransactionError);
    }
}

// TransactionNumber returns -1 for any text that is not an optionally signed run of decimal
// digits: empty text, a lone sign, inner spaces, hex, an exponent and an eleven-digit value. As -1
// is also the failure value, "-1" and "x1" for a DF end in the same message.
TEST(TransactionParserTest, NumbersArePlainDecimals) {
    EXPECT_EQ(TransactionNumber("42"), 42);
    EXPECT_EQ(TransactionNumber("-3"), -3);
    EXPECT_EQ(TransactionNumber("+7"), 7);
    for (const char* bad : {"", "-", "4 2", "0x10", "1e3", "12345678901"})
        EXPECT_EQ(TransactionNumber(bad), -1) << bad;
}
