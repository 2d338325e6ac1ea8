#pragma once
// The unattended renewal run behind the controller's renewal timer (GUI thread): when the
// card's renewal time has come, it makes sure of a card session, asks the server for the
// renewal transaction, starts it by the start rule and computes the next renewal time.
// Transient failures are retried every 5 s ("Will try again later.").
//
// A tick that comes while the GUI thread is inside a wait (a lock taken while events are
// processed, a modal dialog) does no card or server work there: it is deferred until the wait
// has ended, and runs then (never lost, never nested in the sequence the thread is in the middle
// of).
#include "autorenew/TAutoRenewScheduler.h"
#include "runtime/Clock.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan {

class TAutoRenewalTimer {
  public:
    // timer: the controller's tmrAutoRenewal; scheduler: the card's scheduling; transactions: the
    // environment for starting the renewal transaction. All outlive this object.
    TAutoRenewalTimer(Timer& timer, TAutoRenewScheduler& scheduler,
                      TransactionEnvironment transactions);
    ~TAutoRenewalTimer();

    // The timer's handler (GUI thread).
    void tmrAutoRenewalTimer();

    // Whether a deferred tick waits for the GUI thread's wait to end.
    bool Deferred() const { return FDeferred; }

  private:
    void Run();

    Timer& FTimer;
    TAutoRenewScheduler& FScheduler;
    TransactionEnvironment FTransactions;
    bool FDeferred = false;
    // Deferred work checks this before it touches the object (it may run after destruction).
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace varolan
