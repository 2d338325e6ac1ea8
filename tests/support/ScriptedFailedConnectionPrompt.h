#pragma once
// The Failed Connection dialog for tests: answers from a script (when the script is used up,
// the countdown "runs out"), records every showing and the thread it was shown on, and can run
// work "while the dialog is open" (what the GUI thread's timers would do meanwhile).
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/FailedConnectionPrompt.h"

namespace varolan {
class GuiDispatcher;
}

namespace varolan::test {

enum class TryAgainAnswer { TryAgain, TimerRunsOut, Cancel };

class ScriptedFailedConnectionPrompt : public FailedConnectionPrompt {
  public:
    // gui: to record whether each showing happened on the GUI thread (may be null).
    explicit ScriptedFailedConnectionPrompt(GuiDispatcher* gui = nullptr);
    void Script(std::vector<TryAgainAnswer> answers);
    // Runs inside the next showings, before the answer.
    void WhileOpen(std::function<void()> work);

    TryAgainResult ShowFailedConnection(const std::string& errorMessage,
                                        const std::function<bool()>& stillWanted) override;

    struct Showing {
        std::string message;
        bool onGuiThread = false;
    };
    std::vector<Showing> Showings() const;

  private:
    GuiDispatcher* FGui;
    mutable std::mutex FLock;
    std::deque<TryAgainAnswer> FScript;
    std::function<void()> FWhileOpen;
    std::vector<Showing> FShowings;
};

}  // namespace varolan::test
