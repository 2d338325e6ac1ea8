#pragma once
// The process's re-entrant locks that threads wait for across dialogs and server requests
// (httpLock, zoneLock, fatLock). Re-entrant like std::recursive_mutex, and timed, so that a wait
// for one can give up at shut-down. Built on a plain mutex and a condition variable rather than
// std::recursive_timed_mutex, whose timed wait (pthread_mutex_clocklock) the thread sanitizer of
// this toolchain does not follow: it would report every timed lock's unlock as foreign.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace varolan {

class ProcessLock {
  public:
    ProcessLock() = default;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(FMutex);
        FFree.wait(guard, [this] { return AvailableLocked(); });
        TakeLocked();
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(FMutex);
        if (!AvailableLocked())
            return false;
        TakeLocked();
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        std::unique_lock<std::mutex> guard(FMutex);
        if (!FFree.wait_for(guard, timeout, [this] { return AvailableLocked(); }))
            return false;
        TakeLocked();
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(FMutex);
            if (--FDepth > 0)
                return;
            FOwner = std::thread::id();
        }
        FFree.notify_one();
    }

  private:
    bool AvailableLocked() const { return FDepth == 0 || FOwner == std::this_thread::get_id(); }
    void TakeLocked() {
        FOwner = std::this_thread::get_id();
        ++FDepth;
    }

    std::mutex FMutex;
    std::condition_variable FFree;
    std::thread::id FOwner;
    int FDepth = 0;
};

}  // namespace varolan
