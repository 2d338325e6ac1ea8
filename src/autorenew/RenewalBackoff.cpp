/*
 * Back-off arithmetic and its status text for failed renewal steps.
 */
#include "autorenew/RenewalBackoff.h"

#include <algorithm>

namespace varolan {

int RenewalBackoff::NextDelayMs() {
    const int delay = FNextMs;
    // Returns the current wait and doubles the next one up to the cap: 40 minutes doubles to 80,
    // which is held at 60.
    FNextMs = std::min(FNextMs * 2, kLongestMs);
    return delay;
}

std::string TryAgainText(int delayMs) {
    // Integer division rounds down to whole minutes.
    const int minutes = delayMs / 60000;
    return "Will try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}

}  // namespace varolan
