// Card transactions as the service serves them: the queued transactions of each card, the files
// of their "PF" records, the uploads of files, raw command answers and card dumps, and the
// enrolment and renewal of unattended renewal. The service recomputes the renewal key from the
// secret it was given at enrolment and the session.
#include <openssl/sha.h>

#include <cctype>

#include "sim/card/Hex.h"
#include "sim/service/TransactionSideState.h"

namespace varolan::sim {

namespace {

constexpr char kRS = '\x1E';
constexpr char kUS = '\x1F';
const std::string kErr = std::string("ERR") + kUS;

// Empty input gives no pieces rather than one empty piece; otherwise n separators give n+1 pieces,
// empty ones kept, so "a", kRS, kRS, "b" splits into "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    if (text.empty())
        return out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Sha1LowerHex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 20-byte digest is rendered by toHex and lower-cased, giving 40 characters to compare
    // against lower-case ARKey values.
    return Lower(toHex(Bytes(reinterpret_cast<const char*>(digest), sizeof digest)));
}

std::optional<std::string> CardOf(const RequestRecord& r, ServiceState& state) {
    auto session = state.FindSession(r.param("SID").value_or(""));
    if (!session || !session->valid)
        return std::nullopt;
    return session->cardSN;
}

std::string CardTransaction(const RequestRecord& r, ServiceState& state) {
    auto serial = CardOf(r, state);
    if (!serial)
        return kErr + "Invalid session";
    TransactionRequestRecord record;
    record.cardSN = *serial;
    record.sessionID = r.param("SID").value_or("");
    // Only these parameters are copied into the record; TransactionID is also used below to pick
    // which queued transaction to serve.
    for (const char* name : {"PageSize", "FAT", "NoFAT", "CompletedTransactionID",
                             "FailedTransactionID", "TransactionID", "NewTrans"}) {
        if (auto value = r.param(name))
            record.fields[name] = *value;
    }
    auto& side = state.Transactions();
    // An empty TransactionID takes the card's oldest queued transaction; with nothing to take the
    // reply is a bare "OK", and the request is still recorded.
    auto t = side.Take(*serial, r.param("TransactionID").value_or(""));
    std::string reply = "OK";
    if (t) {
        record.served = t->transactionID;
        for (const auto& fields : t->records) {
            // Each record is appended as kRS followed by its fields joined with kUS, for example
            // "OK", kRS, "BT", kUS, "EN-1", kUS, "Enrolling...".
            reply += kRS;
            for (size_t i = 0; i < fields.size(); ++i)
                reply += (i ? std::string(1, kUS) : std::string()) + fields[i];
        }
    }
    // RecordRequest runs after Take, so outcome IDs in this request are looked up in FServed
    // including anything just served.
    side.RecordRequest(std::move(record));
    return reply;
}

std::string PutFile(const RequestRecord& r, ServiceState& state) {
    if (!CardOf(r, state))
        return kErr + "Invalid session";
    // Files are found by transaction ID alone, whichever card it was queued for; a known
    // transaction with no files answers a bare "OK".
    auto files = state.Transactions().FilesOf(r.param("TransactionID").value_or(""));
    if (!files)
        return kErr + "Unknown transaction";
    std::string reply = "OK";
    for (const QueuedFile& f : *files) {
        reply += kRS + std::to_string(f.fileType) + kUS + std::to_string(f.fatEntryIndex) + kUS +
                 f.statusMessage + kUS + toHex(f.data);
    }
    return reply;
}

std::string Upload(const RequestRecord& r, ServiceState& state) {
    if (!CardOf(r, state))
        return kErr + "Invalid session";
    UploadRecord record;
    record.path = r.path;
    record.sessionID = r.param("SID").value_or("");
    // Each entry must be a type byte, kUS, then the content; one malformed entry rejects the whole
    // request before anything is recorded or announced, and an empty list records an upload with
    // no files.
    for (const std::string& entry : Split(r.param("LBUploadFiles").value_or(""), kRS)) {
        if (entry.size() < 2 || entry[1] != kUS)
            return kErr + "Invalid file list";
        record.files.push_back({static_cast<unsigned char>(entry[0]), entry.substr(2)});
    }
    state.Transactions().RecordUpload(std::move(record));
    // The hook runs only after the upload is recorded, so it can already see it.
    state.Transactions().Arrived(r.path);
    return "OK";
}

std::string RawCommand(const RequestRecord& r, ServiceState& state) {
    if (!CardOf(r, state))
        return kErr + "Invalid session";
    try {
        state.Transactions().RecordRawResult(
            {r.param("TransactionID").value_or(""), fromHex(r.param("APDUResult").value_or(""))});
    } catch (const std::exception&) {
        return kErr + "Invalid result";
    }
    state.Transactions().Arrived(r.path);
    return "OK";
}

std::string CardDump(const RequestRecord& r, ServiceState& state) {
    if (!CardOf(r, state))
        return kErr + "Invalid session";
    try {
        state.Transactions().RecordDump({r.param("TransactionID").value_or(""),
                                         fromHex(r.param("Config").value_or("")),
                                         fromHex(r.param("FAT").value_or(""))});
    } catch (const std::exception&) {
        return kErr + "Invalid dump";
    }
    state.Transactions().Arrived(r.path);
    return "OK";
}

std::string ARKey(const RequestRecord& r, ServiceState& state) {
    auto serial = CardOf(r, state);
    if (!serial)
        return kErr + "Invalid session";
    const std::string hkey = r.param("HKey").value_or("");
    const std::string skey = r.param("SKey").value_or("");
    // Both keys must already be lower case at these exact lengths, so upper-case hex is rejected
    // even when it would decode; SKey is decoded while HKey is stored as text.
    if (hkey.size() != 40 || skey.size() != 32 || hkey != Lower(hkey) || skey != Lower(skey))
        return kErr + "Invalid keys";
    try {
        // Enrol also queues a transaction writing the renewal settings, which a later
        // cardtransaction serves.
        state.Transactions().Enrol(*serial, {hkey, fromHex(skey)});
    } catch (const std::exception&) {
        return kErr + "Invalid keys";
    }
    return "OK";
}

std::string AutoRenew(const RequestRecord& r, ServiceState& state) {
    auto serial = CardOf(r, state);
    if (!serial)
        return kErr + "Invalid session";
    auto enrolment = state.Transactions().EnrolmentOf(*serial);
    if (!enrolment)
        return kErr + "Not enrolled";
    // The expected key is the lower-case hex SHA-1 of the secret bytes followed by the SID text,
    // so a key matches only the session it was computed for.
    const std::string expected = Sha1LowerHex(enrolment->secretKey + r.param("SID").value_or(""));
    if (r.param("ARKey").value_or("") != expected)
        return kErr + "Invalid auto renew key";
    // On success the reply is "OK", kUS and the new renewal ID, such as "AR-3".
    return "OK" + std::string(1, kUS) + state.Transactions().QueueRenewal(*serial);
}

}  // namespace

void AddTransactionEndpoints(EndpointTable& table) {
    table.push_back({"POST", "/sc/cardtransaction", CardTransaction});
    table.push_back({"POST", "/sc/putfile", PutFile});
    table.push_back({"POST", "/sc/getfile", Upload});
    table.push_back({"POST", "/sc/uploadfiles", Upload});
    table.push_back({"POST", "/sc/rawcommand", RawCommand});
    table.push_back({"POST", "/sc/carddump", CardDump});
    table.push_back({"POST", "/sc/arkey", ARKey});
    table.push_back({"POST", "/sc/autorenew", AutoRenew});
}

}  // namespace varolan::sim
