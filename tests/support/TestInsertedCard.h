#pragma once
// The inserted card for tests that drive card work without the insertion flow: a card object
// published in the process state as the flow publishes it, with the identity and session a
// case needs.
#include <memory>
#include <string>

#include "card/InsertedCard.h"
#include "common/Bytes.h"

namespace varolan {
class TPCSCConnector;
class TVarolanCard;
}  // namespace varolan

namespace varolan::test {

struct TestCardParts {
    Bytes cardSN = {};
    Bytes cardIssuerCode = {};
    Bytes cmcCode = {};
    // The session's ID; none when empty.
    std::string sid = {};
    // The session lets requests share one kept-alive connection (as the service's do).
    bool reuseSocket = true;
    // With card information (auth false, status "") when there is a session.
    bool cardInfo = true;
};

// Publishes card (made for the connector's handle of its time) as the inserted card; null: a
// card object without a reader (for server-side cases).
std::shared_ptr<InsertedCard> PublishTestCard(std::shared_ptr<TVarolanCard> card,
                                              const TestCardParts& parts = {});
// A card object for the handle the connector holds now, published as the inserted card.
std::shared_ptr<TVarolanCard> InsertTestCard(const std::shared_ptr<TPCSCConnector>& connector,
                                             const TestCardParts& parts = {});
// The card object of the inserted card, null when none.
std::shared_ptr<TVarolanCard> InsertedCardObject();

}  // namespace varolan::test
