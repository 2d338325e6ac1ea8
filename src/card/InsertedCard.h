#pragma once
// The card in the reader as the agent holds it, as one object: the card object with the
// generation of the card handle it was made for, the card's identity, its service session (ID,
// the server address in use, the card information) and the external servers it authenticated
// with. The insertion flow makes it for the generation the reader announced and publishes it at
// once (the card counts as inserted); the session part is published whole once the service has
// opened it. A removal takes the whole object away in one exchange. Everything that works for
// a card (the web page's actions, the transaction thread, renewal, the status-log upload) takes
// this object, or a copy of its parts, for the length of its step; a removal never frees it
// under a running step, which then fails on the card.
//
// Threads: the identity is set once by the insertion flow before anyone else reads it; the
// other parts are Guarded.
#include <memory>
#include <string>

#include "common/Bytes.h"
#include "common/Guarded.h"
#include "reader/CardGeneration.h"

namespace varolan {

class TVarolanCard;
class TCardSession;
class TCardInfo;
class TAuthInfo;

struct CardIdentity {
    Bytes cardSN;
    Bytes cardIssuerCode;
    Bytes cmcCode;
};

// The card's session with the service: what the insertion flow obtained, in one piece.
struct CardServiceSession {
    std::shared_ptr<TCardSession> session;  // never null
    std::string serverURL;                  // the service address the session was opened at
    std::shared_ptr<TCardInfo> cardInfo;    // null until the service has sent it
};

class InsertedCard {
  public:
    // card: made for generation (never null).
    InsertedCard(std::shared_ptr<TVarolanCard> card, CardGeneration generation);
    ~InsertedCard();
    InsertedCard(const InsertedCard&) = delete;
    InsertedCard& operator=(const InsertedCard&) = delete;

    const std::shared_ptr<TVarolanCard> card;
    const CardGeneration generation;

    Guarded<CardIdentity> identity;
    // Null until the session is open; renewal replaces the session when the service dropped it.
    Guarded<std::shared_ptr<const CardServiceSession>> service;
    // The external authentication servers, taken out once by the report of the card's removal.
    Guarded<std::shared_ptr<TAuthInfo>> authInfo;

    // The parts of the service session (null or empty while there is none).
    std::shared_ptr<TCardSession> session() const;
    std::shared_ptr<TCardInfo> cardInfo() const;
    std::string sessionID() const;
    // A new session in place of the current one (the address and card information stay);
    // null drops the session.
    void ReplaceSession(std::shared_ptr<TCardSession> session, const std::string& serverURL);
};

}  // namespace varolan
