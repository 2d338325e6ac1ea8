#pragma once
// The card's health checks: the serial-number format and the attempt-counter policy that the
// insertion check and zone authentication share.
#include <atomic>
#include <string>

namespace varolan {

// Exactly 10 characters, characters 2-10 decimal digits forming a multiple of the deployment's
// check modulus (the first character is not examined). A wrong remainder posts the status
// "Invalid VarolanCard." (logged only).
bool FormatMatchesCardSN(const std::string& sCardSN);

// The insertion check of the attempt counter (8 healthy .. 0 none left, -1 unreadable,
// -2 invalid): whether insertion goes on, the pop-up to post (empty: none) and whether one
// low-counter authentication is allowed.
struct InsertionCounterVerdict {
    bool passes = true;
    std::string popup;
    bool allowLowCounterAuth = false;
};
InsertionCounterVerdict CheckInsertionCounter(int counter);

// The zone-authentication check: whether it runs; the error to post (empty: none), and whether
// that error is a refusal raised to the server (which also sets the short status "Error" and the
// card status). A counter of 3 or 4 runs once while lowCounterAuthAllowed is set and clears it.
struct AuthCounterVerdict {
    bool runs = true;
    std::string error;
    bool raiseOnServer = false;
};
AuthCounterVerdict CheckAuthCounter(int counter, std::atomic<bool>& lowCounterAuthAllowed);

}  // namespace varolan
