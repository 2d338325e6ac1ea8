#pragma once
// scheduleAutoRenewal: reads the card's renewal settings, checks that they were made for this
// computer and user, and arms the renewal timer (through the message queue) for the next
// renewal time. Any thread: the GUI thread (renewal timer), a local server connection or the
// card transaction thread. The timer changes only by queued records, applied in order.
//
// A scheduling that fails on the way (no card session, the settings file unreadable) is not "no
// settings": it is tried again by the renewal timer after a back-off (RenewalBackoff), and says
// so in the status log.
#include <mutex>

#include "autorenew/AutoRenewalScheduling.h"
#include "autorenew/RenewalBackoff.h"
#include "autorenew/RenewalEnvironment.h"

namespace varolan {

class AutoRenewScheduler : public AutoRenewalScheduling {
  public:
    explicit AutoRenewScheduler(RenewalEnvironment env) : FEnv(std::move(env)) {}

    // False when no card session can be had, the settings cannot be read or carry no secret
    // key. Throws RenewalDateError for a specific date that does not exist.
    bool scheduleAutoRenewal(TVarolanCard& card) override;

    // Whether a failed scheduling of this card waits to be tried again, and whether its time
    // has come (now). Any thread.
    bool RetryPending(const TVarolanCard& card) const;
    bool RetryDue(const TVarolanCard& card, TDateTime now) const;

    const RenewalEnvironment& environment() const { return FEnv; }

  private:
    // Arms the timer for another try after a back-off and posts why.
    void ScheduleRetry(const TVarolanCard& card, const std::string& reason);
    void ClearRetry(const TVarolanCard& card);
    // What a null settings read meant: true when the card holds a settings file (or its
    // directory could not be read), so the read failed; false when there is none.
    bool SettingsFileExpected(TVarolanCard& card);

    RenewalEnvironment FEnv;
    mutable std::mutex FLock;
    const TVarolanCard* FRetryCard = nullptr;  // compared only, never dereferenced
    TDateTime FRetryAt = 0;
    RenewalBackoff FBackoff;
};

// A secret key the settings do not carry: none, or the all-zero key of an unenrolled file.
bool IsMissingSecret(const Bytes& secretKey);

}  // namespace varolan
