#pragma once
// The process-wide state of the top: the pieces of the layers below (each layer is handed its
// own piece by its owner) and the top's own values. Values two threads touch are atomic or
// Guarded; per-card objects are shared_ptrs so that a worker holding a copy for the length of a
// step never sees the object freed under it by a removal. A card's caches and its directory
// live with its card object and go with it.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "card/TVarolanCard.h"
#include "common/Bytes.h"
#include "common/DateTime.h"
#include "common/Guarded.h"
#include "reader/ReaderState.h"
#include "runtime/RuntimeState.h"
#include "server/ServerState.h"
#include "transactions/PerCardState.h"

namespace varolan {

class TVarolanCard;
class TPCSCConnector;
class TCardSession;
class TCardInfo;
class TAuthInfo;
class TFat;
class TWebClient;

struct AppState : RuntimeState, ReaderState, ServerState, CardSharedState, PerCardState {
    AppState();

    // Settings values (LoadSettings).
    std::atomic<bool> addTrusted{true};
    Guarded<std::string> manualBrowserOverride;
    Guarded<std::string> manualBrowserOverrideName;
    std::atomic<int> serverPort{8080};
    Guarded<TDateTime> lastUpdateCheck;

    std::atomic<bool> exitConfirmed{false};

    // Served by the local HTTP server.
    Bytes transparentGif;
};

// The process-wide instance.
AppState& App();

// A card object for the card in the connector's reader, wired to the process state: it counts
// as removed once currentCard no longer holds it.
std::shared_ptr<TVarolanCard> NewCardObject(TPCSCConnector& connector);

// Tests install a fresh state (no other thread may run meanwhile); null restores the default.
void InstallAppState(AppState* state);

}  // namespace varolan
