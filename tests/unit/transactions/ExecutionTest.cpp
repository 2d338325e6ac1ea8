// Transactions run on the simulated card with the service simulator: the records' card and
// server work, judged by reading the card's bytes independently and by what the service
// received.
#include <algorithm>

#include "card/CardCommands.h"
#include "cardfs/FileTypes.h"
#include "common/ByteConv.h"
#include "support/CardImageFiles.h"
#include "support/transactions/TransactionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// Maps each directory index to the type of the file there, as ReadAllFiles reads it from the card
// image, so a check pins both where a file sits and what it is.
std::map<int, int> TypesOnCard(const sim::CardModel& card) {
    std::map<int, int> out;
    for (const auto& [index, file] : ReadAllFiles(card))
        out[index] = file.first;
    return out;
}

// Only the types, sorted, so a check holds whichever directory slots the files landed in; two
// files of one type appear twice.
std::vector<int> Types(const sim::CardModel& card) {
    std::vector<int> out;
    for (const auto& [index, file] : ReadAllFiles(card))
        out.push_back(file.first);
    std::sort(out.begin(), out.end());
    return out;
}

bool Contains(const std::vector<std::string>& messages, const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

}  // namespace

// Every test here starts with the pullable card inserted, whose commands can be counted and whose
// command hook can stop a run part way.
class ExecutionTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        InsertPullable();
    }
    // Files of types 65, 67, 73 at directory indexes 0, 1, 2, written by the agent and then read
    // on a fresh insertion.
    void ThreeFiles() {
        // Each write must succeed, or the test stops before any transaction is queued.
        ASSERT_TRUE(card->putCryptoFile(65, -2, RandomBytes(100, 1), sid, true));
        ASSERT_TRUE(card->putCryptoFile(67, -2, RandomBytes(70, 2), sid, true));
        ASSERT_TRUE(card->putCryptoFile(73, -2, RandomBytes(57, 3), sid, true));
        // Reinserting makes later transactions start from a directory read off the card, not from
        // the agent's copy kept while writing.
        Reinsert();
        ASSERT_EQ(TypesOnCard(image()), (std::map<int, int>{{0, 65}, {1, 67}, {2, 73}}));
    }
};

TEST_F(ExecutionTest, TwoQueuedTransactionsRunByOneThreadReportingTheFirst) {
    Queue("T1", {{"ST", "one"}});
    Queue("T2", {{"ST", "two"}});
    RunThread();
    const auto requests = side().TransactionRequests();
    ASSERT_EQ(requests.size(), 3u);  // T1, T2, then none
    // Only the first fetch of a thread carries NewTrans, the page size of the 16K card and the hex
    // of the agent's directory.
    EXPECT_EQ(requests[0].fields.at("NewTrans"), "true");
    EXPECT_EQ(requests[0].fields.count("CompletedTransactionID"), 0u);
    EXPECT_EQ(requests[0].fields.at("PageSize"),
              std::to_string(sim::pageSizeOf(sim::CardSize::k16K)));
    EXPECT_EQ(requests[0].fields.at("FAT"), BytesToHex(fat()->toString()));
    EXPECT_EQ(requests[0].served, "T1");
    // Each later fetch reports the transaction just run as completed; the third is served nothing,
    // which ends the thread after T2.
    EXPECT_EQ(requests[1].fields.at("CompletedTransactionID"), "T1");
    EXPECT_EQ(requests[1].fields.count("NewTrans"), 0u);
    EXPECT_EQ(requests[1].served, "T2");
    EXPECT_EQ(requests[2].fields.at("CompletedTransactionID"), "T2");
    EXPECT_EQ(requests[2].served, "");
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "T2");
    EXPECT_EQ(card->GetcardStatus(), "Connected.");
}

TEST_F(ExecutionTest, RequestNamesTheTransactionAndSendsNoDirectoryWhenAsked) {
    Queue("T1", {{"ST", "one"}});
    Queue("T2", {{"ST", "two"}});
    // T2 is asked for by name and without the directory, so T1 is passed over although it was
    // queued first.
    EXPECT_TRUE(RunOnce("T2", false));
    const auto requests = side().TransactionRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fields.at("TransactionID"), "T2");
    EXPECT_EQ(requests[0].fields.at("NoFAT"), "true");
    EXPECT_EQ(requests[0].fields.count("FAT"), 0u);
    EXPECT_EQ(requests[0].fields.count("NewTrans"), 0u);
    EXPECT_EQ(requests[0].served, "T2");
}

