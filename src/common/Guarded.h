#pragma once
// A value two threads share: every read is a copy taken under the value's own mutex.
#include <mutex>
#include <utility>

namespace varolan {

template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : FValue(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard<std::mutex> lock(FMutex);
        return FValue;
    }
    // The old value is destroyed after the lock is released: its destructor may read or set
    // this same value (a card object that checks whether it is still current).
    void set(T value) {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            std::swap(FValue, value);
        }
    }
    // Replaces the value and returns the old one (e.g. to free an object outside the lock).
    T exchange(T value) {
        std::lock_guard<std::mutex> lock(FMutex);
        std::swap(FValue, value);
        return value;
    }
    // Runs f(T&) under the lock.
    template <class F>
    auto with(F&& f) {
        std::lock_guard<std::mutex> lock(FMutex);
        return f(FValue);
    }

  private:
    mutable std::mutex FMutex;
    T FValue{};
};

}  // namespace varolan
