/*
 * Turns a card's renewal settings into the next renewal time and tells the GUI through queued
 * timer, status and text records. scheduleAutoRenewal first clears the card's secret and next date
 * and stops the timer. It then gets a session and reads the settings, and either records a retry,
 * stops with a posted reason, or sets the secret and next date and arms the timer. Retry state is
 * one card pointer, its due time and the back-off; it is shared by all callers and guarded by
 * FLock, and RetryPending and RetryDue read it.
 */
#include "autorenew/AutoRenewScheduler.h"

#include "autorenew/RenewalSchedule.h"
#include "cardfs/FileTypes.h"
#include "cardfs/TAutoRenewal2File.h"
#include "cardfs/TFat.h"
#include "common/AsciiCase.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/TCardSession.h"

namespace varolan {

namespace {
void StopTimer() {
    PostRecord(TAutoRenewTimerInfo{false, 1000});
}
void ArmTimer() {
    PostRecord(TAutoRenewTimerInfo{true, 1000});
}
}  // namespace

bool IsMissingSecret(const Bytes& secretKey) {
    return secretKey.find_first_not_of('\0') == Bytes::npos;
}

bool AutoRenewScheduler::RetryPending(const TVarolanCard& card) const {
    std::lock_guard lock(FLock);
    return FRetryCard == &card;
}

bool AutoRenewScheduler::RetryDue(const TVarolanCard& card, TDateTime now) const {
    std::lock_guard lock(FLock);
    return FRetryCard == &card && now >= FRetryAt;
}

void AutoRenewScheduler::ScheduleRetry(const TVarolanCard& card, const std::string& reason) {
    int delay;
    {
        std::lock_guard lock(FLock);
        if (FRetryCard != &card)
            FBackoff.Reset();  // another card's failures say nothing about this one
        delay = FBackoff.NextDelayMs();
        FRetryCard = &card;
        // TDateTime counts days, so the delay in milliseconds is divided by the milliseconds in a
        // day: the first back-off of 300000 ms adds about 0.00347 days.
        FRetryAt = FEnv.clock->Now() + delay / 86'400'000.0;
    }
    // Posted after the lock is released, so no queue call runs while FLock is held.
    PostStatusLog("Didn't schedule auto renewal. " + reason + " " + TryAgainText(delay), true,
                  true);
    PostAutoRenewText("None");
    ArmTimer();
}

void AutoRenewScheduler::ClearRetry(const TVarolanCard& card) {
    std::lock_guard lock(FLock);
    if (FRetryCard == &card) {
        FRetryCard = nullptr;
        FRetryAt = 0;
        FBackoff.Reset();
    }
}

bool AutoRenewScheduler::SettingsFileExpected(TVarolanCard& card) {
    // Under the directory lock: the directory is not reloaded or rewritten while it is looked at.
    auto lock =
        LockOrAbandon(FEnv.shared->fatLock, GetGuiDispatcher(), &FEnv.shared->stopRequested);
    std::shared_ptr<TFat> fat = card.cardFat().get();
    // No loaded directory also counts as expected, so an unreadable directory leads to a retry
    // rather than being taken as no settings.
    return !fat || fat->getFatEntry(DT_RENEWAL2) != nullptr;
}

bool AutoRenewScheduler::scheduleAutoRenewal(TVarolanCard& card) {
    // Cleared before any step that can fail, so a failed or throwing scheduling leaves no secret,
    // date or armed timer from earlier settings.
    card.sharedSecret.set({});
    card.nextRenewalDate.set(0);
    StopTimer();

    std::shared_ptr<TCardSession> session =
        ObtainRenewalSession(card, FEnv, "Failed to schedule auto renew.", "");
    if (!session) {
        ScheduleRetry(card, "No card session.");
        return false;
    }

    std::unique_ptr<TAutoRenewal2File> settings = card.getAutoRenewalSettings(session->sessionID);
    if (!settings) {
        if (SettingsFileExpected(card)) {
            ScheduleRetry(card, "Failed to read auto renewal settings.");
            return false;
        }
        // A card without a settings file is a settled answer, not a failure, so any pending retry
        // for this card ends.
        ClearRetry(card);
        PostStatusLog("Didn't schedule auto renewal. No auto renewal settings to schedule.", true,
                      true);
        PostAutoRenewText("None");
        return true;
    }
    ClearRetry(card);
    const std::string ownKey = FEnv.owner->hardwareKey();
    // Compared without regard to case. Settings made for another computer or account leave the
    // card unscheduled but still count as success.
    if (LowerCaseAscii(settings->hardwareKey) != LowerCaseAscii(ownKey)) {
        PostStatusLog("No auto renewal settings for this machine.", true, true);
        PostAutoRenewText("None");
        return true;
    }
    PostStatusLog("Found auto renewal settings for this machine.", true, true);
    if (IsMissingSecret(settings->secretKey)) {
        PostErrorLog("Failed to schedule auto renewal. No shared key.");
        PostAutoRenewText("None");
        return false;
    }
    card.sharedSecret.set(settings->secretKey);

    const TDateTime now = FEnv.clock->Now();
    // Once renewedImmediately is set, later schedulings of this card skip this branch and take the
    // dated schedule.
    if (settings->renewImmediately && !card.renewedImmediately.load()) {
        card.nextRenewalDate.set(now);
        card.renewedImmediately.store(true);
        ArmTimer();
        PostStatusLog("Scheduled to auto renew: immediately", true, true);
        PostAutoRenewText("Now");
        return true;
    }

    // A specific date whose renewal transaction completed for this card is done: without this,
    // a passed date would be due again at once after every run.
    const TDateTime next = NextRenewalDate(*settings, now, card.renewedDate.get());
    // NextRenewalDate can throw RenewalDateError before this line. The card then keeps the secret
    // set above, with a zero next date and the timer stopped.
    card.nextRenewalDate.set(next);
    // Zero means that neither a specific date nor any weekday time applies.
    if (next > 0) {
        ArmTimer();
        const std::string text = RenewalDateText(next);
        PostStatusLog("Scheduled to auto renew: " + text, true, true);
        PostAutoRenewText(text);
    } else {
        PostStatusLog("No auto renewal scheduled.", true, true);
        PostAutoRenewText("None");
    }
    return true;
}

}  // namespace varolan