TEST_F(ExecutionTest, DeleteOutOfRangeChangesNothingAndIsReportedFailed) {
    ThreeFiles();
    // Directory indexes run from 0 to entries - 1, so entries is the first index past the end:
    // with 16 entries the record names 16.
    const size_t entries = static_cast<size_t>(ReadGeometry(image()).entryCount());
    const auto before = ReadAllFiles(image());
    Queue("T1", {{"DF", std::to_string(entries), "Deleting"}});
    Queue("T2", {{"ST", "next"}});
    RunThread();
    // The whole card, every file with its type and bytes, must equal what it held before the
    // transaction.
    EXPECT_EQ(ReadAllFiles(image()), before);
    EXPECT_TRUE(Contains(Messages(),
                         "E:Card transaction aborted. Delete file failed. File "
                         "directory entry out of range."));
    // The failure is kept in lastFailedTransactionID while lastCompletedTransactionID stays empty,
    // and T2 is never fetched.
    EXPECT_EQ(card->lastFailedTransactionID.get(), "T1");
    EXPECT_EQ(card->lastCompletedTransactionID.get(), "");
    EXPECT_EQ(side().TransactionRequests().size(), 1u) << "the thread ends after a failure";
    // The next request reports the failure.
    EXPECT_TRUE(RunOnce());
    EXPECT_EQ(side().TransactionRequests().back().fields.at("FailedTransactionID"), "T1");
}

TEST_F(ExecutionTest, DeleteByTypeStaysWhenALaterRecordFails) {
    ThreeFiles();
    Queue("T1", {{"DT", "67", "Deleting logs"}, {"DF", "999", "Deleting"}});
    RunThread();
    // The deletion by type made before the failing record stays on the card: a later failure does
    // not restore it.
    EXPECT_EQ(Types(image()), (std::vector<int>{65, 73}));
    EXPECT_EQ(card->lastFailedTransactionID.get(), "T1");
    EXPECT_EQ(reschedules, 0);
}

TEST_F(ExecutionTest, RenewalSettingsDeleteReschedulesOnlyWhenCompleted) {
    ThreeFiles();
    // DF 2 deletes the type 73 file that ThreeFiles put at index 2, and the next record fails the
    // transaction.
    Queue("T1", {{"DF", "2", "Deleting settings"}, {"DF", "999", "bad"}});
    EXPECT_FALSE(RunOnce());
    // The file is gone, yet no reschedule follows, since the transaction did not complete.
    EXPECT_EQ(reschedules, 0);
    EXPECT_EQ(Types(image()), (std::vector<int>{65, 67}));
    // Takes the messages so far, so the later check sees only those of T2.
    Messages();

    ASSERT_TRUE(card->putCryptoFile(73, -2, RandomBytes(57, 3), sid, true));
    // The rewritten file may take another directory slot, so its index is looked up; -1 would mean
    // it is missing.
    const int index = [&] {
        for (const auto& [i, type] : TypesOnCard(image()))
            if (type == 73)
                return i;
        return -1;
    }();
    Queue("T2", {{"DF", std::to_string(index), "Deleting settings"}});
    EXPECT_TRUE(RunOnce());
    // This time the transaction completes, so the deletion brings exactly one reschedule and its
    // message.
    EXPECT_EQ(reschedules, 1);
    EXPECT_TRUE(Contains(Messages(),
                         "S:Auto renewal settings may have changed. Rescheduling auto renewal..."));
    EXPECT_EQ(Types(image()), (std::vector<int>{65, 67}));
}

