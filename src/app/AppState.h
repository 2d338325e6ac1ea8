#pragma once
// The process-wide state: the module-level variables of the main window's module. Values two
// threads touch are atomic or Guarded; per-card objects are shared_ptrs so that a worker holding
// a copy for the length of a step never sees the object freed under it by a removal.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "card/TAccessMode.h"
#include "common/Bytes.h"
#include "common/DateTime.h"
#include "common/Guarded.h"
#include "runtime/RuntimeState.h"

namespace varolan {

class TVarolanCard;
class TCardSession;
class TCardInfo;
class TAuthInfo;
class TFat;
class TCardTransactionThread;
class TWebClient;

struct AppState : RuntimeState {
    AppState();

    // Locks, created with the state. The critical sections of the card, directory, HTTP and
    // transaction code are re-entrant.
    std::shared_mutex cardStatusLock;
    std::recursive_mutex zoneLock;
    std::recursive_mutex fatLock;
    std::recursive_mutex httpLock;
    std::recursive_mutex transactionLock;

    // Settings values (LoadSettings).
    std::atomic<bool> addTrusted{true};
    Guarded<std::string> serverURL;
    Guarded<std::string> activeServerURL;
    Guarded<std::vector<std::string>> failOverServers;
    Guarded<std::string> manualBrowserOverride;
    Guarded<std::string> manualBrowserOverrideName;
    Guarded<std::string> selectedReader;
    Guarded<std::string> connectedReader;
    std::atomic<int> serverPort{8080};
    Guarded<TDateTime> lastUpdateCheck;

    // Identity of the inserted card.
    Guarded<Bytes> cardSN;
    Guarded<Bytes> cardIssuerCode;
    Guarded<Bytes> cmcCode;
    Guarded<std::string> lastRaisedError;

    // Per-card objects: freed (set to null) on removal, console disconnect and next insertion.
    Guarded<std::shared_ptr<TVarolanCard>> currentCard;
    Guarded<std::shared_ptr<TCardSession>> cardSession;
    Guarded<std::shared_ptr<TCardInfo>> cardInfo;
    Guarded<std::shared_ptr<TAuthInfo>> authInfo;
    Guarded<std::shared_ptr<TFat>> cardFat;
    Guarded<std::shared_ptr<TCardTransactionThread>> cardTransactionThread;

    // The one server client.
    Guarded<std::shared_ptr<TWebClient>> webClient;

    // Reader event hand-off.
    std::atomic<int> pendingCardEvent{-1};
    std::atomic<int> cardConnectionState{0};

    std::atomic<bool> cardInserted{false};
    std::atomic<bool> exitConfirmed{false};
    std::atomic<bool> subsystemErrorShown{false};
    std::atomic<bool> readerMissingShown{false};
    std::atomic<bool> readerOpenErrorShown{false};

    // Card caches.
    std::atomic<int> selectedUserZone{-1};
    std::atomic<int> authenticatedZone{-1};
    std::atomic<int> cardPageSize{-1};
    std::atomic<TAccessMode> authenticatedMode{TAccessMode::amNull};
    std::atomic<bool> lowCounterAuthAllowed{false};

    // Served by the local HTTP server.
    Bytes transparentGif;
};

// The process-wide instance.
AppState& App();

// Tests install a fresh state (no other thread may run meanwhile); null restores the default.
void InstallAppState(AppState* state);

}  // namespace varolan
