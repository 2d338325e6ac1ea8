/*
 * Holds a locked list of update checks and counts every start over the object's life. Running
 * counts only checks whose thread has not finished, so a finished check waiting to be reaped is
 * not counted as running.
 */
#include "update/UpdateCheckThreads.h"

#include <algorithm>

namespace varolan {

UpdateCheckThreads::~UpdateCheckThreads() {
    StopAll();
}

void UpdateCheckThreads::Start(const UpdateCheckSettings& settings, bool silent) {
    std::lock_guard lock(FLock);
    // Reaping happens under the lock before the new check is added. Each check removed here has
    // set FFinished, so its destructor's join returns almost at once.
    Reap();
    auto thread = std::make_unique<TCheckForUpdateThread>(settings, silent);
    thread->Start();
    FThreads.push_back(std::move(thread));
    // FStarted counts starts, not entries in FThreads, so reaping does not lower it.
    ++FStarted;
}

void UpdateCheckThreads::StopAll() {
    std::vector<std::unique_ptr<TCheckForUpdateThread>> threads;
    {
        std::lock_guard lock(FLock);
        threads.swap(FThreads);
    }
    for (auto& thread : threads)
        thread->Stop();
    threads.clear();  // each destructor joins
}

size_t UpdateCheckThreads::Running() const {
    std::lock_guard lock(FLock);
    return static_cast<size_t>(std::count_if(
        FThreads.begin(), FThreads.end(),
        [](const std::unique_ptr<TCheckForUpdateThread>& t) { return !t->Finished(); }));
}

size_t UpdateCheckThreads::Started() const {
    std::lock_guard lock(FLock);
    return FStarted;
}

void UpdateCheckThreads::Reap() {
    std::erase_if(FThreads, [](const std::unique_ptr<TCheckForUpdateThread>& thread) {
        return thread->Finished();  // its destructor joins a thread that has returned
    });
}

}  // namespace varolan