TEST_F(ExecutionTest, RawCommandsAreBuiltAndTheirAnswersReordered) {
    struct Case {
        std::string command, data;
        Bytes sent;
    };
    // A fifth byte 00 with no data is dropped ("00B4030100" goes out as 00 B4 03 01), a nonzero
    // fifth byte with no data stays (00 B2 00 00 10), and with data the length byte comes from the
    // data: "00B00000" with 0A0B goes out as 00 B0 00 00 02 0A 0B.
    const std::vector<Case> cases = {
        {"00B4030100", "", Hex("00 B4 03 01")},
        {"00B8000000", "", Hex("00 B8 00 00")},
        {"00B2000010", "", Hex("00 B2 00 00 10")},
        {"00B00000", "0A0B", Hex("00 B0 00 00 02 0A 0B")},
        {"00B6000002", "", Hex("00 B6 00 00 02")},
    };
    std::vector<Fields> records;
    for (const Case& c : cases)
        records.push_back({"RC", c.command, c.data, "raw"});
    Queue("T1", records);
    Mark();
    RunOnce();
    std::vector<Bytes> sent;
    for (const Case& c : cases) {
        // Each expected command is looked for anywhere among those sent, so only that each went
        // out byte for byte is checked, not the order.
        for (const Bytes& apdu : Apdus()) {
            if (apdu == c.sent) {
                sent.push_back(apdu);
                break;
            }
        }
    }
    EXPECT_EQ(sent.size(), cases.size()) << "each command reaches the card as built";
    const auto results = side().RawResults();
    ASSERT_EQ(results.size(), cases.size());
    // The configuration read answers the card's first two configuration bytes and 90 00: the
    // server gets 90 00 first.
    const Bytes config = image().transmit(Hex("00 B6 00 00 02"));
    ASSERT_EQ(config.size(), 4u);
    // The last result belongs to the last case, the two-byte configuration read: a direct read
    // answers 2 data bytes then 90 00, and the service receives 90 00 followed by those 2 bytes.
    EXPECT_EQ(results.back().result, Bytes("\x90\x00", 2) + config.substr(0, 2));
    EXPECT_EQ(results.back().transactionID, "T1");
}

TEST_F(ExecutionTest, RawVerificationThenDumpThroughTheServicesCipherAndAResetAtTheEnd) {
    ThreeFiles();
    // The service authenticates the card by raw commands (both stages computed from the card's
    // cryptogram of key set 1, moving the service's own cipher copy as its fullauth does), then
    // asks for a dump: the directory zone comes encrypted and only the service can decrypt it.
    const Bytes ci = image().transmit(Hex("00 B6 00 60 08")).substr(0, 8);
    const auto stages = sim->State().CardSide().CipherFor(kSerial)->fullAuth(1, ci);
    Queue("T1", {{"RC", "00B80100", BytesToHex(stages.q1 + stages.c1), "verify 1"},
                 {"RC", "00B81100", BytesToHex(stages.q2 + stages.c2), "verify 2"},
                 {"SD", "dump"}});
    EXPECT_TRUE(RunOnce());
    const auto results = side().RawResults();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results)
        EXPECT_EQ(result.result.substr(0, 2), Bytes("\x90\x00", 2)) << "both stages passed";
    const auto dumps = side().Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    const int pageSize = sim::pageSizeOf(sim::CardSize::k16K);
    // The directory zone reached the service encrypted, yet the stored dump equals the first page
    // read in clear from the image, and the decryption requests show the service undid the cipher.
    EXPECT_EQ(dumps[0].fat, image().readZone(0, 0, pageSize));
    EXPECT_FALSE(sim->State().RequestsTo("/sc/decryptstring").empty());
    // One Reset Crypto, after the transaction's last card command.
    const auto apdus = Apdus();
    // Exactly one Reset Crypto goes out, and it is the last command of the run.
    EXPECT_EQ(std::count(apdus.begin(), apdus.end(), Hex("00 B8 00 00")), 1);
    EXPECT_EQ(apdus.back(), Hex("00 B8 00 00"));

    // Outside the transaction the card reads in clear, and true.
    Mark();
    EXPECT_EQ(card->readUserZone(0, 255, sid), image().readZone(0, 0, 255));
    EXPECT_TRUE(sim->State().RequestsTo("/sc/decryptstring").empty());
}

