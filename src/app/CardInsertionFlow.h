#pragma once
// The card insertion flow: what the main window does when the reader holds a card the agent
// does not (an insertion) or no longer holds the agent's card (a removal). Insertion reads the
// card's identity, connects to the service, checks the access attempt counter, opens the card
// session, uploads the directory, marks a terminated card, authenticates with the external
// servers when asked and opens the web application. Removal undoes the external authentication
// and takes the inserted card away. GUI thread only.
//
// Card events are reconciled, not trusted one by one: on every card-events tick, and when a
// flow ends, the generation of the card the flow holds is compared with what the reader
// connector holds (generation, handle), so no sequence of pulls and pushes is lost between two
// looks. The card object is made for the generation the reader announced, not for whatever the
// connector holds when the flow gets to run.
//
// Re-entrancy: the flow takes seconds and waits in dialogs (the Failed Connection countdown)
// during which the GUI thread's timers run. A removal reconciled meanwhile runs at once, nested:
// it only frees objects, and the waiting flow then finds that its card is gone: its requests are
// abandoned (their dialog ends) and its step ends with "Card removed." An insertion reconciled
// while the flow (or a removal, or the status-log upload's connection) waits, or while the GUI
// thread is inside any other modal dialog or lock wait (GuiWaitScope), is deferred and runs once
// the GUI thread has returned from that wait; it is never lost. The flow runs from its own
// timer, not from the card-events timer, so the card-events timer is free to fire (a toolkit
// timer does not fire again while its own handler runs).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CardEventSink.h"
#include "app/PageContactWatch.h"
#include "browsers/BrowserDiscovery.h"
#include "browsers/BrowserProfileFolders.h"
#include "runtime/Clock.h"
#include "runtime/MessageQueue.h"

namespace varolan {

class PlatformServices;
class TPCSCConnector;
class InsertedCard;

// What the flow needs from the assembly around it (the agent; tests use a double).
class CardInsertionFlowEnvironment {
  public:
    virtual ~CardInsertionFlowEnvironment() = default;
    // The reader connector that holds the inserted card (null when there is none).
    virtual std::shared_ptr<TPCSCConnector> Connector() = 0;
    // LoadSettings, after a removal.
    virtual void LoadSettings() = 0;
    // A single-use address of the local server that leads to the web application's address
    // (which holds the SID, so it never goes on a command line); empty when the local server
    // is not listening: the browser then gets the address itself.
    virtual std::string LaunchAddress(const std::string& url) = 0;
};

// Where the browser extension check looks (the standard places unless a test says).
struct BrowserPlaces {
    std::vector<BrowserLocation> browserLocations = StandardBrowserLocations();
    BrowserProfileFolders profileFolders = StandardProfileFolders();
};

class CardInsertionFlow : public CardEventSink {
  public:
    // environment outlives the flow.
    CardInsertionFlow(Clock& clock, PlatformServices& platform,
                      CardInsertionFlowEnvironment& environment, BrowserPlaces places = {});
    ~CardInsertionFlow() override;
    CardInsertionFlow(const CardInsertionFlow&) = delete;
    CardInsertionFlow& operator=(const CardInsertionFlow&) = delete;

    // A card the flow holds that the reader no longer holds is removed at once; a card the
    // reader holds that the flow does not is inserted (from the flow's timer).
    void ReconcileWithReader(const HeldCardState& reader) override;
    // Console disconnect: the inserted card is dropped without the removal's reports; a card
    // still in the reader is inserted again when the reader is watched again.
    void DropCard();

    // The server connection of the flow, also used by the status-log upload (no card of its
    // own: the card status of the current card, if any, is set).
    bool Connect();

    // Whether the GUI thread is inside an insertion, a removal or a connection now.
    bool Busy() const { return FDepth > 0; }
    // Whether an insertion waits to run.
    bool InsertionPending() const { return FInsertionPending; }
    // Shut-down: no insertion starts any more.
    void Stop();

    // A request with the session's SID reached the local server (the bridge's report, handed
    // to the GUI thread): the wait for the web application's page ends.
    void PageContacted(const std::string& sid) { FPageWatch.Contacted(sid); }

  private:
    using CardPtr = std::shared_ptr<InsertedCard>;

    // Keeps Busy() true for the length of a flow, a removal or a connection; when the
    // outermost one ends, a deferred insertion is started.
    class BusyScope {
      public:
        explicit BusyScope(CardInsertionFlow& flow);
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

      private:
        CardInsertionFlow& FFlow;
    };

    void tmrInsertionTimer();
    void Insertion(CardGeneration generation);
    void Removal();
    // Compares the flow's card with the connector's now (at the end of a flow).
    void ReconcileNow();
    // Steps 2 and 3 of the insertion: the previous card goes, the new card object is made for
    // generation and published.
    CardPtr ResetAndCreateCard(CardGeneration generation);
    // The external servers the leaving card authenticated with hear "2" (once: the card has
    // been taken away whole, so a nested removal finds nothing to report).
    static void UnauthenticateLeavingCard(const CardPtr& leaving);

    // The four steps (CardFlowSteps.cpp). card: the card object this flow created.
    bool ReadCard(const CardPtr& card);
    bool Connect(const CardPtr& card);
    bool CheckCardConfig(const CardPtr& card);
    bool Launch(const CardPtr& card);

    // The card is still the inserted card and its handle is still held (no removal ran or
    // waits since the flow made it).
    static bool Present(const CardPtr& card);
    // Before a card failure is reported: Present, and a card that left commands unanswered is
    // asked for whether it is still in the reader (a pull is seen a little late).
    static bool StillThere(const CardPtr& card);
    // A step's card has gone: thrown by the checks below and by FailStep, caught once by the
    // flow, which says "Card removed." once and nothing else.
    struct CardGone {};
    static void RequirePresent(const CardPtr& card);
    static void RequireStillThere(const CardPtr& card);
    // Short status "Error", only while the card of this flow is still in the reader.
    static void ShortStatusError(const CardPtr& card);
    // A step failed: when its card has gone, CardGone; otherwise the step's error, then the
    // short status "Error". False.
    static bool FailStep(const CardPtr& card, ErrorRoute route, const std::string& text);
    // "Card removed." (once per card) and false.
    static bool CardRemoved(const CardPtr& card);

    Clock& FClock;
    PlatformServices& FPlatform;
    CardInsertionFlowEnvironment& FEnvironment;
    BrowserPlaces FPlaces;
    std::unique_ptr<Timer> FInsertionTimer;
    // The wait for the launched page's first request (the session of the last launch).
    PageContactWatch FPageWatch;
    int FDepth = 0;
    // The generation of the card the flow holds (inserted, or waiting to be), none when none.
    std::optional<CardGeneration> FHeld;
    bool FInsertionPending = false;
    bool FRemoving = false;
    bool FStopped = false;
    // Work deferred past a GUI wait checks that the flow still exists.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace varolan
