#pragma once
// What unattended renewal needs from its owner: the card's shared state (the web client), the
// inserted card (its identity and session), the port the local server bound, this computer's
// hardware key and the clock. The owner builds it once; the owner's answers are read at each
// use, so they always give the current values.
#include <memory>
#include <string>

#include "card/TVarolanCard.h"
#include "common/Bytes.h"
#include "runtime/Clock.h"

namespace varolan {

class TCardSession;
class InsertedCard;

// The values renewal reads from its owner at each use. Any thread: the GUI thread (renewal
// timer), a local server connection or the card transaction thread.
class RenewalOwner {
  public:
    virtual ~RenewalOwner() = default;
    // The inserted card (null when none).
    virtual std::shared_ptr<InsertedCard> insertedCard() = 0;
    // The port the local HTTP server actually bound (reported with a new card session).
    virtual int localPort() = 0;
    // MakeHardwareKey() of this computer and user.
    virtual std::string hardwareKey() = 0;
};

// Each part outlives every user of the environment.
struct RenewalEnvironment {
    CardSharedState* shared = nullptr;
    RenewalOwner* owner = nullptr;
    Clock* clock = nullptr;
};

// The card session for a renewal step on card: the inserted card's session while the server
// says it is valid, else a new one for its identity (which becomes the inserted card's session;
// the card's zone caches are reset). Null after one posted error: failurePrefix + " Failed to
// get card session." + failureSuffix, or failurePrefix + " New card session ID is empty." +
// failureSuffix. A card that is no longer the inserted card gets no session.
std::shared_ptr<TCardSession> ObtainRenewalSession(TVarolanCard& card,
                                                   const RenewalEnvironment& env,
                                                   const std::string& failurePrefix,
                                                   const std::string& failureSuffix);

}  // namespace varolan
