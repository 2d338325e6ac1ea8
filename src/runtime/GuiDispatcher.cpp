#include "runtime/GuiDispatcher.h"

#include <atomic>
#include <vector>

namespace varolan {

namespace {
std::atomic<GuiDispatcher*> gDispatcher{nullptr};
// How long the GUI thread handles events between two tries of a busy lock.
constexpr int kLockPollMs = 10;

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

std::unique_lock<std::recursive_mutex> LockProcessingEvents(std::recursive_mutex& mutex,
                                                            GuiDispatcher* gui) {
    if (!gui || !gui->IsGuiThread())
        return std::unique_lock<std::recursive_mutex>(mutex);
    std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock())
        return lock;
    GuiWaitScope waiting;
    while (!lock.owns_lock()) {
        gui->ProcessEventsFor(kLockPollMs);
        lock.try_lock();
    }
    return lock;
}

}  // namespace varolan
