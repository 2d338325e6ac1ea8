/*
 * Supplies AgentRenewalOwner's inserted card and local port from AppState, and its hardware key
 * from MakeHardwareKey.
 */
#include "app/RenewalWiring.h"

#include "app/AppState.h"
#include "autorenew/RenewalKeys.h"

namespace varolan {

std::shared_ptr<InsertedCard> AgentRenewalOwner::insertedCard() {
    return App().insertedCard.get();
}

int AgentRenewalOwner::localPort() {
    return App().localServerPort();
}

std::string AgentRenewalOwner::hardwareKey() {
    return MakeHardwareKey();
}

}  // namespace varolan
