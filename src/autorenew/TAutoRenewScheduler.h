#pragma once
// scheduleAutoRenewal: reads the card's renewal settings, checks that they were made for this
// computer and user, and arms the renewal timer (through the message queue) for the next
// renewal time. Any thread: the GUI thread (renewal timer), a local server connection or the
// card transaction thread. The timer changes only by queued records, applied in order.
#include "autorenew/AutoRenewalScheduling.h"
#include "autorenew/RenewalEnvironment.h"

namespace varolan {

class TAutoRenewScheduler : public AutoRenewalScheduling {
  public:
    explicit TAutoRenewScheduler(RenewalEnvironment env) : FEnv(std::move(env)) {}

    // False only when no card session can be had or the settings carry no secret key. Throws
    // RenewalDateError for a specific date that does not exist.
    bool scheduleAutoRenewal(TVarolanCard& card) override;

    const RenewalEnvironment& environment() const { return FEnv; }

  private:
    RenewalEnvironment FEnv;
};

// A secret key the settings do not carry: none, or the all-zero key of an unenrolled file.
bool IsMissingSecret(const Bytes& secretKey);

}  // namespace varolan
