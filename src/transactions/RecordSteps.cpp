// The card and server work of the records that delete, read, upload and relay.
#include "card/TCardDump.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "reader/PcscResult.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"
#include "transactions/RawCommand.h"
#include "transactions/TransactionRunner.h"

namespace varolan {

namespace {

// The directory entry at index: none (with the reason) when there is no directory or the index
// lies outside it.
TFatEntry* EntryAt(const std::shared_ptr<TFat>& fat, int index, const std::string& failure,
                   std::string& reason) {
    if (!fat) {
        reason = failure + " Missing card file directory.";
        return nullptr;
    }
    if (index < 0) {
        reason = failure + " Invalid file directory entry.";
        return nullptr;
    }
    if (static_cast<size_t>(index) >= fat->entries.size()) {
        reason = failure + " File directory entry out of range.";
        return nullptr;
    }
    return fat->entries[static_cast<size_t>(index)].get();
}

std::vector<UploadFile> UploadFiles(const TCardFiles& files) {
    std::vector<UploadFile> out;
    for (const auto& file : files) {
        if (file)
            out.push_back({file->fileType, file->toString()});
    }
    return out;
}

}  // namespace

bool TransactionRunner::DeleteFile(const TDeleteFileRecord& r, bool& renewalChanged) {
    FCard->readFAT(false, FSessionID);
    std::shared_ptr<TFat> fat = FCard->cardFat().get();
    std::string reason;
    TFatEntry* entry = EntryAt(fat, r.fatEntry, "Delete file failed.", reason);
    if (!entry)
        return Abort(reason);
    const int type = entry->fileType;
    PostStatusLog("Deleting file " + GetFileTypeName(type) + " at index " +
                      std::to_string(r.fatEntry) + "...",
                  true, true);
    if (!FCard->deleteFATFile(entry, FSessionID, true))
        return Abort("Failed to delete card file from card.");
    if (type == DT_RENEWAL2)
        renewalChanged = true;
    return true;
}

bool TransactionRunner::DeleteFilesByType(const TDeleteFilesByTypeRecord& r, bool& renewalChanged) {
    FCard->readFAT(false, FSessionID);
    if (!FCard->cardFat().get())
        return Abort("Delete files failed. Missing card file directory.");
    PostStatusLog("Deleting card files " + GetFileTypeName(r.fileType) + "...", true, true);
    // One directory write for all of them: a delete touches no file's sectors, so no file can
    // be left with wrong content between two deletes.
    if (!FCard->deleteFATFiles(r.fileType, FSessionID, true))
        return Abort("Failed to delete card files from card.");
    if (r.fileType == DT_RENEWAL2)
        renewalChanged = true;
    return true;
}

bool TransactionRunner::SendCardDump(const TCardTransaction& t) {
    PostStatusLog("Sending card dump...", true, true);
    std::unique_ptr<TCardDump> dump = FCard->getCardDump(FSessionID);
    // The configuration read is the dump's core: without it there is nothing to send. A card
    // that went in the middle would leave the directory part missing.
    if (!dump || dump->config.empty() || CardWentSilent())
        return Abort("Failed to retrieve card dump.");
    // With the page size known the directory part is read too: a read that failed (the
    // server's decryption, say) is not a dump of this card.
    if (FCard->cardPageSize.load() > 0 && dump->fat.empty())
        return Abort("Failed to retrieve card dump. Failed to read card file directory.");
    std::shared_ptr<TWebClient> web = Web();
    if (!web || !web->sendCardDump(dump->config, dump->fat, t.transactionID, FSessionID))
        return Abort("Failed to upload card dump to server.");
    return true;
}

bool TransactionRunner::GetFile(const TGetFileRecord& r) {
    const std::string path = r.uploadURL.empty() ? "/sc/getfile" : r.uploadURL;
    PostStatusLog("Reading card file...", true, true);
    FCard->readFAT(false, FSessionID);
    std::shared_ptr<TFat> fat = FCard->cardFat().get();
    std::string reason;
    TFatEntry* entry = EntryAt(fat, r.fatEntry, "Get file failed.", reason);
    if (!entry)
        return Abort(reason);
    const std::string name = GetFileTypeName(entry->fileType);
    ReadFailure failure = ReadFailure::rfNone;
    std::unique_ptr<TCardFile> file =
        FCard->getCryptoFile(entry->fileType, entry, FSessionID, false, &failure);
    // A file that cannot be read is skipped, but a card that stopped answering is gone, and a
    // server that failed the read leaves the file unread: the transaction must not go on to be
    // reported done without the upload.
    if (CardWentSilent())
        return Abort("Get file failed. VarolanCard did not answer.");
    if (!file && failure == ReadFailure::rfServerError)
        return Abort("Get file failed. Server error.");
    if (!file) {
        // The read has posted why; the transaction goes on.
        PostStatusLog("Skipped unreadable card file " + name + " at index " +
                          std::to_string(r.fatEntry) + ".",
                      true, true);
        return true;
    }
    PostStatusLog("Uploading card file " + name + " at index " + std::to_string(r.fatEntry) + "...",
                  true, true);
    const UploadFile upload{file->fileType, file->toString()};
    std::shared_ptr<TWebClient> web = Web();
    if (!web || !web->sendLBFile(&upload, path, CardSN(), FSessionID))
        return Abort("Failed to upload card file to server.");
    return true;
}

bool TransactionRunner::GetFilesByType(const TGetFilesByTypeRecord& r) {
    std::shared_ptr<TWebClient> web = Web();
    const std::string address =
        r.uploadURL.empty() ? (web ? web->activeServerURL() : "") + "/sc/getfile" : r.uploadURL;
    std::string names;
    for (int type : r.fileTypes)
        names += (names.empty() ? "" : ",") + GetFileTypeName(type);
    PostStatusLog("Reading card files " + names + "...", true, true);
    ReadFailure failure = ReadFailure::rfNone;
    std::unique_ptr<TCardFiles> files =
        FCard->getCryptoFilesByTypes(r.fileTypes, FSessionID, false, &failure);
    // Files that cannot be read are left out (the read names them), but not because the card
    // went (during this read or while the directory was loaded) or the server failed a read:
    // that upload would be partial or missing under a transaction reported done.
    if (CardWentSilent())
        return Abort("Get files failed. VarolanCard did not answer.");
    if (failure == ReadFailure::rfServerError)
        return Abort("Get files failed. Server error.");
    if (!files)
        return true;  // nothing read: the read has posted why
    PostStatusLog("Uploading card files " + names + "...", true, true);
    const std::vector<UploadFile> uploads = UploadFiles(*files);
    if (!web || !web->sendLBFiles(&uploads, address, CardSN(), FSessionID))
        return Abort("Failed to upload card files to server.");
    return true;
}

bool TransactionRunner::PutFiles(const TCardTransaction& t, bool& renewalChanged) {
    PostStatusLog("Downloading card files...", true, true);
    std::shared_ptr<TWebClient> web = Web();
    const GetFilesResult got = web ? web->getFiles(t.transactionID, FSessionID) : GetFilesResult{};
    if (got.outcome == GetFilesResult::gfNoFiles)
        return true;  // nothing to write
    if (!got.files.empty()) {
        PostStatusLog("Saving card files...", true, true);
        const bool written = putDownloadedFiles(&got.files);
        // Files written before a failure are on the card: the settings may have changed either
        // way.
        for (const TDownloadFile& file : got.files) {
            if (file.fileType == DT_RENEWAL2)
                renewalChanged = true;
        }
        if (!written)
            return Abort("Failed to write downloaded files to card.");
    }
    // A download that failed (or was cut short after the files written above) is not the
    // transaction the server prepared: getFiles has posted why.
    if (got.outcome == GetFilesResult::gfFailed)
        return Abort("Failed to download card files from server.");
    return true;
}

bool TransactionRunner::RawCommand(const TCardTransaction& t, const TRawCommandRecord& r) {
    const Bytes command = BuildRawCommand(r.APDUCommand, r.APDUData);
    if (command.empty() && !r.APDUData.empty()) {
        return Abort("Raw card command failed. Command data longer than " +
                     std::to_string(kMaxRawCommandData) + " bytes.");
    }
    PostStatusLog("Sending raw card command to card...", true, true);
    const Bytes answer = FCard->sendRawCommand(command);
    // No answer is no result: a card that has gone must not be reported as having answered.
    if (answer.empty()) {
        return Abort(FCard->CardGone() ? CardFailureText(PcscFailure::CardRemoved)
                                       : "Raw card command failed. VarolanCard did not answer.");
    }
    const Bytes result = StatusWordFirst(answer);
    PostStatusLog("Sending raw card command result to server...", true, true);
    std::shared_ptr<TWebClient> web = Web();
    if (!web || !web->sendAPDUResult(result, t.transactionID, FSessionID))
        return Abort("Failed to send raw card command result to server.");
    return true;
}

bool TransactionRunner::putDownloadedFiles(const TDownloadFiles* downloadedFiles) {
    if (!downloadedFiles)
        return FailWith("Missing downloaded files sent to write downloaded files function.");
    const size_t count = downloadedFiles->size();
    for (size_t n = 0; n < count; ++n) {
        const TDownloadFile& file = (*downloadedFiles)[n];
        SetStatus(file.statusMessage);
        PostStatusLog("Writing file " + std::to_string(n + 1) + " of " + std::to_string(count) +
                          " (" + GetFileTypeName(file.fileType) + ")...",
                      true, true);
        // The directory is written with each file, before the next one is touched.
        if (!FCard->putCryptoFile(file.fileType, file.fatEntryIndex, file.fileData, FSessionID,
                                  true)) {
            return FailWith("Failed to write card file: " + std::to_string(file.fileType) + ":" +
                            std::to_string(file.fatEntryIndex) +
                            ". Failed to write downloaded files.");
        }
    }
    return true;
}

}  // namespace varolan
