/*
 * A scripted Failed Connection dialog. Each showing records its message and thread and takes the
 * next scripted answer under the lock. It then runs the while-open work and checks stillWanted
 * without the lock.
 */
#include "support/ScriptedFailedConnectionPrompt.h"

#include "runtime/GuiDispatcher.h"

namespace varolan::test {

ScriptedFailedConnectionPrompt::ScriptedFailedConnectionPrompt(GuiDispatcher* gui) : FGui(gui) {}

void ScriptedFailedConnectionPrompt::Script(std::vector<TryAgainAnswer> answers) {
    std::lock_guard<std::mutex> lock(FLock);
    // Replaces any answers left over from an earlier script.
    FScript.assign(answers.begin(), answers.end());
}

void ScriptedFailedConnectionPrompt::WhileOpen(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(FLock);
    FWhileOpen = std::move(work);
}

TryAgainResult ScriptedFailedConnectionPrompt::ShowFailedConnection(
    const std::string& errorMessage, const std::function<bool()>& stillWanted) {
    TryAgainAnswer answer = TryAgainAnswer::TimerRunsOut;
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // With a null dispatcher, every showing is recorded as off the GUI thread.
        FShowings.push_back({errorMessage, FGui && FGui->IsGuiThread()});
        if (!FScript.empty()) {
            answer = FScript.front();
            FScript.pop_front();
        }
        // Copied so the work runs outside the lock and may itself call Script or WhileOpen.
        work = FWhileOpen;
    }
    if (work)
        work();
    TryAgainResult result;
    // What the dialog does when the request is no longer wanted while it is open.
    if (stillWanted && !stillWanted()) {
        result.bClickedCancel = true;
        return result;
    }
    result.bClickedTryAgain = answer == TryAgainAnswer::TryAgain;
    result.bTimerRanOut = answer == TryAgainAnswer::TimerRunsOut;
    result.bClickedCancel = answer == TryAgainAnswer::Cancel;
    return result;
}

std::vector<ScriptedFailedConnectionPrompt::Showing> ScriptedFailedConnectionPrompt::Showings()
    const {
    std::lock_guard<std::mutex> lock(FLock);
    return FShowings;
}

}  // namespace varolan::test
