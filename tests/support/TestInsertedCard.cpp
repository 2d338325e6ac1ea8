/*
 * Builds an InsertedCard around a card object, fills its identity and, when a session ID is given,
 * a service session pointing at the active server, then publishes it in the process state.
 * InsertTestCard first makes the card for a connector, and InsertedCardObject reads back what was
 * published.
 */
#include "support/TestInsertedCard.h"

#include "app/AppState.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"

namespace varolan::test {

std::shared_ptr<InsertedCard> PublishTestCard(std::shared_ptr<TVarolanCard> card,
                                              const TestCardParts& parts) {
    if (!card)
        card = std::make_shared<TVarolanCard>(nullptr, App(), App());
    // Read before card is moved on the next line, after which card is null.
    const CardGeneration generation = card->Generation();
    auto inserted = std::make_shared<InsertedCard>(std::move(card), generation);
    inserted->identity.set({parts.cardSN, parts.cardIssuerCode, parts.cmcCode});
    if (!parts.sid.empty()) {
        auto service = std::make_shared<CardServiceSession>();
        service->session = std::make_shared<TCardSession>();
        service->session->sessionID = parts.sid;
        service->session->reuseSocket = parts.reuseSocket;
        // Taken from the active server URL at call time, so set that before publishing a session.
        service->serverURL = App().activeServerURL.get();
        if (parts.cardInfo)
            service->cardInfo = std::make_shared<TCardInfo>();
        inserted->service.set(service);
    }
    App().PublishInsertedCard(inserted);
    // True only with a session ID and reuseSocket; an empty sid gives false whatever reuseSocket
    // says.
    App().sessionReusesConnection = !parts.sid.empty() && parts.reuseSocket;
    return inserted;
}

std::shared_ptr<TVarolanCard> InsertTestCard(const std::shared_ptr<TPCSCConnector>& connector,
                                             const TestCardParts& parts) {
    // The card object takes the connector's generation now, so call this after Connect has given
    // the connector the handle the card should use.
    std::shared_ptr<TVarolanCard> card = NewCardObject(connector, connector->Generation());
    PublishTestCard(card, parts);
    return card;
}

std::shared_ptr<TVarolanCard> InsertedCardObject() {
    std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
    // Null when nothing is published, rather than dereferencing an empty pointer.
    return inserted ? inserted->card : nullptr;
}

}  // namespace varolan::test
