/*
 * Finds or makes the card session a renewal step uses. It reuses the inserted card's session while
 * the web client confirms it. Otherwise it asks for a new one for the inserted card's identity and
 * stores it on the inserted card.
 */
#include "autorenew/RenewalEnvironment.h"
#include "card/InsertedCard.h"
#include "runtime/MessageQueue.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

std::shared_ptr<TCardSession> ObtainRenewalSession(TVarolanCard& card,
                                                   const RenewalEnvironment& env,
                                                   const std::string& failurePrefix,
                                                   const std::string& failureSuffix) {
    std::shared_ptr<TWebClient> web = env.shared->webClient.get();
    std::shared_ptr<InsertedCard> inserted = env.owner->insertedCard();
    // Another card's identity or session must never serve this card.
    if (!inserted || inserted->card.get() != &card) {
        PostErrorLog(failurePrefix + " Failed to get card session." + failureSuffix);
        return nullptr;
    }
    std::shared_ptr<TCardSession> session = inserted->session();
    if (session && !session->sessionID.empty()) {
        PostStatusLog("Checking card session...", true, true);
        // A session the server rejects, or one with no web client to check it, is dropped from the
        // inserted card before a new one is requested.
        if (!web || !web->checkCardSession(session->sessionID)) {
            inserted->ReplaceSession(nullptr, {});
            session = nullptr;
        }
    } else {
        session = nullptr;
    }
    if (session)
        return session;
    PostStatusLog("Getting new card session...", true, true);
    const CardIdentity id = inserted->identity.get();
    const int port = env.owner->localPort();
    // session can be non-null below only when web is, so web is set when activeServerURL is
    // called.
    session = web ? web->getCardSession(id.cardSN, id.cardIssuerCode, id.cmcCode, port) : nullptr;
    if (!session) {
        PostErrorLog(failurePrefix + " Failed to get card session." + failureSuffix);
        return nullptr;
    }
    // Reset for every new session, including one whose ID turns out empty.
    card.selectedUserZone.store(-1);
    card.authenticatedZone.store(-1);
    if (session->sessionID.empty()) {
        // An empty ID is not kept: the inserted card is left with no session.
        inserted->ReplaceSession(nullptr, {});
        PostErrorLog(failurePrefix + " New card session ID is empty." + failureSuffix);
        return nullptr;
    }
    inserted->ReplaceSession(session, web->activeServerURL());
    PostStatusLog("Got card session: " + session->sessionID, true, true);
    return session;
}

}  // namespace varolan
