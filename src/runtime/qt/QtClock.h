#pragma once
// The real clock: QTimer on the GUI thread, local system time.
#include "runtime/Clock.h"

namespace varolan {

class QtClock : public Clock {
  public:
    TDateTime Now() override;
    std::unique_ptr<Timer> CreateTimer(int intervalMs, bool enabled,
                                       std::function<void()> onTimer) override;
    void Sleep(int milliseconds) override;
};

}  // namespace varolan
