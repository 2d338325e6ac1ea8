#pragma once
// What unattended renewal needs from its owner: the server's state (the card session), the
// card's shared state (the web client), the identity of the inserted card, the port the local
// server bound, this computer's hardware key and the clock. The owner builds it once; the
// getters are read at each use, so they always give the current values.
#include <functional>
#include <memory>
#include <string>

#include "card/TVarolanCard.h"
#include "common/Bytes.h"
#include "runtime/Clock.h"
#include "server/ServerState.h"

namespace varolan {

class TCardSession;

struct RenewalCardIdentity {
    Bytes cardSN;
    Bytes cardIssuerCode;
    Bytes cmcCode;
};

struct RenewalEnvironment {
    ServerState* server = nullptr;
    CardSharedState* shared = nullptr;
    std::function<RenewalCardIdentity()> identity;
    // The port the local HTTP server actually bound (reported with a new card session).
    std::function<int()> localPort;
    // MakeHardwareKey() of this computer and user.
    std::function<std::string()> hardwareKey;
    Clock* clock = nullptr;
};

// The card session for a renewal step: the current one while the server says it is valid,
// else a new one (which becomes the current session; the card's zone caches are reset). Null
// after one posted error: failurePrefix + " Failed to get card session." + failureSuffix, or
// failurePrefix + " New card session ID is empty." + failureSuffix.
std::shared_ptr<TCardSession> ObtainRenewalSession(TVarolanCard& card,
                                                   const RenewalEnvironment& env,
                                                   const std::string& failurePrefix,
                                                   const std::string& failureSuffix);

}  // namespace varolan
