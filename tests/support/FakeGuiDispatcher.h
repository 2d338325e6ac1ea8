#pragma once
// The GUI-thread hand-off for tests: the thread that creates it is the "GUI thread"; work posted
// from any thread runs when that thread processes events (ProcessEventsFor, or RunPending).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/GuiDispatcher.h"

namespace varolan::test {

class FakeGuiDispatcher : public GuiDispatcher {
  public:
    FakeGuiDispatcher();
    bool IsGuiThread() const override;
    void Post(std::function<void()> f) override;
    void ProcessEventsFor(int maxWaitMs) override;
    // Runs what is queued now (GUI thread).
    void RunPending();
    // Work posted so far and not yet run.
    size_t PendingCount() const;
    // Blocks (any thread) until some work is queued or ms passed; true when some is.
    bool WaitForPending(int ms) const;

  private:
    std::thread::id FGuiThread;
    mutable std::mutex FLock;
    mutable std::condition_variable FPosted;
    std::deque<std::function<void()>> FWork;
};

}  // namespace varolan::test
