#pragma once
// What the local web bridge needs from the layers above and beside it, handed in by its owner
// (the top). The bridge never reaches the top's state: it sees the per-card objects and the
// actions only through these functions. The agent provides every one (app/BridgeWiring); the
// bridge still treats an empty one as "no" (403; "no card", "no session" for the card views) so
// that its own tests can leave out what a case does not use.
//
// Threads: every function is called on a connection thread of the server, concurrently with
// the GUI thread and with other connections, so each must be safe to call from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varolan {

class InsertedCard;
class TVarolanCard;
class TWebClient;

// The inserted card and the values the bridge reads. The card is one object that an action
// takes once and holds for its whole length, so a card removal on the GUI thread never frees
// it under a running action (the action then fails on the card), and an action never mixes the
// parts of two cards.
struct BridgeCardState {
    // The inserted card (its card object, session and card information), null when none.
    std::function<std::shared_ptr<InsertedCard>()> insertedCard;
    // The one server client (uploadFAT of "UploadFatBit").
    std::function<std::shared_ptr<TWebClient>()> webClient;
    // lastRaisedError read and cleared in one step (no setter may interleave): the old value.
    std::function<std::string()> takeLastRaisedError;
    // activeServerURL (page and status placeholders).
    std::function<std::string()> activeServerURL;
};

// The actions the web page can ask for that live above or beside the bridge.
struct BridgeActions {
    // "CardReadyBit", under transactionLock: frees a finished transaction thread; true when
    // the slot is now empty (no transaction runs), false while one still runs.
    std::function<bool()> cardReady;
    // "CardTransactionBit": the start rule of the transaction slot (a finished thread is freed,
    // a new thread started when the slot is empty, nothing while one runs); returns at once.
    std::function<void(const std::string& transactionID, bool sendFAT,
                       const std::string& sessionID)>
        startTransaction;
    // "AutoRenewBit": scheduleAutoRenewal of the card; true when scheduled.
    std::function<bool(const std::shared_ptr<TVarolanCard>& card)> scheduleAutoRenewal;
    // "SendARKeyBit": makes the hardware key and a fresh secret key and calls sendARKey with
    // the session ID; true when the server accepted them. The secret key is not kept.
    std::function<bool(const std::string& sessionID)> sendARKey;
    // "SendLogsBit": sends a consistent copy of the status log; true when the server took it.
    std::function<bool()> sendStatusLog;
    // "CheckForUpdateBit": starts one silent update check and returns at once.
    std::function<void()> checkForUpdate;
    // Whether a check the bridge started still runs (one at a time from the web page).
    std::function<bool()> updateCheckRunning;
    // "ShutDown": asks the GUI thread to end the agent through the normal shut-down order;
    // returns at once (the reply is sent before the server stops).
    std::function<void()> shutDown;
};

struct BridgeSettings {
    // The service's image base address ("%IMAGES_URL%").
    std::string imagesURL;
    // The service addresses whose origins may drive the bridge (serverURL, activeServerURL,
    // the fail-over servers, the trusted sites); read per request, so live edits count.
    std::function<std::vector<std::string>()> serviceAddresses;
};

}  // namespace varolan
