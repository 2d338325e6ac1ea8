#pragma once
// The GUI-thread hand-off on Qt: work is queued to the application object, events are handled
// in a short nested event loop.
#include "runtime/GuiDispatcher.h"

namespace varolan {

class QtGuiDispatcher : public GuiDispatcher {
  public:
    // Create after the QCoreApplication, on the GUI thread.
    QtGuiDispatcher();
    bool IsGuiThread() const override;
    void Post(std::function<void()> f) override;
    void ProcessEventsFor(int maxWaitMs) override;
};

}  // namespace varolan