TEST_F(ExecutionTest, RawCommandDataLongerThanItsLengthByteIsRefused) {
    struct Case {
        size_t length;
        bool sent;
    };
    // A length of 255 fits the command's single length byte and is sent; 256 and 300 do not, and
    // the record fails before any B0 command reaches the card.
    for (const Case& c : {Case{255, true}, Case{256, false}, Case{300, false}}) {
        SCOPED_TRACE(c.length);
        Reinsert();
        const std::string id = "L" + std::to_string(c.length);
        Queue(id, {{"RC", "00B00000", BytesToHex(Bytes(c.length, '\x5A')), "raw"}});
        // The result count before the run, so only this case's raw answer is counted.
        const size_t results = side().RawResults().size();
        EXPECT_EQ(RunOnce(), c.sent);
        EXPECT_EQ(CountApdus(0xB0), c.sent ? 1 : 0);
        EXPECT_EQ(side().RawResults().size(), results + (c.sent ? 1 : 0));
        if (!c.sent) {
            EXPECT_TRUE(Contains(Messages(),
                                 "E:Card transaction aborted. Raw card command failed. "
                                 "Command data longer than 255 bytes."));
        }
        // Takes the messages left over so the next case starts with none.
        Messages();
    }
}

TEST_F(ExecutionTest, GetFilesByTypeUploadsInDirectoryOrderWithTheSerialOnTheLog) {
    ThreeFiles();
    Queue("T1", {{"GT", "67,65", "Reading"}});
    EXPECT_TRUE(RunOnce());
    const auto uploads = side().Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].path, "/sc/getfile");
    const auto files = ReadAllFiles(image());
    ASSERT_EQ(uploads[0].files.size(), 2u);
    // The record asked for 67 then 65, yet the uploads follow the directory: index 0, type 65,
    // first.
    EXPECT_EQ(uploads[0].files[0].fileType, 65);
    EXPECT_EQ(uploads[0].files[0].hexText, BytesToHex(files.at(0).second));
    EXPECT_EQ(uploads[0].files[1].fileType, 67);
    // The type 67 file goes up with the card's serial in hex before its contents; the type 65 file
    // without it.
    EXPECT_EQ(uploads[0].files[1].hexText, BytesToHex(kSerial) + BytesToHex(files.at(1).second));
}

TEST_F(ExecutionTest, GetFileGoesToTheDefaultOrTheNamedAddress) {
    ThreeFiles();
    const std::string named = sim->HttpURL() + "/sc/uploadfiles";
    // The first GF names no address and goes to /sc/getfile; the second names a path and the GT a
    // full address on the simulator, and both reach /sc/uploadfiles.
    Queue("T1", {{"GF", "0", "Reading"},
                 {"GF", "1", "Reading", "/sc/uploadfiles"},
                 {"GT", "73", "Reading", named}});
    EXPECT_TRUE(RunOnce());
    const auto uploads = side().Uploads();
    const auto files = ReadAllFiles(image());
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].path, "/sc/getfile");
    EXPECT_EQ(uploads[0].files.at(0).hexText, BytesToHex(files.at(0).second));
    EXPECT_EQ(uploads[1].path, "/sc/uploadfiles");
    EXPECT_EQ(uploads[1].files.at(0).hexText, BytesToHex(kSerial) + BytesToHex(files.at(1).second));
    EXPECT_EQ(uploads[2].path, "/sc/uploadfiles");
    EXPECT_EQ(uploads[2].files.at(0).fileType, 73);
}

TEST_F(ExecutionTest, GetFileWithoutItsEntryFailsTheRecord) {
    ThreeFiles();
    // After a clear the directory is read again; index 40 is past its end.
    Queue("T1", {{"CC", "Clearing"}, {"GF", "999", "Reading"}, {"ST", "never"}});
    // CC clears the card and the directory is read again, so GF 999 finds no entry, the
    // transaction fails and ST never runs.
    EXPECT_FALSE(RunOnce());
    EXPECT_TRUE(Contains(Messages(),
                         "E:Card transaction aborted. Get file failed. File directory "
                         "entry out of range."));
    EXPECT_TRUE(side().Uploads().empty());
    // The clear made before the failure stays: the card holds no files afterwards.
    EXPECT_TRUE(ReadAllFiles(image()).empty());
}

