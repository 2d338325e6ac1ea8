#pragma once
// What the agent does when the computer wakes from sleep. The toolkit's timers stood still
// while it slept; the card in the reader may have been swapped without the reader seeing it,
// and the service may have ended the card's session. So, once the reader and the network have
// had a moment to come back: the reader is looked at again; the card the agent holds is asked
// for its serial number (another card, or none, is a removal, and whatever is in gets an
// insertion of its own through the usual reconciliation); for the same card the service is
// asked whether its session still lives, and a session it ended is replaced by handling the
// card as inserted anew. The renewal timer waits meanwhile, so that nothing is renewed on a
// card not yet confirmed, and then looks at the wall clock: a renewal time that passed while
// the computer slept runs at once, and once (its run schedules the next time from now).
// GUI thread only.
#include <functional>
#include <memory>

#include "app/CardEventSink.h"
#include "runtime/Clock.h"
#include "runtime/GuiDispatcher.h"

namespace varolan {

class TPCSCConnector;

class ResumeCheck {
  public:
    // How long after the wake-up the card is looked at: the smart-card service and a USB
    // reader need a moment to see the reader's state again, the network to come back.
    static constexpr int kSettleMs = 2000;

    using ConnectorSource = std::function<std::shared_ptr<TPCSCConnector>()>;

    // renewalTimer: the controller's tmrAutoRenewal; cardEvents: the insertion flow;
    // connector: the reader connector of the moment (null when there is none). All outlive
    // this object.
    ResumeCheck(Clock& clock, Timer& renewalTimer, CardEventSink& cardEvents,
                ConnectorSource connector);
    ~ResumeCheck();
    ResumeCheck(const ResumeCheck&) = delete;
    ResumeCheck& operator=(const ResumeCheck&) = delete;

    // The computer woke: renewal is held and the check armed (a second wake-up before the
    // check has run moves the check on; the renewal stays held once).
    void Resumed();
    // Shut-down: nothing runs any more (a held renewal stays off).
    void Stop();

    // A check waits to run.
    bool Pending() const { return FPending; }

  private:
    void tmrResumeTimer();
    void Run();
    void CheckCard();
    void ReleaseRenewal();

    Clock& FClock;
    Timer& FRenewalTimer;
    CardEventSink& FCardEvents;
    ConnectorSource FConnector;
    std::unique_ptr<Timer> FTimer;
    bool FPending = false;
    bool FRenewalHeld = false;
    DeferredOnce FDeferred{[this] { tmrResumeTimer(); }};
    bool FStopped = false;
};

}  // namespace varolan
