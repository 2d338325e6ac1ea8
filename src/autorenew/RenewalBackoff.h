#pragma once
// The wait before another try after a failed renewal run or a failed scheduling: 5 minutes,
// doubling with each failure in a row, at most an hour. Never every second: each try costs the
// service a session check and, for a run, a renewal transaction.
#include <string>

namespace varolan {

class RenewalBackoff {
  public:
    static constexpr int kFirstMs = 5 * 60 * 1000;
    static constexpr int kLongestMs = 60 * 60 * 1000;

    // The wait after one more failure (5, 10, 20, 40, 60, 60 ... minutes).
    int NextDelayMs();
    // After a success: the next failure waits kFirstMs again.
    void Reset() { FNextMs = kFirstMs; }

  private:
    int FNextMs = kFirstMs;
};

// "Will try again in 5 minutes." (whole minutes).
std::string TryAgainText(int delayMs);

}  // namespace varolan
