#pragma once
// What the top hands the local web bridge: the per-card objects and values of the state
// object, and the actions that live in the top or beside the bridge.
//
// Not wired yet (their subsystems are not part of this build; the bridge answers 403 to the
// actions that need them, and CardReadyBit answers yes because no transaction can run):
//   cardReady, startTransaction  the transaction slot under transactionLock
//   scheduleAutoRenewal          scheduleAutoRenewal of the card (autorenew)
//   sendARKey                    MakeHardwareKey, MakeRandomKey and sendARKey (autorenew)
#include <functional>

#include "app/AppState.h"
#include "bridge/BridgeTop.h"

namespace varolan {

class UpdateController;

BridgeCardState BridgeCardStateOf(AppState& app);
// shutDown: hands DoExit to the GUI thread and returns at once.
BridgeActions BridgeActionsOf(UpdateController& update, std::function<void()> shutDown);
BridgeSettings BridgeSettingsOf(AppState& app);

}  // namespace varolan
