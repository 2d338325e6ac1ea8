/*
 * Queues posted work under a lock and runs it on the thread that processes events; a condition
 * variable wakes ProcessEventsFor and WaitForPending as soon as Post adds work.
 */
#include "support/FakeGuiDispatcher.h"

#include <chrono>

namespace varolan::test {

FakeGuiDispatcher::FakeGuiDispatcher() : FGuiThread(std::this_thread::get_id()) {}

bool FakeGuiDispatcher::IsGuiThread() const {
    return std::this_thread::get_id() == FGuiThread;
}

void FakeGuiDispatcher::Post(std::function<void()> f) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWork.push_back(std::move(f));
    }
    FPosted.notify_all();
}

void FakeGuiDispatcher::ProcessEventsFor(int maxWaitMs) {
    {
        std::unique_lock<std::mutex> lock(FLock);
        // Returns at once if work is already queued, otherwise waits up to maxWaitMs; when nothing
        // arrives, RunPending finds the queue empty and runs nothing.
        FPosted.wait_for(lock, std::chrono::milliseconds(maxWaitMs),
                         [this] { return !FWork.empty(); });
    }
    RunPending();
}

void FakeGuiDispatcher::RunPending() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FWork.empty())
                return;
            work = std::move(FWork.front());
            FWork.pop_front();
        }
        // Runs outside the lock so the work may Post more, which this same loop then picks up
        // before returning.
        work();
    }
}

size_t FakeGuiDispatcher::PendingCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWork.size();
}

bool FakeGuiDispatcher::WaitForPending(int ms) const {
    std::unique_lock<std::mutex> lock(FLock);
    return FPosted.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !FWork.empty(); });
}

}  // namespace varolan::test
