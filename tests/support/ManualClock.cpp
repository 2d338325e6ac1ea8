/*
 * A test clock whose time is a millisecond counter that moves only through Sleep and Advance. Now
 * adds that counter, as a fraction of a day, to a start value, and only Suspend shifts the start.
 * Each timer is a shared TimerState held both by the clock's list and by the ManualTimer handed to
 * the caller. The handle edits that state under the clock's single mutex, and its destructor only
 * marks it dead. Advance repeatedly picks the earliest due enabled timer, moves time to it,
 * reschedules it and runs its handler with the lock released, so handlers may create, change or
 * destroy timers and may sleep.
 */
#include "support/ManualClock.h"

#include <algorithm>

namespace varolan::test {

// Every field is read and written under ManualClock::FLock. due is the counter value of the next
// firing, seq orders timers with equal due values by creation, and alive turns false when the
// handle is destroyed.
struct ManualClock::TimerState {
    int interval = 0;
    bool enabled = false;
    bool alive = true;
    int64_t due = 0;
    uint64_t seq = 0;
    std::function<void()> onTimer;
};

class ManualTimer : public Timer {
  public:
    ManualTimer(ManualClock& clock, std::shared_ptr<ManualClock::TimerState> state)
        : FClock(clock), FState(std::move(state)) {}
    // This only marks the state dead, and Advance drops it on its next pass. The clock must
    // outlive every timer it created, since this locks the clock's mutex.
    ~ManualTimer() override {
        std::lock_guard<std::mutex> lock(FClock.FLock);
        FState->alive = false;
    }
    void setEnabled(bool enabled) override {
        std::lock_guard<std::mutex> lock(FClock.FLock);
        // Enabling restarts the countdown from now, while re-enabling an enabled timer keeps its
        // due time. For example, at 1000 ms with interval 250, due becomes 1250.
        if (enabled && !FState->enabled)
            FState->due = FClock.FNowMs + Step();
        FState->enabled = enabled;
    }
    bool enabled() const override {
        std::lock_guard<std::mutex> lock(FClock.FLock);
        return FState->enabled;
    }
    void setInterval(int milliseconds) override {
        std::lock_guard<std::mutex> lock(FClock.FLock);
        FState->interval = milliseconds;
        // A new interval restarts a running timer's countdown; a disabled timer gets its due time
        // when it is enabled.
        if (FState->enabled)
            FState->due = FClock.FNowMs + Step();
    }
    int interval() const override {
        std::lock_guard<std::mutex> lock(FClock.FLock);
        return FState->interval;
    }

  private:
    // An interval of zero or below still fires at most once per millisecond, so Advance always
    // makes progress instead of looping at one instant.
    int64_t Step() const { return std::max(1, FState->interval); }
    ManualClock& FClock;
    std::shared_ptr<ManualClock::TimerState> FState;
};

ManualClock::ManualClock(TDateTime start) : FStart(start) {}

TDateTime ManualClock::Now() {
    std::lock_guard<std::mutex> lock(FLock);
    // 86400000 ms make one day, so the counter becomes a day fraction: 43200000 ms adds 0.5.
    return FStart + static_cast<double>(FNowMs) / 86400000.0;
}

std::unique_ptr<Timer> ManualClock::CreateTimer(int intervalMs, bool enabled,
                                                std::function<void()> onTimer) {
    auto state = std::make_shared<TimerState>();
    std::lock_guard<std::mutex> lock(FLock);
    state->interval = intervalMs;
    state->enabled = enabled;
    // A timer created disabled still gets a due time, which setEnabled(true) replaces.
    state->due = FNowMs + std::max(1, intervalMs);
    state->seq = FNextSeq++;
    state->onTimer = std::move(onTimer);
    FTimers.push_back(state);
    return std::make_unique<ManualTimer>(*this, state);
}

void ManualClock::Sleep(int milliseconds) {
    std::lock_guard<std::mutex> lock(FLock);
    // No timer fires here; a timer passed meanwhile is overdue and fires at the next Advance.
    FNowMs += milliseconds;
    FSleptMs += milliseconds;
}

void ManualClock::Advance(int64_t milliseconds) {
    int64_t target;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // The target is fixed up front, so time a handler sleeps counts toward it rather than
        // extending the advance.
        target = FNowMs + milliseconds;
    }
    for (;;) {
        std::shared_ptr<TimerState> next;
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Dead states are dropped on each pass, since a handler may have destroyed its handle.
            FTimers.erase(std::remove_if(FTimers.begin(), FTimers.end(),
                                         [](const auto& t) { return !t->alive; }),
                          FTimers.end());
            // A handler may have slept past the target: overdue timers still fire once.
            int64_t limit = std::max(target, FNowMs);
            for (const auto& t : FTimers) {
                if (!t->enabled || t->due > limit)
                    continue;
                // The earliest due wins, and equal due values go to the lower seq. For example,
                // with two timers due at 100 with seq 2 and seq 0, seq 0 fires first.
                if (!next || t->due < next->due || (t->due == next->due && t->seq < next->seq)) {
                    next = t;
                }
            }
            if (!next) {
                FNowMs = std::max(FNowMs, target);
                return;
            }
            // max keeps time from going back when an overdue timer fires. Rescheduling from the
            // firing time means a timer overdue by several intervals fires once, not once per
            // missed interval.
            FNowMs = std::max(FNowMs, next->due);
            next->due = FNowMs + std::max(1, next->interval);
        }
        // The handler runs without the lock, so it may call into the clock. next keeps the state
        // alive even if the handler destroys its handle.
        next->onTimer();
    }
}

void ManualClock::Suspend(int64_t milliseconds) {
    std::lock_guard<std::mutex> lock(FLock);
    // Only the wall-clock start moves: Now advances while FNowMs and every due time stay put.
    FStart += static_cast<double>(milliseconds) / 86400000.0;
}

int64_t ManualClock::ElapsedMs() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FNowMs;
}

int64_t ManualClock::SleptMs() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FSleptMs;
}

}  // namespace varolan::test
