#pragma once
// The service simulator's transaction side: the card transactions queued for each card (tests
// and the demo queue them through the inspection API or directly), the files each transaction
// writes, what the agent reported and uploaded, and the enrolment of computers for unattended
// renewal. Thread-safe.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "sim/service/Endpoints.h"
#include "sim/service/ServiceState.h"

namespace varolan::sim {

// One file a "PF" record writes: the fields of a "/sc/putfile" record.
struct QueuedFile {
    int fileType = 0;
    int fatEntryIndex = -1;
    std::string statusMessage;
    Bytes data;
};

// A transaction queued for a card: its records (each a list of fields, the code first and the
// transaction identifier second, as on the wire) and the files of its "PF" records.
struct QueuedTransaction {
    std::string transactionID;
    std::vector<std::vector<std::string>> records;
    std::vector<QueuedFile> files;
};

// What one "/sc/cardtransaction" request said.
struct TransactionRequestRecord {
    std::string cardSN;
    std::string sessionID;
    std::map<std::string, std::string> fields;  // PageSize, FAT/NoFAT, the identifiers, NewTrans
    std::string served;                         // the identifier served, empty for none
};

// One file of an upload list, decoded.
struct UploadedFile {
    int fileType = 0;
    std::string hexText;  // as sent (a card log carries the serial number's hex text first)
};

struct UploadRecord {
    std::string path;
    std::string sessionID;
    std::vector<UploadedFile> files;
};

struct RawResultRecord {
    std::string transactionID;
    Bytes result;
};

struct DumpRecord {
    std::string transactionID;
    Bytes config;
    Bytes fat;
};

// The renewal settings the simulator writes when a computer enrols (its own encoder of the
// settings file).
struct EnrolmentSchedule {
    bool renewImmediately = true;
    bool renewDaily = false;
    bool renewSchedule = false;
    int weekdayMinutes[7] = {65535, 65535, 65535, 65535, 65535, 65535, 65535};
    int year = 65535, month = 255, day = 255, minutes = 65535;
};

// The 57-byte settings file for a secret key and hardware key (40 hexadecimal digits).
Bytes EncodeRenewalSettings(const Bytes& secretKey, const std::string& hardwareKeyHex,
                            const EnrolmentSchedule& schedule);

// One file as the service believes the card holds it: its type and its data filled with FF
// bytes to whole sectors.
struct CardFileCopy {
    int fileType = 0;
    Bytes data;
    bool operator==(const CardFileCopy&) const = default;
};

// The service's copy of one card's files, in directory order. The service learns the outcome of
// a transaction from the identifiers of the agent's next request: a completed transaction is
// applied record by record; a failed one may have left any prefix of its records done, so the
// copy is no longer known for sure until it is set again.
struct CardFilesCopy {
    std::vector<CardFileCopy> files;
    bool certain = true;
};

struct Enrolment {
    std::string hardwareKey;  // lower-case hex, as sent
    Bytes secretKey;
};

class TransactionSideState {
  public:
    // --- configuration (tests, demo) ---
    void Queue(const std::string& cardSN, QueuedTransaction transaction);
    void SetEnrolmentSchedule(const EnrolmentSchedule& schedule);
    // The records of each renewal transaction (default: a status record only).
    void SetRenewalRecords(std::vector<std::vector<std::string>> records,
                           std::vector<QueuedFile> files = {});
    // What the card holds before the service's first transaction (default: no files).
    void SetCardFiles(const std::string& cardSN, std::vector<CardFileCopy> files);
    // Runs in the handler thread when an upload, raw result or dump arrives (tests).
    void OnArrival(std::function<void(const std::string& path)> hook);

    // --- inspection ---
    std::vector<TransactionRequestRecord> TransactionRequests() const;
    std::vector<UploadRecord> Uploads() const;
    std::vector<RawResultRecord> RawResults() const;
    std::vector<DumpRecord> Dumps() const;
    std::optional<Enrolment> EnrolmentOf(const std::string& cardSN) const;
    std::vector<std::string> RenewalsServed() const;  // transaction identifiers
    size_t QueuedCount(const std::string& cardSN) const;
    CardFilesCopy CardFiles(const std::string& cardSN) const;
    std::map<std::string, CardFilesCopy> AllCardFiles() const;

    // --- used by the handlers ---
    std::optional<QueuedTransaction> Take(const std::string& cardSN, const std::string& wanted);
    // Records the request and applies the outcome it reports to the card's copy of its files.
    void RecordRequest(TransactionRequestRecord record);
    std::optional<std::vector<QueuedFile>> FilesOf(const std::string& transactionID) const;
    void RecordUpload(UploadRecord record);
    void RecordRawResult(RawResultRecord record);
    void RecordDump(DumpRecord record);
    // Stores the enrolment and queues the "PF" transaction that writes the settings file.
    void Enrol(const std::string& cardSN, const Enrolment& enrolment);
    // A new renewal transaction for the card, queued; its identifier.
    std::string QueueRenewal(const std::string& cardSN);
    void Arrived(const std::string& path);

  private:
    void ApplyLocked(const std::string& cardSN, const QueuedTransaction& t, int pageSize);

    mutable std::mutex FLock;
    std::map<std::string, std::deque<QueuedTransaction>> FQueues;
    std::map<std::string, std::vector<QueuedFile>> FFiles;  // by transaction identifier
    std::map<std::string, QueuedTransaction> FServed;       // by transaction identifier
    std::set<std::string> FOutcomes;                        // identifiers whose outcome was applied
    std::map<std::string, CardFilesCopy> FCardFiles;
    std::vector<TransactionRequestRecord> FRequests;
    std::vector<UploadRecord> FUploads;
    std::vector<RawResultRecord> FRawResults;
    std::vector<DumpRecord> FDumps;
    std::map<std::string, Enrolment> FEnrolments;
    EnrolmentSchedule FSchedule;
    std::vector<std::vector<std::string>> FRenewalRecords;
    std::vector<QueuedFile> FRenewalFiles;
    std::vector<std::string> FRenewals;
    uint64_t FCounter = 0;
    std::function<void(const std::string&)> FHook;
};

std::shared_ptr<TransactionSideState> MakeTransactionSideState();

// "/sc/cardtransaction", "/sc/putfile", "/sc/getfile", "/sc/uploadfiles" (a named upload
// address), "/sc/rawcommand", "/sc/carddump", "/sc/arkey", "/sc/autorenew".
void AddTransactionEndpoints(EndpointTable& table);

}  // namespace varolan::sim
