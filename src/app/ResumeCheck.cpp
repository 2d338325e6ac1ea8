#include "app/ResumeCheck.h"

#include <exception>

#include "app/AppState.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/RequestScope.h"
#include "server/TWebClient.h"

namespace varolan {

ResumeCheck::ResumeCheck(Clock& clock, Timer& renewalTimer, CardEventSink& cardEvents,
                         ConnectorSource connector)
    : FClock(clock),
      FRenewalTimer(renewalTimer),
      FCardEvents(cardEvents),
      FConnector(std::move(connector)) {
    FTimer = FClock.CreateTimer(kSettleMs, false, [this] { tmrResumeTimer(); });
}

ResumeCheck::~ResumeCheck() = default;

void ResumeCheck::Resumed() {
    if (FStopped)
        return;
    PostStatusLog("Resumed from sleep.", false, true);
    // A renewal tick that came before this check could renew a card that is no longer the one
    // in the reader: the timer waits for the check.
    if (FRenewalTimer.enabled()) {
        FRenewalTimer.setEnabled(false);
        FRenewalHeld = true;
    }
    FPending = true;
    FTimer->setEnabled(false);
    FTimer->setEnabled(true);
}

void ResumeCheck::Stop() {
    FStopped = true;
    FPending = false;
    FTimer->setEnabled(false);
}

void ResumeCheck::tmrResumeTimer() {
    FTimer->setEnabled(false);
    if (FStopped || !FPending)
        return;
    if (InsideGuiWait()) {
        // Card and server work never runs nested in a dialog or a lock wait: once it has ended.
        FDeferred.Ask();
        return;
    }
    Run();
}

void ResumeCheck::Run() {
    FPending = false;
    try {
        CheckCard();
    } catch (const std::exception& e) {
        PostErrorLog(std::string("Failed to check the card after sleep. ") + e.what(),
                     {.display = false});
    }
    if (!FStopped)
        ReleaseRenewal();
}

void ResumeCheck::CheckCard() {
    std::shared_ptr<TPCSCConnector> connector = FConnector();
    if (!connector)
        return;  // the reader search is still on; it reports what it finds
    // What the smart-card service saw while the computer slept comes first: a card it reports
    // gone or new is reconciled now, by the flow's own rules.
    connector->LookAgain();
    FCardEvents.ReconcileWithReader(connector->HeldCard());

    std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
    const HeldCardState reader = connector->HeldCard();
    if (!inserted || !reader.handleHeld || reader.generation != inserted->generation ||
        inserted->card->CardGone())
        return;
    // Every request below is for this card: abandoned when it goes.
    auto stillThis = [inserted] {
        return App().insertedCard.get() == inserted && !inserted->card->CardGone();
    };
    RequestScope forThisCard(stillThis);

    // The reader may not have seen a card swapped while it slept: the card's own serial number
    // decides. Another card, or none, was dropped by the card object; the reconciliation takes
    // the old card away now and the reader's next look inserts whatever is in.
    if (!inserted->card->SameCardStillIn()) {
        PostStatusLog("The card in the reader is not the one inserted before sleep.", false, true);
        FCardEvents.ReconcileWithReader(connector->HeldCard());
        return;
    }

    const std::string sid = inserted->sessionID();
    std::shared_ptr<TWebClient> web = App().webClient.get();
    if (sid.empty() || !web)
        return;  // no session to keep: the card stays as its insertion left it
    if (web->checkCardSession(sid)) {
        PostStatusLog("Card session still open after sleep.", false, true);
        return;
    }
    if (!stillThis())
        return;  // the card went while the service was asked: its removal has run
    // The service ended the session while the computer slept: the card is handled as inserted
    // anew, so it gets a session of its own (and its page) as at any insertion.
    PostStatusLog("The card session ended during sleep.", true, true);
    connector->DropCard(inserted->generation);
    FCardEvents.ReconcileWithReader(connector->HeldCard());
}

void ResumeCheck::ReleaseRenewal() {
    if (!FRenewalHeld)
        return;
    FRenewalHeld = false;
    std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
    if (!inserted)
        return;  // its card went: nothing to renew
    // The renewal time is wall-clock time; the timer's own time stood still in the sleep. A
    // time that passed meanwhile runs now; its run schedules the next one from now, so the
    // times missed in between do not run one after another.
    const TDateTime due = inserted->card->nextRenewalDate.get();
    if (due != 0 && due <= FClock.Now())
        FRenewalTimer.setInterval(0);
    FRenewalTimer.setEnabled(true);
}

}  // namespace varolan
