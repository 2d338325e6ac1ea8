#include "app/AppState.h"

#include "common/ByteConv.h"
#include "runtime/Deployment.h"

namespace varolan {

namespace {
// A 1x1 transparent GIF.
const char kTransparentGifHex[] =
    "47494638396101000100800000000000FFFFFF21F90401000000002C00000000010001000002024401003B";

AppState* gInstalled = nullptr;
}  // namespace

AppState::AppState() {
    serverURL.set(Deployment().serverURL);
    activeServerURL.set(Deployment().serverURL);
    lastUpdateCheck.set(EncodeDateTime(2000, 1, 1));
    transparentGif = HexToBytes(kTransparentGifHex);
}

namespace {
// The process's instance. It is also the base layer's state: what any layer posts is what the
// controller drains.
AppState& ProcessInstance() {
    static AppState instance;
    static const bool installed = [] {
        InstallRuntimeState(&instance);
        return true;
    }();
    (void)installed;
    return instance;
}
}  // namespace

AppState& App() {
    if (gInstalled)
        return *gInstalled;
    return ProcessInstance();
}

std::shared_ptr<InsertedCard> AppState::TakeInsertedCard() {
    cardInserted = false;
    std::shared_ptr<InsertedCard> taken = insertedCard.exchange(nullptr);
    sessionReusesConnection = false;
    lastRaisedError.set({});
    return taken;
}

std::shared_ptr<InsertedCard> AppState::PublishInsertedCard(std::shared_ptr<InsertedCard> card) {
    std::shared_ptr<InsertedCard> previous = TakeInsertedCard();
    insertedCard.set(std::move(card));
    cardInserted = true;
    return previous;
}

std::shared_ptr<TVarolanCard> NewCardObject(std::shared_ptr<TPCSCConnector> connector,
                                            CardGeneration generation) {
    AppState& app = App();
    auto card = std::make_shared<TVarolanCard>(std::move(connector), generation, app, app);
    // The check runs on the card's own calls, so the card outlives it: a plain pointer is
    // enough and keeps the card from owning itself.
    TVarolanCard* self = card.get();
    card->SetCurrentCardCheck([&app, self] {
        std::shared_ptr<InsertedCard> inserted = app.insertedCard.get();
        return inserted && inserted->card.get() == self;
    });
    return card;
}

void InstallAppState(AppState* state) {
    gInstalled = state;
    InstallRuntimeState(state ? state : &ProcessInstance());
}

}  // namespace varolan
