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

#include "card/InsertedCard.h"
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

    // The one reset of the per-card state (removal, the next insertion, console disconnect,
    // shut-down): the inserted card is taken away in one exchange, with what belongs to it (the
    // inserted flag, the last error raised for its session, its session's connection reuse).
    // Returns the card taken, null when there was none.
    std::shared_ptr<InsertedCard> TakeInsertedCard();
    // The insertion flow's new card: the previous one is taken away first (and returned).
    std::shared_ptr<InsertedCard> PublishInsertedCard(std::shared_ptr<InsertedCard> card);

    // Settings values (LoadSettings).
    std::atomic<bool> addTrusted{true};
    Guarded<std::string> manualBrowserOverride;
    Guarded<std::string> manualBrowserOverrideName;
    // First port the local HTTP server tries ("ServerPort"; LoadSettings resets it).
    std::atomic<int> serverPort{8080};
    // The port the local HTTP server bound at start-up (0 before): the one a card session
    // reports. Settings never touch it.
    std::atomic<int> boundServerPort{0};
    // The port card sessions report: the one the local server bound, the configured one until
    // it has bound.
    int localServerPort() const {
        const int bound = boundServerPort.load();
        return bound > 0 ? bound : serverPort.load();
    }
    Guarded<TDateTime> lastUpdateCheck;

    std::atomic<bool> exitConfirmed{false};

    // Served by the local HTTP server.
    Bytes transparentGif;
};

// The process-wide instance.
AppState& App();

// A card object for the card handle of `generation` of the connector, wired to the process
// state: it counts as removed once it is no longer the inserted card.
std::shared_ptr<TVarolanCard> NewCardObject(std::shared_ptr<TPCSCConnector> connector,
                                            CardGeneration generation);

// Tests install a fresh state (no other thread may run meanwhile); null restores the default.
void InstallAppState(AppState* state);

}  // namespace varolan
