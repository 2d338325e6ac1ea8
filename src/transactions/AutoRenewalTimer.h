#pragma once
// The unattended renewal run behind the controller's renewal timer (GUI thread): when the
// card's renewal time has come, it makes sure of a card session, asks the server for the
// renewal transaction and starts it by the start rule. Getting there is retried every 5 s
// ("Will try again later."). The run is judged once its transaction thread has ended: when the
// renewal transaction completed, the scheduled time is done for this card object and the next
// renewal time is computed; when it did not, the run is tried again after a back-off (5 minutes,
// doubling up to an hour), never at once. A scheduling that failed on the way is tried again
// here too, when the scheduler's back-off has passed.
//
// A tick that comes while the GUI thread is inside a wait (a lock taken while events are
// processed, a modal dialog) does no card or server work there: it is deferred until the wait
// has ended, and runs then (never lost, never nested in the sequence the thread is in the middle
// of).
#include <memory>
#include <string>

#include "autorenew/AutoRenewScheduler.h"
#include "autorenew/RenewalBackoff.h"
#include "runtime/Clock.h"
#include "runtime/GuiDispatcher.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan {

class TCardTransactionThread;

class AutoRenewalTimer {
  public:
    static constexpr int kRetryMs = 5000;  // getting a session or a transaction failed
    static constexpr int kWatchMs = 1000;  // while the renewal transaction runs

    // timer: the controller's tmrAutoRenewal; scheduler: the card's scheduling; transactions: the
    // environment for starting the renewal transaction. All outlive this object.
    AutoRenewalTimer(Timer& timer, AutoRenewScheduler& scheduler,
                     TransactionEnvironment transactions);
    ~AutoRenewalTimer();

    // The timer's handler (GUI thread).
    void tmrAutoRenewalTimer();

    // Whether a deferred tick waits for the GUI thread's wait to end.
    bool Deferred() const { return FDeferred.Pending(); }

  private:
    // A started renewal whose transaction thread has not been judged yet.
    struct Started {
        std::weak_ptr<TVarolanCard> card;
        std::weak_ptr<TCardTransactionThread> thread;
        std::string completedBefore;  // the card's lastCompletedTransactionID at the start
        TDateTime scheduled = 0;      // the renewal time this run stands for
    };
    // A failed run waiting for its next try.
    struct Retry {
        std::weak_ptr<TVarolanCard> card;
        TDateTime at = 0;         // the nextRenewalDate set for the try
        TDateTime scheduled = 0;  // the renewal time it still stands for
    };

    void Run();
    // True when the started run is judged (or gone); false while its transaction runs.
    bool JudgeStarted(const std::shared_ptr<TVarolanCard>& card);
    void Reschedule(TVarolanCard& card);

    Timer& FTimer;
    AutoRenewScheduler& FScheduler;
    TransactionEnvironment FTransactions;
    DeferredOnce FDeferred;
    std::unique_ptr<Started> FStarted;
    Retry FRetry;
    RenewalBackoff FBackoff;
};

}  // namespace varolan
