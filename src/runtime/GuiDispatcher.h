#pragma once
// The hand-off to the GUI thread. Workers never touch a window: what must run on the GUI thread
// (the Failed Connection dialog for a request made on a worker) is posted here, and the GUI
// thread never blocks on a lock that such a worker may hold while it waits: it keeps processing
// events instead (LockProcessingEvents). Qt implements the dispatcher (QtGuiDispatcher); tests
// use a fake that runs posted work when the test's "GUI thread" processes events.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "runtime/ProcessLock.h"

namespace varolan {

class GuiDispatcher {
  public:
    virtual ~GuiDispatcher() = default;
    // True on the GUI thread.
    virtual bool IsGuiThread() const = 0;
    // Queues f to run on the GUI thread's event loop; returns at once. Any thread.
    virtual void Post(std::function<void()> f) = 0;
    // GUI thread only: handles pending events (posted work, timers) for about maxWaitMs.
    virtual void ProcessEventsFor(int maxWaitMs) = 0;
};

// The process-wide dispatcher (set once at start-up; null before, e.g. in unit tests).
void SetGuiDispatcher(GuiDispatcher* dispatcher);
GuiDispatcher* GetGuiDispatcher();

// Takes a re-entrant lock. On the GUI thread it processes events while it waits, so that a
// worker holding the lock and waiting for the GUI thread (a dialog) can finish; elsewhere it
// waits. With stop, the wait gives up once stop has been set for kLockGraceAfterStopMs (a
// free lock is still taken): the lock returned then does not own the mutex. So no wait
// outlasts a stop request, whoever holds the lock (even a frame further out on the GUI thread
// that waits for this very thread), while the short grace lets a holder that is ending its
// work (a reset that leaves the card in its defined state) hand over first.
std::unique_lock<ProcessLock> LockProcessingEvents(ProcessLock& mutex, GuiDispatcher* gui,
                                                   const std::atomic<bool>* stop = nullptr);
inline constexpr int kLockGraceAfterStopMs = 300;

// What a card or directory operation throws when its lock wait gave up at shut-down.
class LockWaitAbandoned : public std::runtime_error {
  public:
    LockWaitAbandoned() : std::runtime_error("The program is shutting down.") {}
};

// LockProcessingEvents for card and directory operations: throws LockWaitAbandoned when the
// wait gave up, so the lock returned always owns the mutex.
std::unique_lock<ProcessLock> LockOrAbandon(ProcessLock& mutex, GuiDispatcher* gui,
                                            const std::atomic<bool>* stop);

// The GUI thread inside a wait: while it waits for a lock (LockProcessingEvents) or sits in a
// modal dialog, its timers still run, and card work started by one of them would slip into the
// sequence that the same thread is in the middle of. Such work asks InsideGuiWait() and, when
// true, hands itself to DeferUntilGuiWaitEnds instead of running.
class GuiWaitScope {
  public:
    GuiWaitScope();
    ~GuiWaitScope();
    GuiWaitScope(const GuiWaitScope&) = delete;
    GuiWaitScope& operator=(const GuiWaitScope&) = delete;
};

// True while the GUI thread is inside at least one GuiWaitScope (GUI thread only).
bool InsideGuiWait();

// GUI thread: f runs once the outermost wait has ended, posted to the dispatcher's event loop
// (never lost: work that finds itself inside a wait again defers again). Outside any wait it is
// posted at once. Without a dispatcher it runs at once.
void DeferUntilGuiWaitEnds(std::function<void()> f);

// Timer work that finds the GUI thread inside a wait: one run of again once the wait has ended,
// however often it is asked for meanwhile; none once this object has gone (it may be destroyed
// before the wait ends). GUI thread only.
class DeferredOnce {
  public:
    explicit DeferredOnce(std::function<void()> again);
    DeferredOnce(const DeferredOnce&) = delete;
    DeferredOnce& operator=(const DeferredOnce&) = delete;

    void Ask();
    // A run was asked for and has not happened yet.
    bool Pending() const { return FState->pending; }

  private:
    struct State {
        std::function<void()> again;
        bool pending = false;
    };
    std::shared_ptr<State> FState;
};

}  // namespace varolan
