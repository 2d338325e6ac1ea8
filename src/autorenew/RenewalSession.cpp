#include "autorenew/RenewalEnvironment.h"
#include "runtime/MessageQueue.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"

namespace varolan {

std::shared_ptr<TCardSession> ObtainRenewalSession(TVarolanCard& card,
                                                   const RenewalEnvironment& env,
                                                   const std::string& failurePrefix,
                                                   const std::string& failureSuffix) {
    std::shared_ptr<TWebClient> web = env.shared->webClient.get();
    std::shared_ptr<TCardSession> session = env.server->cardSession.get();
    if (session && !session->sessionID.empty()) {
        PostStatusLog("Checking card session...", true, true);
        if (!web || !web->checkCardSession(session->sessionID)) {
            env.server->cardSession.set(nullptr);
            session = nullptr;
        }
    } else {
        session = nullptr;
    }
    if (session)
        return session;
    PostStatusLog("Getting new card session...", true, true);
    const RenewalCardIdentity id = env.identity ? env.identity() : RenewalCardIdentity{};
    const int port = env.localPort ? env.localPort() : 0;
    session = web ? web->getCardSession(id.cardSN, id.cardIssuerCode, id.cmcCode, port) : nullptr;
    if (!session) {
        PostErrorLog(failurePrefix + " Failed to get card session." + failureSuffix);
        return nullptr;
    }
    env.server->cardSession.set(session);
    card.selectedUserZone.store(-1);
    card.authenticatedZone.store(-1);
    if (session->sessionID.empty()) {
        env.server->cardSession.set(nullptr);
        PostErrorLog(failurePrefix + " New card session ID is empty." + failureSuffix);
        return nullptr;
    }
    PostStatusLog("Got card session: " + session->sessionID, true, true);
    return session;
}

}  // namespace varolan
