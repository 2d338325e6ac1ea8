#pragma once
// One card's transactions: fetching the next transaction from the server and running its
// records against the card. Bound to the card object and session it was made for; the
// transaction thread makes one per run.
//
// Records run in order; the first that fails ends the rest, and what was done before it stays
// (there is no rollback). Every put and delete writes the directory back before the next file is
// touched, and a record counts as done only once that write succeeded.
#include <cstdint>
#include <memory>
#include <string>

#include "server/TDownloadFile.h"
#include "transactions/TCardTransaction.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan {

class TWebClient;

class TransactionRunner {
  public:
    TransactionRunner(TransactionEnvironment env, std::shared_ptr<TVarolanCard> card,
                      std::string sessionID);

    // The next transaction (or the one named), validated; null after exactly one message.
    // sendFAT: the directory (loaded first when needed) goes with the request. Throws
    // TransactionError for a record too short for its code.
    std::unique_ptr<TCardTransaction> getCardTransaction(const std::string& transactionID,
                                                         bool sendFAT);
    // Runs the records; true once an "ET" record ran.
    bool commitCardTransaction(TCardTransaction* cardTransaction);
    // Writes the files in list order, each with its directory write; true when all were written.
    bool putDownloadedFiles(const TDownloadFiles* downloadedFiles);

    // Whether the card this runner is bound to is still the inserted card.
    bool CardIsCurrent() const;
    // Whether the card this runner is bound to has gone: its handle was given up (a removal,
    // possibly not yet processed on the GUI thread) or it is no longer the current card.
    bool CardGone() const;
    // Whether a card command went unanswered since this transaction was fetched (the directory
    // load of the fetch included): the card is gone, even if the removal is not seen yet.
    bool CardWentSilent() const;

  private:
    // One record; false aborts the transaction (the step has posted its message).
    bool RunRecord(TCardTransaction& t, TCardTransactionRecord& record, bool& renewalChanged,
                   bool& completed);
    bool DeleteFile(const TDeleteFileRecord& r, bool& renewalChanged);
    bool DeleteFilesByType(const TDeleteFilesByTypeRecord& r, bool& renewalChanged);
    bool SendCardDump(const TCardTransaction& t);
    bool GetFile(const TGetFileRecord& r);
    bool GetFilesByType(const TGetFilesByTypeRecord& r);
    bool PutFiles(const TCardTransaction& t, bool& renewalChanged);
    bool RawCommand(const TCardTransaction& t, const TRawCommandRecord& r);
    // Posts "Card transaction aborted. " + reason; false.
    static bool Abort(const std::string& reason);
    std::shared_ptr<TWebClient> Web() const;
    // The serial number of this runner's card while it is the inserted card (empty after).
    Bytes CardSN() const;
    void SetStatus(const std::string& text);

    TransactionEnvironment FEnv;
    std::shared_ptr<TVarolanCard> FCard;
    std::string FSessionID;
    uint64_t FUnansweredAtFetch = 0;
};

}  // namespace varolan
