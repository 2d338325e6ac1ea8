// Running a transaction's records in order. A step that aborts ends the rest at once; the
// auto-renewal schedule is recomputed only when the transaction ran to its end.
#include "reader/PcscResult.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"
#include "transactions/TransactionRunner.h"

namespace varolan {

bool TransactionRunner::Abort(const std::string& reason) {
    PostErrorLog("Card transaction aborted. " + reason);
    return false;
}

bool TransactionRunner::commitCardTransaction(TCardTransaction* cardTransaction) {
    if (!cardTransaction)
        return FailWith("Missing card transaction for commit card transaction function.");
    std::shared_ptr<TWebClient> web = Web();
    if (!web || !web->connected.load())
        return FailWith("Failed to commit card transaction. Lost connection with server.");
    if (!CardIsCurrent())
        return FailWith("Failed to commit card transaction. Lost connection with VarolanCard.");

    // Raw commands keep their state for the rest of the transaction only: whichever way it
    // ends, the card is reset once before anything else uses it. A transaction cut short by
    // the shut-down may leave the service's cipher in force: one Reset Crypto ends it too, so
    // the card is left in its defined state.
    struct EndOfTransaction {
        TVarolanCard& card;
        const std::atomic<bool>& stopRequested;
        ~EndOfTransaction() {
            try {
                card.endRawCommandState();
                if (stopRequested.load() && !card.CardGone())
                    card.clearEncryption();
            } catch (const std::exception&) {
                // the lock wait gave up: another thread's card work is ending the same way
            }
        }
    } endOfTransaction{*FCard, FEnv.shared->stopRequested};

    bool renewalChanged = false;
    bool completed = false;
    for (const auto& record : cardTransaction->entries) {
        if (FEnv.shared->stopRequested.load())
            return Abort("The program is shutting down.");
        // A card swapped during the previous record's server wait: what follows (the footer
        // included) is not this card's any more.
        if (CardGone())
            return Abort(CardFailureText(PcscFailure::CardRemoved));
        if (!RunRecord(*cardTransaction, *record, renewalChanged, completed))
            return completed;
    }
    // The rescheduling reads the card outside the transaction's records.
    FCard->endRawCommandState();
    if (renewalChanged) {
        PostStatusLog("Auto renewal settings may have changed. Rescheduling auto renewal...", true,
                      true);
        if (!FEnv.scheduling.scheduleAutoRenewal(*FCard))
            PostErrorLog("Failed to schedule auto renew.");
    }
    return completed;
}

bool TransactionRunner::RunRecord(TCardTransaction& t, TCardTransactionRecord& record,
                                  bool& renewalChanged, bool& completed) {
    const std::string& code = record.recordType;
    SetStatus(record.statusMessage);
    if (code == "BT") {
        PostStatusLog("Starting card transaction...", true, true);
    } else if (code == "ET") {
        FCard->lastCompletedTransactionID.set(record.transactionID);
        t.completed = true;
        PostStatusLog("Finished card transaction...", true, true);
        completed = true;
    } else if (code == "ST") {
        // the status message is all this record does
    } else if (code == "DF") {
        return DeleteFile(static_cast<const TDeleteFileRecord&>(record), renewalChanged);
    } else if (code == "DT") {
        return DeleteFilesByType(static_cast<const TDeleteFilesByTypeRecord&>(record),
                                 renewalChanged);
    } else if (code == "CC") {
        PostStatusLog("Clearing card...", true, true);
        renewalChanged = true;
        if (!FCard->initCardFileSystem(FSessionID, true))
            return Abort("Failed to clear card.");
    } else if (code == "SD") {
        return SendCardDump(t);
    } else if (code == "GF") {
        return GetFile(static_cast<const TGetFileRecord&>(record));
    } else if (code == "GT") {
        return GetFilesByType(static_cast<const TGetFilesByTypeRecord&>(record));
    } else if (code == "PF") {
        return PutFiles(t, renewalChanged);
    } else if (code == "RC") {
        return RawCommand(t, static_cast<const TRawCommandRecord&>(record));
    }
    return true;
}

}  // namespace varolan
