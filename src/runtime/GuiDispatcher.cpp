#include "runtime/GuiDispatcher.h"

#include <atomic>

namespace varolan {

namespace {
std::atomic<GuiDispatcher*> gDispatcher{nullptr};
// How long the GUI thread handles events between two tries of a busy lock.
constexpr int kLockPollMs = 10;
}  // namespace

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
    while (!lock.owns_lock()) {
        gui->ProcessEventsFor(kLockPollMs);
        lock.try_lock();
    }
    return lock;
}

}  // namespace varolan
