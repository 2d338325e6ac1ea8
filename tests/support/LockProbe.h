#pragma once
// Whether a lock is free: another thread tries it (a recursive mutex always yields to the
// thread that holds it, so the caller cannot ask itself).
#include <mutex>
#include <thread>

namespace varolan::test {

template <class Mutex>
inline bool LockIsFree(Mutex& mutex) {
    bool free = false;
    std::thread([&] {
        if (mutex.try_lock()) {
            free = true;
            mutex.unlock();
        }
    }).join();
    return free;
}

}  // namespace varolan::test
