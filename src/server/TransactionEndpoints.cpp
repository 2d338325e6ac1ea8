// Card transactions on the server: fetching the next transaction, the files it writes, and the
// uploads of what it reads (files, raw command answers, card dumps).
#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "server/CardTransactionRequest.h"
#include "server/TDownloadFile.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

// An empty reply, or any reply not starting with OK, fails; any text after OK is not examined.
bool StartsWithOK(const std::string& reply) {
    return reply.compare(0, 2, "OK") == 0;
}

// A decimal integer with an optional sign; anything else (or out of range) gives fallback.
int NumberOr(const std::string& text, int fallback) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    // No digits after the sign, or more than nine, gives the fallback; nine digits always fit an
    // int, so std::stoi below cannot overflow. For example "+12" gives 12, while "-" and "1e3"
    // give the fallback.
    if (i == text.size() || text.size() - i > 9)
        return fallback;
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return fallback;
    }
    return std::stoi(text);
}

}  // namespace

std::vector<std::string> CardTransactionRequest::FormFields() const {
    std::vector<std::string> form{"PageSize=" + std::to_string(pageSize)};
    // The directory travels as hexadecimal; without one, the server is told explicitly that there
    // is none.
    form.push_back(fatImage ? "FAT=" + BytesToHex(*fatImage) : "NoFAT=true");
    if (!completedTransactionID.empty())
        form.push_back("CompletedTransactionID=" + completedTransactionID);
    if (!failedTransactionID.empty())
        form.push_back("FailedTransactionID=" + failedTransactionID);
    if (!transactionID.empty())
        form.push_back("TransactionID=" + transactionID);
    // NewTrans=true is sent only when none of the three transaction IDs is set.
    if (completedTransactionID.empty() && failedTransactionID.empty() && transactionID.empty())
        form.push_back("NewTrans=true");
    return form;
}

std::string UploadListEntry(const UploadFile& file, const Bytes& cardSN) {
    // Only the low byte of the type is kept, so a type above 255 wraps.
    std::string entry(1, static_cast<char>(file.fileType & 0xFF));
    entry += kFieldSeparator;
    if (file.fileType == 67)
        entry += BytesToHex(cardSN);
    entry += BytesToHex(file.data);
    return entry;
}

std::string TWebClient::requestCardTransaction(const CardTransactionRequest& request,
                                               const std::string& sessionID) {
    return postURL(request.FormFields(), activeServerURL() + "/sc/cardtransaction", sessionID);
}

GetFilesResult TWebClient::getFiles(const std::string& transactionID,
                                    const std::string& sessionID) {
    GetFilesResult result;
    const std::string reply =
        postURL({"TransactionID=" + transactionID}, activeServerURL() + "/sc/putfile", sessionID);
    if (reply.empty()) {
        PostErrorLog("Server returned empty response for get files.");
        return result;
    }
    // A reply of just OK splits into one record, skips the loop, and yields gfNoFiles; any other
    // first record is a refusal.
    const std::vector<std::string> records = SplitFields(kRecordSeparator, reply);
    if (records[0] != "OK") {
        PostErrorLog("Server returned: " + reply + " for get files.");
        return result;
    }
    // Each later record holds type, directory index, status message and hexadecimal data; extra
    // fields are ignored. A bad record returns at once with the outcome still gfFailed, but the
    // files parsed before it are kept.
    for (size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string> fields = SplitFields(kFieldSeparator, records[i]);
        if (fields.size() < 4) {
            PostErrorLog("Server returned invalid response for get file.");
            return result;
        }
        TDownloadFile file;
        file.fileType = NumberOr(fields[0], -1);
        // The fallback -3 makes a non-numeric index fail the range check below, while -1 and -2
        // pass as the special modes.
        file.fatEntryIndex = NumberOr(fields[1], -3);
        if (file.fileType < 1) {
            PostErrorLog("Server returned invalid file type for get file.");
            return result;
        }
        if (file.fatEntryIndex < -2) {
            PostErrorLog("Server returned invalid file directory index for get file.");
            return result;
        }
        file.statusMessage = fields[2];
        try {
            // Hexadecimal that HexToBytes rejects ends the parse the same way as a short record.
            file.fileData = HexToBytes(fields[3]);
        } catch (const ConvertError&) {
            PostErrorLog("Server returned invalid response for get file.");
            return result;
        }
        result.files.push_back(std::move(file));
    }
    result.outcome = result.files.empty() ? GetFilesResult::gfNoFiles : GetFilesResult::gfFiles;
    return result;
}

bool TWebClient::sendLBFile(const UploadFile* cardFile, const std::string& uploadURL,
                            const Bytes& cardSN, const std::string& sessionID) {
    // Both checks fail before any request is sent.
    if (!cardFile)
        return FailWith("Missing card file for send card file function.");
    if (cardFile->fileType <= 0)
        return FailWith("Invalid card file type for send card file function.");
    // The single entry goes to a path under the active server, unlike sendLBFiles, which takes a
    // complete address.
    const std::string reply = postURL({"LBUploadFiles=" + UploadListEntry(*cardFile, cardSN)},
                                      activeServerURL() + uploadURL, sessionID);
    if (!StartsWithOK(reply))
        return FailWith("Server returned: " + reply + " for send card file.");
    return true;
}

bool TWebClient::sendLBFiles(const std::vector<UploadFile>* cardFiles, const std::string& uploadURL,
                             const Bytes& cardSN, const std::string& sessionID) {
    if (!cardFiles)
        return FailWith("Missing card files for send card files function.");
    // Entries are joined by the record separator in the vector's order, with no separator before
    // the first.
    std::string list;
    for (const UploadFile& file : *cardFiles) {
        if (!list.empty())
            list += kRecordSeparator;
        list += UploadListEntry(file, cardSN);
    }
    // An empty list sends nothing and counts as success.
    if (cardFiles->empty())
        return true;
    const std::string reply = postURL({"LBUploadFiles=" + list}, uploadURL, sessionID);
    if (!StartsWithOK(reply))
        return FailWith("Server returned: " + reply + " for send card files.");
    return true;
}

bool TWebClient::sendAPDUResult(const Bytes& apduResult, const std::string& transactionID,
                                const std::string& sessionID) {
    // The answer bytes go as hexadecimal, together with the transaction they belong to.
    const std::string reply =
        postURL({"APDUResult=" + BytesToHex(apduResult), "TransactionID=" + transactionID},
                activeServerURL() + "/sc/rawcommand", sessionID);
    if (!StartsWithOK(reply))
        return FailWith("Server returned: " + reply + " for send raw card command results.");
    return true;
}

bool TWebClient::sendCardDump(const Bytes& config, const Bytes& fat,
                              const std::string& transactionID, const std::string& sessionID) {
    // Both zones travel as hexadecimal in separate fields, together with the transaction ID.
    const std::string reply = postURL({"Config=" + BytesToHex(config), "FAT=" + BytesToHex(fat),
                                       "TransactionID=" + transactionID},
                                      activeServerURL() + "/sc/carddump", sessionID);
    if (!StartsWithOK(reply))
        return FailWith("Server returned: " + reply + " for send card dump results.");
    return true;
}

}  // namespace varolan
