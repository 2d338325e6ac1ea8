#include "runtime/GuiDispatcher.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

namespace varolan {

namespace {
std::atomic<GuiDispatcher*> gDispatcher{nullptr};
// How long the GUI thread handles events between two tries of a busy lock.
constexpr int kLockPollMs = 10;
// How long a worker waits for a busy lock before it looks at the stop flag again.
constexpr int kWorkerLockPollMs = 50;

// GUI thread only: the depth of nested waits and the work waiting for the outermost to end.
int gWaitDepth = 0;
std::vector<std::function<void()>> gDeferred;

void PostOrRun(std::function<void()> f) {
    if (GuiDispatcher* gui = gDispatcher.load())
        gui->Post(std::move(f));
    else
        f();
}
}  // namespace

GuiWaitScope::GuiWaitScope() {
    ++gWaitDepth;
}

GuiWaitScope::~GuiWaitScope() {
    if (--gWaitDepth > 0)
        return;
    std::vector<std::function<void()>> due;
    due.swap(gDeferred);
    for (auto& f : due)
        PostOrRun(std::move(f));
}

bool InsideGuiWait() {
    return gWaitDepth > 0;
}

void DeferUntilGuiWaitEnds(std::function<void()> f) {
    if (gWaitDepth > 0)
        gDeferred.push_back(std::move(f));
    else
        PostOrRun(std::move(f));
}

void SetGuiDispatcher(GuiDispatcher* dispatcher) {
    gDispatcher.store(dispatcher);
}

GuiDispatcher* GetGuiDispatcher() {
    return gDispatcher.load();
}

std::unique_lock<ProcessLock> LockProcessingEvents(ProcessLock& mutex, GuiDispatcher* gui,
                                                   const std::atomic<bool>* stop) {
    std::unique_lock<ProcessLock> lock(mutex, std::try_to_lock);
    if (lock.owns_lock())
        return lock;
    const bool onGuiThread = gui && gui->IsGuiThread();
    if (!onGuiThread && !stop) {
        lock.lock();
        return lock;
    }
    // Set once stop is seen: the wait ends kLockGraceAfterStopMs later.
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    auto givenUp = [&] {
        if (!stop || !stop->load())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!giveUpAt)
            giveUpAt = now + std::chrono::milliseconds(kLockGraceAfterStopMs);
        return now >= *giveUpAt;
    };
    if (!onGuiThread) {
        while (!lock.try_lock_for(std::chrono::milliseconds(kWorkerLockPollMs))) {
            if (givenUp())
                return lock;
        }
        return lock;
    }
    GuiWaitScope waiting;
    while (!lock.owns_lock()) {
        if (givenUp())
            return lock;
        gui->ProcessEventsFor(kLockPollMs);
        lock.try_lock();
    }
    return lock;
}

std::unique_lock<ProcessLock> LockOrAbandon(ProcessLock& mutex, GuiDispatcher* gui,
                                            const std::atomic<bool>* stop) {
    auto lock = LockProcessingEvents(mutex, gui, stop);
    if (!lock.owns_lock())
        throw LockWaitAbandoned();
    return lock;
}

DeferredOnce::DeferredOnce(std::function<void()> again) : FState(std::make_shared<State>()) {
    FState->again = std::move(again);
}

void DeferredOnce::Ask() {
    if (FState->pending)
        return;
    FState->pending = true;
    std::weak_ptr<State> state = FState;
    DeferUntilGuiWaitEnds([state] {
        std::shared_ptr<State> alive = state.lock();
        if (!alive)
            return;
        alive->pending = false;
        alive->again();
    });
}

}  // namespace varolan
