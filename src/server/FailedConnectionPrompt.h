#pragma once
// The Failed Connection dialog as the transport sees it. GUI thread only; the transport hands a
// worker's request to the GUI thread itself.
#include <functional>
#include <string>

namespace varolan {

// The dialog's flags after it closed.
struct TryAgainResult {
    bool bClickedTryAgain = false;
    bool bClickedCancel = false;
    bool bTimerRanOut = false;
    // "Try Again" or the end of the countdown retry; neither means Cancel.
    bool Retry() const { return bClickedTryAgain || bTimerRanOut; }
};

class FailedConnectionPrompt {
  public:
    virtual ~FailedConnectionPrompt() = default;
    // Brings the main window to the front, shows the dialog with the failure's message text
    // (countdown from 5) and returns when it closes. stillWanted (none: always) is asked while
    // the dialog waits: once false, the dialog closes at once as if cancelled (the agent is
    // closing, or the card the request was for has gone).
    virtual TryAgainResult ShowFailedConnection(const std::string& errorMessage,
                                                const std::function<bool()>& stillWanted) = 0;
};

}  // namespace varolan
