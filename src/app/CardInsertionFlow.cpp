#include "app/CardInsertionFlow.h"

#include <exception>
#include <stdexcept>

#include "app/AppState.h"
#include "app/CardReconciliation.h"
#include "card/InsertedCard.h"
#include "card/TVarolanCard.h"
#include "reader/PcscResult.h"
#include "reader/TPCSCConnector.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/RequestScope.h"
#include "server/TAuthInfo.h"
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
                                     CardInsertionFlowEnvironment& environment,
                                     BrowserPlaces places)
    : FClock(clock),
      FPlatform(platform),
      FEnvironment(environment),
      FPlaces(std::move(places)),
      FPageWatch(clock) {
    FInsertionTimer = FClock.CreateTimer(0, false, [this] { tmrInsertionTimer(); });
}

CardInsertionFlow::~CardInsertionFlow() = default;

void CardInsertionFlow::Stop() {
    FStopped = true;
    FInsertionPending = false;
    FInsertionTimer->setEnabled(false);
    FPageWatch.Cancel();
}

void CardInsertionFlow::ReconcileWithReader(const HeldCardState& reader) {
    const CardReconciliation change = ReconcileCard(FHeld, reader);
    if (change.removeHeld) {
        // An insertion that never started was for a card nobody has seen yet: it just goes.
        const bool onlyWaiting = FInsertionPending && !App().insertedCard.get();
        FHeld.reset();
        FInsertionPending = false;
        if (!onlyWaiting)
            Removal();
    }
    if (change.insert && !FStopped) {
        FHeld = change.insert;
        FInsertionPending = true;
        if (!Busy())
            FInsertionTimer->setEnabled(true);
    }
}

void CardInsertionFlow::ReconcileNow() {
    std::shared_ptr<TPCSCConnector> connector = FEnvironment.Connector();
    if (connector)
        ReconcileWithReader(connector->HeldCard());
}

void CardInsertionFlow::DropCard() {
    FPageWatch.Cancel();
    FHeld.reset();
    FInsertionPending = false;
    App().TakeInsertedCard();
    if (std::shared_ptr<TWebClient> client = App().webClient.get())
        client->connected = false;
}

void CardInsertionFlow::tmrInsertionTimer() {
    FInsertionTimer->setEnabled(false);
    // Inside a wait of the GUI thread the insertion stays pending; the end of that wait starts
    // it again.
    if (Busy() || !FInsertionPending || FStopped || !FHeld)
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
    Insertion(*FHeld);
    // Whatever happened to the reader meanwhile is looked at now.
    if (!FStopped)
        ReconcileNow();
}

void CardInsertionFlow::Insertion(CardGeneration generation) {
    BusyScope busy(*this);
    // The previous card's session ends here, and with it the wait for its page.
    FPageWatch.Cancel();
    PostStatusLog("Card inserted.", true, true);
    PostShortStatusText("Card inserted...");

    CardPtr card;
    try {
        card = ResetAndCreateCard(generation);
    } catch (const std::exception& e) {
        PostErrorLog(std::string("Failed to process VarolanCard SN. ") + e.what());
        ShortStatusError(card);
        return;
    }
    // Every request of this flow is for this card: abandoned (its dialog ended) when it goes.
    RequestScope forThisCard([card] { return Present(card); });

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
        } catch (const CardGone&) {
            CardRemoved(card);
            return;
        } catch (const std::exception& e) {
            failure = std::string(step.failure) + " " + e.what();
        } catch (...) {
            failure = std::string(step.failure) + " Unknown error.";
        }
        // A step that failed because its card went has said so; nothing more about a card
        // that is not there.
        if (!StillThere(card)) {
            CardRemoved(card);
            return;
        }
        PostErrorLog(failure);
        ShortStatusError(card);
        return;
    }
}

void CardInsertionFlow::UnauthenticateLeavingCard(const CardPtr& leaving) {
    if (!leaving)
        return;
    AppState& app = App();
    std::shared_ptr<TWebClient> client = app.webClient.get();
    std::shared_ptr<TAuthInfo> authInfo = leaving->authInfo.exchange(nullptr);
    std::shared_ptr<TCardInfo> cardInfo = leaving->cardInfo();
    const Bytes cardSN = leaving->identity.get().cardSN;
    if (client && client->connected && authInfo && authInfo->count() > 0 && cardInfo &&
        cardInfo->auth && !cardSN.empty()) {
        // These reports are sent because the card went: not abandoned with it.
        RequestScope always({});
        if (!leaving->card->unauthenticate(authInfo.get(), cardSN))
            PostErrorLog("Failed to unauthenticate VarolanCard.");
    }
}

CardInsertionFlow::CardPtr CardInsertionFlow::ResetAndCreateCard(CardGeneration generation) {
    AppState& app = App();
    std::shared_ptr<TPCSCConnector> connector = FEnvironment.Connector();
    if (!connector)
        throw std::runtime_error("No card reader connector.");
    // The card's caches and its directory live with its card object: the new card object
    // starts with fresh ones. The web client's connection stays as it is (the flow's Connect
    // renews it).
    auto card =
        std::make_shared<InsertedCard>(NewCardObject(std::move(connector), generation), generation);
    // A card that goes without its removal being seen (pulled and another inserted within one
    // card-events tick) still gets its "2" from the external servers it authenticated with.
    UnauthenticateLeavingCard(app.PublishInsertedCard(card));
    return card;
}

void CardInsertionFlow::Removal() {
    AppState& app = App();
    // Taken away whole at once: a removal reconciled while this one reports (its external-server
    // report in a dialog) finds nothing left to do.
    CardPtr leaving = app.TakeInsertedCard();
    FPageWatch.Cancel();
    if (FRemoving)
        return;
    BusyScope busy(*this);
    FRemoving = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FRemoving};

    UnauthenticateLeavingCard(leaving);
    if (std::shared_ptr<TWebClient> client = app.webClient.get())
        client->connected = false;
    leaving.reset();  // its directory goes with it

    PostStatusLog(CardFailureText(PcscFailure::CardRemoved), true, true);
    PostStatusLog("Insert VarolanCard.", true, false);
    PostShortStatusText("Insert VarolanCard");
    PostAutoRenewText("...");
    FEnvironment.LoadSettings();
}

bool CardInsertionFlow::Connect() {
    BusyScope busy(*this);
    return Connect(nullptr);
}

bool CardInsertionFlow::Present(const CardPtr& card) {
    return card && App().insertedCard.get() == card && !card->card->CardGone();
}

bool CardInsertionFlow::StillThere(const CardPtr& card) {
    return Present(card) && card->card->StillInReader(TVarolanCard::kRemovalSettleMs);
}

void CardInsertionFlow::ShortStatusError(const CardPtr& card) {
    if (!App().cardInserted)
        return;
    if (card && !Present(card))
        return;
    PostShortStatusText("Error");
}

void CardInsertionFlow::RequirePresent(const CardPtr& card) {
    if (!Present(card))
        throw CardGone{};
}

void CardInsertionFlow::RequireStillThere(const CardPtr& card) {
    if (!StillThere(card))
        throw CardGone{};
}

bool CardInsertionFlow::FailStep(const CardPtr& card, ErrorRoute route, const std::string& text) {
    if (card)
        RequireStillThere(card);
    PostErrorLog(text, route);
    ShortStatusError(card);
    return false;
}

bool CardInsertionFlow::CardRemoved(const CardPtr& card) {
    if (card && card->card->TakeRemovalReport())
        PostErrorLog(CardFailureText(PcscFailure::CardRemoved));
    return false;
}

}  // namespace varolan
