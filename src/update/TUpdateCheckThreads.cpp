/*
 * Keeps a locked list of update checks. Start reaps finished checks before adding a newly started
 * one. StopAll takes the whole list out under the lock, stops each check, then lets the
 * destructors join outside the lock.
 */
#include "update/TUpdateCheckThreads.h"

#include <algorithm>

namespace varolan {

TUpdateCheckThreads::~TUpdateCheckThreads() {
    StopAll();
}

void TUpdateCheckThreads::Start(const TUpdateCheckSettings& settings, bool silent) {
    std::lock_guard lock(FLock);
    Reap();
    auto thread = std::make_unique<TCheckForUpdateThread>(settings, silent);
    thread->Start();
    FThreads.push_back(std::move(thread));
}

void TUpdateCheckThreads::StopAll() {
    std::vector<std::unique_ptr<TCheckForUpdateThread>> threads;
    {
        std::lock_guard lock(FLock);
        // Swapping the list out keeps the joins outside the lock, so Start and Count on other
        // threads are not blocked while checks wind down.
        threads.swap(FThreads);
    }
    for (auto& thread : threads)
        thread->Stop();
    threads.clear();  // each destructor joins
}

size_t TUpdateCheckThreads::Count() const {
    std::lock_guard lock(FLock);
    return FThreads.size();
}

void TUpdateCheckThreads::Reap() {
    std::erase_if(FThreads, [](const std::unique_ptr<TCheckForUpdateThread>& thread) {
        return thread->Finished();  // its destructor joins a thread that has returned
    });
}

}  // namespace varolan