TEST_F(ExecutionTest, PutFileWritesUntilAnInvalidRecordAndThenFails) {
    const Bytes a = RandomBytes(200, 7), c = RandomBytes(30, 9);
    Queue("T1", {{"PF", "Writing"}, {"ST", "after"}},
          {{65, -2, "first", a}, {0, -2, "bad", RandomBytes(10, 8)}, {66, -2, "third", c}});
    EXPECT_FALSE(RunOnce()) << "the service's list was cut: not the transaction it prepared";
    const auto files = ReadAllFiles(image());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, std::make_pair(65, Filled(a)));
    EXPECT_TRUE(Contains(Messages(), "E:Server returned invalid file type for get file."));
}

TEST_F(ExecutionTest, PutFileWritesTheDirectoryWithEachFile) {
    std::vector<sim::QueuedFile> files;
    for (int i = 0; i < 3; ++i)
        files.push_back({65 + i, -2, "f", RandomBytes(200, 20 + i)});
    Queue("T1", {{"PF", "Writing"}}, files);
    Mark();
    EXPECT_TRUE(RunOnce());
    // Sector writes ("S") and directory writes ("D") in the order the service encrypted them:
    // each file's sectors, then the directory, before the next file is touched.
    std::string kinds;
    // zone holds the user zone named by the last /sc/setuserzone request, "?" before any; each
    // /sc/encryptstring counts as a directory write when that zone is 0 and a sector write
    // otherwise.
    std::string zone = "?";
    for (const auto& r : Requests()) {
        if (r.path == "/sc/setuserzone")
            zone = r.param("UserZone").value_or("?");
        if (r.path == "/sc/encryptstring")
            kinds += zone == "0" ? "D" : "S";
    }
    std::string collapsed;
    // Runs of one kind collapse into one letter, so "SSSDSSDSD" becomes "SDSDSD": three files,
    // each followed by its directory write.
    for (char k : kinds) {
        if (collapsed.empty() || collapsed.back() != k)
            collapsed += k;
    }
    EXPECT_EQ(collapsed, "SDSDSD") << kinds;
    const auto onCard = ReadAllFiles(image());
    ASSERT_EQ(onCard.size(), 3u);
    int i = 0;
    for (const auto& [index, file] : onCard) {
        EXPECT_EQ(file, std::make_pair(65 + i, Filled(RandomBytes(200, 20 + i))));
        ++i;
    }
}

// The exit asked in the middle of a transaction's file write, with the service's cipher in force
// on the card: the transaction stops, and one Reset Crypto still goes out, so the card is left
// with no cipher in force for whoever uses it next.
TEST_F(ExecutionTest, AnExitMidTransactionLeavesTheCardWithNoCipherInForce) {
    int round = 0;
    // The stop is asked after the 12th, 25th or 40th card command of the run, each moment expected
    // to fall while the service's cipher is in force.
    for (int at : {12, 25, 40}) {
        SCOPED_TRACE(at);
        // The previous round left stopRequested set; it is cleared before the card is reinserted.
        App().stopRequested = false;
        Reinsert();
        const std::string id = "X" + std::to_string(++round);
        Queue(id, {{"PF", "Writing"}, {"PF", "Writing"}},
              {{65, -1, "File 65", RandomBytes(400, at)},
               {66, -1, "File 66", RandomBytes(400, at + 1)}});
        // The count already reached, so at is measured from this run's start.
        const int start = pullable->Commands();
        bool cipherAtStop = false;
        // Called after each card command with the running count; at the chosen command it records
        // whether the cipher is on and asks for the exit.
        pullable->afterCommand = [&](int commands) {
            if (commands - start == at) {
                cipherAtStop = image().encryptionOn();
                App().stopRequested = true;
            }
        };
        Mark();
        EXPECT_FALSE(RunOnce(id));
        // The hook is removed so later rounds' commands cannot trigger this round's stop.
        pullable->afterCommand = nullptr;
        ASSERT_TRUE(App().stopRequested.load()) << "the exit came during the transaction";
        EXPECT_TRUE(cipherAtStop) << "the moment chosen has the cipher in force";
        EXPECT_FALSE(image().encryptionOn()) << "the card is left with its cipher in force";
        ASSERT_FALSE(Apdus().empty());
        EXPECT_EQ(Apdus().back(), CardCommand::ResetCrypto());
    }
    // Leaves the flag cleared for the tests that follow.
    App().stopRequested = false;
}
