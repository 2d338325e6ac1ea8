#pragma once
// Timers and "now" of the controller. Qt implements them with QTimer (QtClock); tests use
// ManualClock (tests/support), which fires timers deterministically.
#include <functional>
#include <memory>

#include "common/DateTime.h"

namespace varolan {

// A GUI-thread timer with the toolkit's semantics: enabling an enabled timer changes nothing,
// enabling a disabled one starts a full interval from now, changing the interval of an enabled
// timer restarts it. setEnabled may be called from any thread (a worker arms the timer that
// handles its event); off the GUI thread it takes effect when the GUI thread's event loop runs.
// Everything else is GUI thread only.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TDateTime Now() = 0;
    virtual std::unique_ptr<Timer> CreateTimer(int intervalMs, bool enabled,
                                               std::function<void()> onTimer) = 0;
    // Blocks the calling (GUI) thread; timers do not fire meanwhile.
    virtual void Sleep(int milliseconds) = 0;
};

}  // namespace varolan
