#include "transactions/TAutoRenewalTimer.h"

#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "transactions/TCardTransactionThread.h"

namespace varolan {

TAutoRenewalTimer::TAutoRenewalTimer(Timer& timer, TAutoRenewScheduler& scheduler,
                                     TransactionEnvironment transactions)
    : FTimer(timer), FScheduler(scheduler), FTransactions(std::move(transactions)) {}

TAutoRenewalTimer::~TAutoRenewalTimer() {
    *FAlive = false;
}

void TAutoRenewalTimer::tmrAutoRenewalTimer() {
    if (InsideGuiWait()) {
        // One deferred run stands for every tick until it runs; the timer stays off meanwhile.
        FTimer.setEnabled(false);
        if (!FDeferred) {
            FDeferred = true;
            std::weak_ptr<bool> alive = FAlive;
            DeferUntilGuiWaitEnds([this, alive] {
                if (alive.expired())
                    return;
                FDeferred = false;
                tmrAutoRenewalTimer();
            });
        }
        return;
    }
    Run();
}

void TAutoRenewalTimer::Run() {
    FTimer.setEnabled(false);
    FTimer.setInterval(5000);
    std::shared_ptr<TVarolanCard> card = FTransactions.perCard->currentCard.get();
    if (!card)
        return;
    const Bytes secret = card->sharedSecret.get();
    const TDateTime due = card->nextRenewalDate.get();
    if (secret.empty() || due == 0)
        return;
    const RenewalEnvironment& env = FScheduler.environment();
    if (due > env.clock->Now()) {
        FTimer.setEnabled(true);
        return;
    }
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
        StartCardTransaction(FTransactions, id, true, session->sessionID);
        if (FTransactions.perCard->currentCard.get() != card) {
            PostErrorLog("Card removed.");
            return;
        }
        if (!FScheduler.scheduleAutoRenewal(*card))
            PostErrorLog("Failed to schedule next auto renew date.");
    } catch (const std::exception& e) {
        // A session reply or a settings date that cannot be taken: the timer stays off until
        // scheduling runs again.
        PostErrorLog(std::string("Failed to schedule next auto renew date. ") + e.what());
    }
}

}  // namespace varolan
