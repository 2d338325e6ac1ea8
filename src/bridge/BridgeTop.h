#pragma once
// What the local web bridge needs from the layers above and beside it, handed in by its owner
// (the top): the per-card objects and values it reads and the actions the web page can ask
// for. The bridge never reaches the top's state: it sees them only through this interface.
// The agent implements it in app (BridgeWiring); the bridge's tests use doubles of it.
//
// Threads: every method is called on a connection thread of the server, concurrently with the
// GUI thread and with other connections, so each must be safe to call from any thread.
#include <memory>
#include <string>
#include <vector>

namespace varolan {

class InsertedCard;
class TVarolanCard;
class TWebClient;

class BridgeTop {
  public:
    virtual ~BridgeTop() = default;

    // The card view. The inserted card is one object that an action takes once and holds for
    // its whole length, so a card removal on the GUI thread never frees it under a running
    // action (the action then fails on the card), and an action never mixes the parts of two
    // cards.

    // The inserted card (its card object, session and card information), null when none.
    virtual std::shared_ptr<InsertedCard> insertedCard() = 0;
    // The one server client (uploadFAT of "UploadFatBit"), null when none.
    virtual std::shared_ptr<TWebClient> webClient() = 0;
    // lastRaisedError read and cleared in one step (no setter may interleave): the old value.
    virtual std::string takeLastRaisedError() = 0;
    // activeServerURL (page and status placeholders).
    virtual std::string activeServerURL() = 0;
    // The service addresses whose origins may drive the bridge (serverURL, activeServerURL,
    // the fail-over servers, the trusted sites); read per request, so live edits count.
    virtual std::vector<std::string> serviceAddresses() = 0;

    // The actions of the web page.

    // "CardReadyBit", under transactionLock: frees a finished transaction thread; true when
    // the slot is now empty (no transaction runs), false while one still runs.
    virtual bool cardReady() = 0;
    // "CardTransactionBit": the start rule of the transaction slot (a finished thread is freed,
    // a new thread started when the slot is empty, nothing while one runs); returns at once.
    virtual void startTransaction(const std::string& transactionID, bool sendFAT,
                                  const std::string& sessionID) = 0;
    // "AutoRenewBit": scheduleAutoRenewal of the card; true when scheduled.
    virtual bool scheduleAutoRenewal(const std::shared_ptr<TVarolanCard>& card) = 0;
    // "SendARKeyBit": makes the hardware key and a fresh secret key and calls sendARKey with
    // the session ID; true when the server accepted them. The secret key is not kept.
    virtual bool sendARKey(const std::string& sessionID) = 0;
    // "SendLogsBit": sends a consistent copy of the status log; true when the server took it.
    virtual bool sendStatusLog() = 0;
    // "CheckForUpdateBit": starts one silent update check and returns at once.
    virtual void checkForUpdate() = 0;
    // Whether a check the bridge started still runs (one at a time from the web page).
    virtual bool updateCheckRunning() = 0;
    // "ShutDown": asks the GUI thread to end the agent through the normal shut-down order;
    // returns at once (the reply is sent before the server stops).
    virtual void shutDown() = 0;
};

struct BridgeSettings {
    // The service's image base address ("%IMAGES_URL%").
    std::string imagesURL;
};

}  // namespace varolan
