#include "app/CardInsertionFlow.h"

#include <exception>
#include <stdexcept>

#include "app/AppState.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

CardInsertionFlow::BusyScope::BusyScope(CardInsertionFlow& flow) : FFlow(flow) {
    ++FFlow.FDepth;
}

CardInsertionFlow::BusyScope::~BusyScope() {
    if (--FFlow.FDepth == 0 && FFlow.FInsertionPending && !FFlow.FStopped) {
        // The insertion that arrived meanwhile runs from the timer, outside this wait.
        FFlow.FInsertionTimer->setEnabled(true);
    }
}

CardInsertionFlow::CardInsertionFlow(Clock& clock, PlatformServices& platform,
                                     CardInsertionFlowHooks hooks)
    : FClock(clock), FPlatform(platform), FHooks(std::move(hooks)) {
    FInsertionTimer = FClock.CreateTimer(0, false, [this] { tmrInsertionTimer(); });
}

CardInsertionFlow::~CardInsertionFlow() = default;

void CardInsertionFlow::Stop() {
    FStopped = true;
    FInsertionPending = false;
    FInsertionTimer->setEnabled(false);
}

void CardInsertionFlow::CardStatusCallBack(int iStatus) {
    if (iStatus == 8) {
        if (FStopped)
            return;
        FInsertionPending = true;
        if (!Busy())
            FInsertionTimer->setEnabled(true);
    } else if (iStatus == 0) {
        // An insertion that has not started yet was for the card that is now gone.
        FInsertionPending = false;
        Removal();
    }
}

void CardInsertionFlow::tmrInsertionTimer() {
    FInsertionTimer->setEnabled(false);
    // Inside a wait of the GUI thread the insertion stays pending; the end of that wait starts
    // it again.
    if (Busy() || !FInsertionPending || FStopped)
        return;
    if (InsideGuiWait()) {
        // Another modal dialog or lock wait: once the outermost one ends.
        std::weak_ptr<bool> alive = FAlive;
        DeferUntilGuiWaitEnds([this, alive] {
            if (alive.lock() && FInsertionPending && !FStopped)
                FInsertionTimer->setEnabled(true);
        });
        return;
    }
    FInsertionPending = false;
    Insertion();
}

void CardInsertionFlow::Insertion() {
    BusyScope busy(*this);
    PostStatusLog("Card inserted.", true, true);
    PostShortStatusText("Card inserted...");

    CardPtr card;
    try {
        card = ResetAndCreateCard();
    } catch (const std::exception& e) {
        PostErrorLog(std::string("Failed to process VarolanCard SN. ") + e.what());
        ShortStatusError(card);
        return;
    }

    struct Step {
        bool (CardInsertionFlow::*run)(const CardPtr&);
        const char* failure;
    };
    static const Step kSteps[] = {
        {&CardInsertionFlow::ReadCard, "Failed to read VarolanCard SN."},
        {&CardInsertionFlow::Connect, "Failed to connect to web server."},
        {&CardInsertionFlow::CheckCardConfig, "Failed card config test."},
        {&CardInsertionFlow::Launch, "Failed to launch."},
    };
    for (const Step& step : kSteps) {
        std::string failure;
        try {
            if ((this->*step.run)(card))
                continue;
            failure = step.failure;
        } catch (const std::exception& e) {
            failure = std::string(step.failure) + " " + e.what();
        } catch (...) {
            failure = std::string(step.failure) + " Unknown error.";
        }
        PostErrorLog(failure);
        ShortStatusError(card);
        return;
    }
}

void CardInsertionFlow::UnauthenticateLeavingCard() {
    AppState& app = App();
    std::shared_ptr<TWebClient> client = app.webClient.get();
    // Taken out at once: a removal that runs nested while this one reports finds nothing left
    // to report, so each external server hears "2" once.
    std::shared_ptr<TAuthInfo> authInfo = app.authInfo.exchange(nullptr);
    std::shared_ptr<TCardInfo> cardInfo = app.cardInfo.get();
    const Bytes cardSN = app.cardSN.get();
    CardPtr card = app.currentCard.get();
    if (client && client->connected && authInfo && authInfo->count() > 0 && cardInfo &&
        cardInfo->auth && !cardSN.empty() && card) {
        if (!card->unauthenticate(authInfo.get(), cardSN))
            PostErrorLog("Failed to unauthenticate VarolanCard.");
    }
}

CardInsertionFlow::CardPtr CardInsertionFlow::ResetAndCreateCard() {
    AppState& app = App();
    // A card that goes without its removal being seen (pulled and another inserted within one
    // card-events tick) still gets its "2" from the external servers it authenticated with.
    UnauthenticateLeavingCard();
    // Only the previous card's objects go; the web client's connection stays as it is (the
    // flow's Connect renews it).
    app.cardInserted = false;
    app.cardSN.set({});
    app.cardIssuerCode.set({});
    app.cmcCode.set({});
    app.authInfo.set(nullptr);
    app.cardSession.set(nullptr);
    app.cardInfo.set(nullptr);
    // The card's caches and its directory live with its card object and go with it: the new
    // card object starts with fresh ones.
    app.currentCard.set(nullptr);
    app.activeServerURL.set({});
    app.lastRaisedError.set({});

    std::shared_ptr<TPCSCConnector> connector = FHooks.connector ? FHooks.connector() : nullptr;
    if (!connector)
        throw std::runtime_error("No card reader connector.");
    CardPtr card = NewCardObject(std::move(connector));
    app.currentCard.set(card);
    app.cardInserted = true;
    return card;
}

void CardInsertionFlow::Removal() {
    AppState& app = App();
    app.cardInserted = false;
    // A removal reported while an earlier removal waits (its external-server report in a
    // dialog) has nothing left to do: the outer one finishes.
    if (FRemoving)
        return;
    BusyScope busy(*this);
    FRemoving = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FRemoving};

    UnauthenticateLeavingCard();

    std::shared_ptr<TWebClient> client = app.webClient.get();
    app.cardSN.set({});
    app.cardIssuerCode.set({});
    app.cmcCode.set({});
    app.lastRaisedError.set({});
    if (client)
        client->connected = false;
    app.authInfo.set(nullptr);
    app.cardSession.set(nullptr);
    app.cardInfo.set(nullptr);
    app.currentCard.set(nullptr);  // its directory goes with it

    PostStatusLog("Card removed.", true, true);
    PostStatusLog("Insert VarolanCard.", true, false);
    PostShortStatusText("Insert VarolanCard");
    PostAutoRenewText("...");
    if (FHooks.loadSettings)
        FHooks.loadSettings();
}

bool CardInsertionFlow::Connect() {
    BusyScope busy(*this);
    return Connect(nullptr);
}

bool CardInsertionFlow::Present(const CardPtr& card) {
    return card && App().currentCard.get() == card;
}

void CardInsertionFlow::ShortStatusError(const CardPtr& card) {
    if (!App().cardInserted)
        return;
    if (card && !Present(card))
        return;
    PostShortStatusText("Error");
}

bool CardInsertionFlow::FailStep(const CardPtr& card, ErrorRoute route, const std::string& text) {
    PostErrorLog(text, route);
    ShortStatusError(card);
    return false;
}

bool CardInsertionFlow::CardRemoved() {
    return FailWith("Card removed.");
}

}  // namespace varolan
