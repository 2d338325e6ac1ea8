#pragma once
// scheduleAutoRenewal as its callers see it: the card transaction thread after a transaction that
// may have changed the renewal settings, the renewal timer after a run, and the page's
// "AutoRenewBit". One scheduler (AutoRenewScheduler) answers all three.
namespace varolan {

class TVarolanCard;

class AutoRenewalScheduling {
  public:
    virtual ~AutoRenewalScheduling() = default;
    // False when the renewal could not be scheduled (the scheduler has posted why).
    virtual bool scheduleAutoRenewal(TVarolanCard& card) = 0;
};

}  // namespace varolan
