/*
 * Implements the card's serial-number format check and the two attempt-counter policies.
 * CheckInsertionCounter only reports whether one low-counter authentication may follow. The caller
 * stores that answer in an atomic flag, and CheckAuthCounter clears the flag when it uses it.
 */
#include "card/HealthChecks.h"

#include "runtime/Deployment.h"
#include "runtime/MessageQueue.h"

namespace varolan {

bool FormatMatchesCardSN(const std::string& sCardSN) {
    if (sCardSN.size() != 10)
        return false;
    unsigned long long number = 0;
    // Starts at index 1, so the first character is never tested. Nine digits are at most
    // 999,999,999, so the value cannot overflow.
    for (size_t i = 1; i < sCardSN.size(); ++i) {
        char c = sCardSN[i];
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    const int modulus = Deployment().snCheckModulus;
    // A modulus of zero or less is rejected before the division. For example, "A000000042" with a
    // modulus of 7 passes, since 42 % 7 == 0.
    if (modulus <= 0 || number % static_cast<unsigned long long>(modulus) != 0) {
        PostStatusLog("Invalid VarolanCard.", false, true);
        return false;
    }
    return true;
}

InsertionCounterVerdict CheckInsertionCounter(int counter) {
    InsertionCounterVerdict v;
    if (counter == -1) {
        v.passes = false;
        v.popup =
            "Failed to read card access attempt counter. Reinsert the VarolanCard to try again.";
    } else if (counter == -2) {
        v.popup =
            "Card access attempt counter invalid. If the VarolanCard fails to renew, it may need "
            "to "
            "be replaced.";
    } else if (counter == 0) {
        v.popup =
            "Card access attempt counter beyond limit. The inserted VarolanCard must be replaced.";
    } else if (counter >= 5) {
        // healthy
    } else if (counter == 3 || counter == 4) {
        v.allowLowCounterAuth = true;
    } else {
        // The remaining values (1, 2, and negatives other than -1 and -2) get only this pop-up,
        // and passes stays true.
        v.popup = "Card access attempt counter beyond safety limit. Please contact support.";
    }
    return v;
}

AuthCounterVerdict CheckAuthCounter(int counter, std::atomic<bool>& lowCounterAuthAllowed) {
    AuthCounterVerdict v;
    if (counter == -1) {
        v.runs = false;
        v.error = "Failed to read card access attempt counter.";
    } else if (counter == -2) {
        v.error = "Invalid card access attempt counter value.";  // and it runs
    } else if (counter == 0) {
        v.runs = false;
        v.error =
            "Card access attempt counter beyond limit.\r\nThe inserted VarolanCard must be "
            "replaced.";
        v.raiseOnServer = true;
    } else if (counter == 3 || counter == 4) {
        // exchange returns the old value and clears the flag in one step. If two threads call at
        // once, only one of them sees true and runs.
        if (!lowCounterAuthAllowed.exchange(false)) {
            v.runs = false;
            v.error = "Card access attempt counter beyond safety limit.";
            v.raiseOnServer = true;
        }
    } else if (counter >= 1 && counter <= 2) {
        v.runs = false;
        v.error = "Card access attempt counter beyond safety limit.";
        v.raiseOnServer = true;
    }
    return v;
}

}  // namespace varolan
