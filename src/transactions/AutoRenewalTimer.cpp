#include "transactions/AutoRenewalTimer.h"

#include "card/InsertedCard.h"
#include "reader/PcscResult.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/RequestScope.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "transactions/TCardTransactionThread.h"

namespace varolan {

namespace {
constexpr double kMsPerDay = 86'400'000.0;
}

AutoRenewalTimer::AutoRenewalTimer(Timer& timer, AutoRenewScheduler& scheduler,
                                   TransactionEnvironment transactions)
    : FTimer(timer),
      FScheduler(scheduler),
      FTransactions(std::move(transactions)),
      FDeferred([this] { tmrAutoRenewalTimer(); }) {}

AutoRenewalTimer::~AutoRenewalTimer() = default;

void AutoRenewalTimer::tmrAutoRenewalTimer() {
    if (InsideGuiWait()) {
        // One deferred run stands for every tick until it runs; the timer stays off meanwhile.
        FTimer.setEnabled(false);
        FDeferred.Ask();
        return;
    }
    Run();
}

void AutoRenewalTimer::Reschedule(TVarolanCard& card) {
    try {
        if (!FScheduler.scheduleAutoRenewal(card))
            PostErrorLog("Failed to schedule next auto renew date.");
    } catch (const std::exception& e) {
        // A settings date that cannot be taken: the timer stays off until scheduling runs again.
        PostErrorLog(std::string("Failed to schedule next auto renew date. ") + e.what());
    }
}

bool AutoRenewalTimer::JudgeStarted(const std::shared_ptr<TVarolanCard>& card) {
    if (FStarted->card.lock() != card) {
        FStarted.reset();  // that card is gone; the next card has its own schedule
        return true;
    }
    std::shared_ptr<TCardTransactionThread> thread = FStarted->thread.lock();
    if (thread && !thread->Finished())
        return false;
    const Started run = *FStarted;
    FStarted.reset();
    // The thread starts with the renewal transaction and goes on only while transactions
    // complete: any completion since the start means the renewal completed.
    if (card->lastCompletedTransactionID.get() != run.completedBefore) {
        card->renewedDate.set(run.scheduled);
        FBackoff.Reset();
        FRetry = {};
        Reschedule(*card);
        return true;
    }
    if (FRetry.card.lock() != card)
        FBackoff.Reset();
    const int delay = FBackoff.NextDelayMs();
    const TDateTime at = FScheduler.environment().clock->Now() + delay / kMsPerDay;
    card->nextRenewalDate.set(at);
    FRetry = {card, at, run.scheduled};
    PostErrorLog("Auto renewal did not complete. " + TryAgainText(delay));
    FTimer.setEnabled(true);
    return true;
}

void AutoRenewalTimer::Run() {
    FTimer.setEnabled(false);
    FTimer.setInterval(kRetryMs);
    std::shared_ptr<InsertedCard> inserted = FTransactions.perCard->insertedCard.get();
    std::shared_ptr<TVarolanCard> card = inserted ? inserted->card : nullptr;
    if (!card) {
        FStarted.reset();
        return;
    }
    // The renewal's requests are for this card: abandoned when it goes.
    RequestScope forThisCard(FTransactions.perCard->StillWantedFor(card));
    if (FStarted) {
        if (!JudgeStarted(card)) {
            FTimer.setInterval(kWatchMs);
            FTimer.setEnabled(true);
        }
        return;
    }
    const RenewalEnvironment& env = FScheduler.environment();
    const TDateTime now = env.clock->Now();
    if (FScheduler.RetryPending(*card)) {
        if (FScheduler.RetryDue(*card, now))
            Reschedule(*card);
        else
            FTimer.setEnabled(true);
        return;
    }
    const Bytes secret = card->sharedSecret.get();
    const TDateTime due = card->nextRenewalDate.get();
    if (secret.empty() || due == 0)
        return;
    if (due > now) {
        FTimer.setEnabled(true);
        return;
    }
    PerCardState& perCard = *FTransactions.perCard;
    if (std::shared_ptr<TCardTransactionThread> running = perCard.cardTransactionThread.get();
        running && !running->Finished()) {
        // The page's transaction runs: wait for it rather than ask the service for a renewal
        // transaction that could not start now.
        FTimer.setEnabled(true);
        return;
    }
    const TDateTime scheduled =
        FRetry.card.lock() == card && FRetry.at == due ? FRetry.scheduled : due;
    try {
        std::shared_ptr<TCardSession> session =
            ObtainRenewalSession(*card, env, "Failed to auto renew.", " Will try again later.");
        if (!session) {
            FTimer.setEnabled(true);
            return;
        }
        std::shared_ptr<TWebClient> web = FTransactions.shared->webClient.get();
        const std::string id =
            web ? web->getAutoRenewTransactionID(secret, session->sessionID) : std::string();
        if (id.empty()) {
            PostErrorLog(
                "Failed to auto renew. Failed to get card transaction. Will try again later.");
            FTimer.setEnabled(true);
            return;
        }
        auto started = std::make_unique<Started>();
        started->card = card;
        started->completedBefore = card->lastCompletedTransactionID.get();
        started->scheduled = scheduled;
        {
            std::lock_guard<std::recursive_mutex> lock(perCard.transactionLock);
            if (!StartCardTransaction(FTransactions, id, true, session->sessionID)) {
                PostErrorLog(
                    "Failed to auto renew. A card transaction is running. Will try "
                    "again later.");
                FTimer.setEnabled(true);
                return;
            }
            started->thread = perCard.cardTransactionThread.get();
        }
        std::shared_ptr<InsertedCard> now = perCard.insertedCard.get();
        if (!now || now->card != card) {
            PostErrorLog(CardFailureText(PcscFailure::CardRemoved));
            return;
        }
        FStarted = std::move(started);
        FTimer.setInterval(kWatchMs);
        FTimer.setEnabled(true);
    } catch (const std::exception& e) {
        // A session reply that cannot be taken: the timer stays off until scheduling runs again.
        PostErrorLog(std::string("Failed to schedule next auto renew date. ") + e.what());
    }
}

}  // namespace varolan
