#include "sim/service/TransactionSideState.h"

#include "sim/card/Hex.h"

namespace varolan::sim {

std::shared_ptr<TransactionSideState> MakeTransactionSideState() {
    return std::make_shared<TransactionSideState>();
}

namespace {
void PutWord(Bytes& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
}  // namespace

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

void TransactionSideState::Queue(const std::string& cardSN, QueuedTransaction transaction) {
    std::lock_guard lock(FLock);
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
        if (wanted.empty() || it->transactionID == wanted) {
            QueuedTransaction t = std::move(*it);
            queue.erase(it);
            return t;
        }
    }
    return std::nullopt;
}

void TransactionSideState::RecordRequest(TransactionRequestRecord record) {
    std::lock_guard lock(FLock);
    FRequests.push_back(std::move(record));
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
        hook = FHook;
    }
    if (hook)
        hook(path);
}

}  // namespace varolan::sim
