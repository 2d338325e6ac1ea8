/*
 * Keeps the service's side of card transactions: a queue per card, the files of each queued
 * transaction, logs of what the agent sent, enrolments, and a modelled copy of each card's files.
 * Endpoint handlers call Take to serve a transaction, which keeps it in FServed, and RecordRequest
 * later applies it to the card copy when the agent reports it completed, or marks the copy
 * uncertain on failure. Enrol and QueueRenewal build transactions under FLock, release it, then
 * hand them to Queue, which locks the same non-recursive std::mutex again.
 */
#include "sim/service/TransactionSideState.h"

#include <algorithm>

#include "sim/card/Hex.h"

namespace varolan::sim {

std::shared_ptr<TransactionSideState> MakeTransactionSideState() {
    return std::make_shared<TransactionSideState>();
}

namespace {
// Writes the low 16 bits little-endian: 70000 keeps 4464, stored as 0x70 then 0x11.
void PutWord(Bytes& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
}  // namespace

// Lays out the secret fitted to 16 bytes, the decoded hardware key fitted to 20, a flag byte with
// bit 0 always set (renewDaily alone gives 0x05), a word per weekdayMinutes entry, then the year
// word, month and day bytes and a minutes word; seven weekday entries make 57 bytes.
Bytes EncodeRenewalSettings(const Bytes& secretKey, const std::string& hardwareKeyHex,
                            const EnrolmentSchedule& s) {
    Bytes out = secretKey;
    out.resize(16, '\0');
    Bytes key = fromHex(hardwareKeyHex);
    key.resize(20, '\0');
    out += key;
    out.push_back(static_cast<char>(0x01 | (s.renewImmediately ? 0x02 : 0) |
                                    (s.renewDaily ? 0x04 : 0) | (s.renewSchedule ? 0x08 : 0)));
    for (int m : s.weekdayMinutes)
        PutWord(out, m);
    PutWord(out, s.year);
    out.push_back(static_cast<char>(s.month & 0xFF));
    out.push_back(static_cast<char>(s.day & 0xFF));
    PutWord(out, s.minutes);
    return out;
}

void TransactionSideState::SetCardFiles(const std::string& cardSN,
                                        std::vector<CardFileCopy> files) {
    std::lock_guard lock(FLock);
    FCardFiles[cardSN] = {std::move(files), true};
}

CardFilesCopy TransactionSideState::CardFiles(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FCardFiles.find(cardSN);
    return it == FCardFiles.end() ? CardFilesCopy{} : it->second;
}

std::map<std::string, CardFilesCopy> TransactionSideState::AllCardFiles() const {
    std::lock_guard lock(FLock);
    return FCardFiles;
}

void TransactionSideState::Queue(const std::string& cardSN, QueuedTransaction transaction) {
    std::lock_guard lock(FLock);
    // The file list is copied before the move and keyed by transaction ID alone, so a later
    // transaction with the same ID replaces it for every card.
    FFiles[transaction.transactionID] = transaction.files;
    FQueues[cardSN].push_back(std::move(transaction));
}

void TransactionSideState::SetEnrolmentSchedule(const EnrolmentSchedule& schedule) {
    std::lock_guard lock(FLock);
    FSchedule = schedule;
}

void TransactionSideState::SetRenewalRecords(std::vector<std::vector<std::string>> records,
                                             std::vector<QueuedFile> files) {
    std::lock_guard lock(FLock);
    FRenewalRecords = std::move(records);
    FRenewalFiles = std::move(files);
}

void TransactionSideState::OnArrival(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(FLock);
    FHook = std::move(hook);
}

std::vector<TransactionRequestRecord> TransactionSideState::TransactionRequests() const {
    std::lock_guard lock(FLock);
    return FRequests;
}

std::vector<UploadRecord> TransactionSideState::Uploads() const {
    std::lock_guard lock(FLock);
    return FUploads;
}

std::vector<RawResultRecord> TransactionSideState::RawResults() const {
    std::lock_guard lock(FLock);
    return FRawResults;
}

std::vector<DumpRecord> TransactionSideState::Dumps() const {
    std::lock_guard lock(FLock);
    return FDumps;
}

std::optional<Enrolment> TransactionSideState::EnrolmentOf(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FEnrolments.find(cardSN);
    if (it == FEnrolments.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> TransactionSideState::RenewalsServed() const {
    std::lock_guard lock(FLock);
    return FRenewals;
}

size_t TransactionSideState::QueuedCount(const std::string& cardSN) const {
    std::lock_guard lock(FLock);
    auto it = FQueues.find(cardSN);
    return it == FQueues.end() ? 0 : it->second.size();
}

std::optional<QueuedTransaction> TransactionSideState::Take(const std::string& cardSN,
                                                            const std::string& wanted) {
    std::lock_guard lock(FLock);
    auto& queue = FQueues[cardSN];
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        // An empty wanted takes the oldest entry, otherwise the first with that ID; with no match
        // the queue is untouched and nullopt returned.
        if (wanted.empty() || it->transactionID == wanted) {
            QueuedTransaction t = std::move(*it);
            queue.erase(it);
            FServed[t.transactionID] = t;
            return t;
        }
    }
    return std::nullopt;
}

namespace {

// The whole text must be used: "12" gives 12, "12a" and "" give fallback, and stoi's skipping of
// leading whitespace lets " 12" through; out-of-range values throw and also fall back.
int NumberOr(const std::string& text, int fallback) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        return used == text.size() ? value : fallback;
    } catch (const std::exception&) {
        return fallback;
    }
}

// Payload bytes per sector for the card's page size; 0 for a size the service does not know.
size_t PayloadFor(int pageSize) {
    switch (pageSize) {
        case 128:
            return 31;
        case 1024:
            return 63;
        case 2048:
            return 127;
        default:
            return 0;
    }
}

void Erase(std::vector<CardFileCopy>& files, int type) {
    std::erase_if(files, [type](const CardFileCopy& f) { return f.fileType == type; });
}

}  // namespace

void TransactionSideState::RecordRequest(TransactionRequestRecord record) {
    std::lock_guard lock(FLock);
    // The identifiers are sent again with every later request of the same card object: each
    // outcome counts once.
    auto outcome = [&](const char* field, bool completed) {
        auto it = record.fields.find(field);
        // The ID enters FOutcomes even when FServed lacks it, and the set spans both fields and
        // all cards, so an ID reported completed and then failed counts only as completed.
        if (it == record.fields.end() || !FOutcomes.insert(it->second).second)
            return;
        auto served = FServed.find(it->second);
        if (served == FServed.end())
            return;
        if (completed) {
            // An absent or non-numeric PageSize becomes -1, and like any size PayloadFor does not
            // know it yields payload 0, so nothing is padded.
            ApplyLocked(
                record.cardSN, served->second,
                NumberOr(record.fields.count("PageSize") ? record.fields["PageSize"] : "", -1));
        } else {
            // Failure only marks the copy uncertain, creating an empty entry if the card had none.
            FCardFiles[record.cardSN].certain = false;
        }
    };
    outcome("CompletedTransactionID", true);
    outcome("FailedTransactionID", false);
    FRequests.push_back(std::move(record));
}

// The records' effect on the card as the agent's file layer makes it: every put and delete
// compacts the directory, so files keep their order and a new file goes after the last one.
void TransactionSideState::ApplyLocked(const std::string& cardSN, const QueuedTransaction& t,
                                       int pageSize) {
    // Caller holds FLock. Records apply in order, each reading its code from the first field and a
    // number from the third, -1 when absent or not a whole number.
    std::vector<CardFileCopy>& files = FCardFiles[cardSN].files;
    const size_t payload = PayloadFor(pageSize);
    for (const auto& fields : t.records) {
        const std::string code = fields.empty() ? "" : fields[0];
        const int number = fields.size() > 2 ? NumberOr(fields[2], -1) : -1;
        if (code == "CC") {
            files.clear();
        } else if (code == "DT") {
            Erase(files, number);
        } else if (code == "DF") {
            if (number >= 0 && static_cast<size_t>(number) < files.size())
                files.erase(files.begin() + number);
        } else if (code == "PF") {
            // Each PF record applies every file of the transaction, not a file tied to that
            // record.
            for (const QueuedFile& f : t.files) {
                // The agent stops at the first file it cannot take.
                if (f.fileType < 1 || f.fatEntryIndex < -2)
                    break;
                CardFileCopy copy{f.fileType, f.data};
                if (payload && copy.data.size() % payload)
                    copy.data.append(payload - copy.data.size() % payload, '\xFF');
                auto same = std::find_if(files.begin(), files.end(), [&](const CardFileCopy& c) {
                    return c.fileType == f.fileType;
                });
                // Index -1 replaces the first file of the same type or appends when there is none;
                // an index inside the list overwrites that slot; -2 or an index past the end
                // appends.
                if (f.fatEntryIndex == -1 && same != files.end()) {
                    *same = std::move(copy);
                } else if (f.fatEntryIndex >= 0 &&
                           static_cast<size_t>(f.fatEntryIndex) < files.size()) {
                    files[static_cast<size_t>(f.fatEntryIndex)] = std::move(copy);
                } else {
                    files.push_back(std::move(copy));
                }
            }
        }
    }
}

std::optional<std::vector<QueuedFile>> TransactionSideState::FilesOf(
    const std::string& transactionID) const {
    std::lock_guard lock(FLock);
    auto it = FFiles.find(transactionID);
    if (it == FFiles.end())
        return std::nullopt;
    return it->second;
}

void TransactionSideState::RecordUpload(UploadRecord record) {
    std::lock_guard lock(FLock);
    FUploads.push_back(std::move(record));
}

void TransactionSideState::RecordRawResult(RawResultRecord record) {
    std::lock_guard lock(FLock);
    FRawResults.push_back(std::move(record));
}

void TransactionSideState::RecordDump(DumpRecord record) {
    std::lock_guard lock(FLock);
    FDumps.push_back(std::move(record));
}

void TransactionSideState::Enrol(const std::string& cardSN, const Enrolment& enrolment) {
    QueuedTransaction t;
    {
        std::lock_guard lock(FLock);
        FEnrolments[cardSN] = enrolment;
        // The counter is shared with renewals, so IDs run like EN-1 then AR-2 on one object, and
        // the schedule is read under the same lock that stores the enrolment.
        t.transactionID = "EN-" + std::to_string(++FCounter);
        t.files.push_back(
            {73, -1, "Saving auto renewal settings...",
             EncodeRenewalSettings(enrolment.secretKey, enrolment.hardwareKey, FSchedule)});
    }
    t.records = {{"BT", t.transactionID, "Enrolling..."},
                 {"PF", t.transactionID, "Writing auto renewal settings..."},
                 {"ET", t.transactionID, "Enrolled."}};
    Queue(cardSN, std::move(t));
}

std::string TransactionSideState::QueueRenewal(const std::string& cardSN) {
    QueuedTransaction t;
    {
        std::lock_guard lock(FLock);
        t.transactionID = "AR-" + std::to_string(++FCounter);
        FRenewals.push_back(t.transactionID);
        t.records.push_back({"BT", t.transactionID, "Renewing..."});
        if (FRenewalRecords.empty()) {
            t.records.push_back({"ST", t.transactionID, "Renewing card..."});
        } else {
            for (auto record : FRenewalRecords) {
                // Configured records get their second field rewritten to the new ID; records with
                // one field or fewer are kept unchanged.
                if (record.size() > 1)
                    record[1] = t.transactionID;
                t.records.push_back(std::move(record));
            }
        }
        t.records.push_back({"ET", t.transactionID, "Renewed."});
        t.files = FRenewalFiles;
    }
    const std::string id = t.transactionID;
    Queue(cardSN, std::move(t));
    return id;
}

void TransactionSideState::Arrived(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(FLock);
        // Copied under the lock and called outside it, so a hook may call back into this object
        // and a concurrent OnArrival does not change the running call.
        hook = FHook;
    }
    if (hook)
        hook(path);
}

}  // namespace varolan::sim
