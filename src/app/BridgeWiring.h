#pragma once
// What the top hands the local web bridge, built in one place: the per-card objects and values
// of the state object, and the actions that live in the top or beside the bridge (the
// transaction slot, renewal scheduling and enrolment, the status-log upload, the update check,
// shut-down).
#include <functional>

#include "app/AppState.h"
#include "autorenew/AutoRenewalScheduling.h"
#include "bridge/BridgeTop.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan {

class UpdateController;

BridgeCardState BridgeCardStateOf(AppState& app);
// transactions: where a transaction from the page runs; scheduling: "AutoRenewBit"; shutDown:
// hands DoExit to the GUI thread and returns at once. All outlive the bridge.
BridgeActions BridgeActionsOf(AppState& app, UpdateController& update,
                              AutoRenewalScheduling& scheduling,
                              const TransactionEnvironment& transactions,
                              std::function<void()> shutDown);
BridgeSettings BridgeSettingsOf(AppState& app);

}  // namespace varolan
