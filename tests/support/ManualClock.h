#pragma once
// A clock whose time moves only when the test says so; timers fire deterministically in due
// order (ties in creation order). No test sleeps to wait for a timer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/Clock.h"

namespace varolan::test {

class ManualClock : public Clock {
  public:
    explicit ManualClock(TDateTime start = EncodeDateTime(2026, 3, 14, 9, 26, 53));

    TDateTime Now() override;
    std::unique_ptr<Timer> CreateTimer(int intervalMs, bool enabled,
                                       std::function<void()> onTimer) override;
    // A blocking sleep on the GUI thread: time moves on, timers do not fire meanwhile (an
    // overdue timer fires once at the next Advance).
    void Sleep(int milliseconds) override;

    // Moves time forward by ms, firing every timer that falls due on the way.
    void Advance(int64_t milliseconds);
    // The computer sleeps for ms: the wall clock (Now) moves on, the timers' monotonic time
    // stands still, as the toolkit's timers do through a suspend. Nothing fires.
    void Suspend(int64_t milliseconds);
    int64_t ElapsedMs() const;
    int64_t SleptMs() const;

    struct TimerState;

  private:
    friend class ManualTimer;
    mutable std::mutex FLock;
    TDateTime FStart;
    int64_t FNowMs = 0;
    int64_t FSleptMs = 0;
    uint64_t FNextSeq = 0;
    std::vector<std::shared_ptr<TimerState>> FTimers;
};

}  // namespace varolan::test
