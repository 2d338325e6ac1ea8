#pragma once
// Reading a browser's profile off the calling thread. The profile's files can be large or
// hostile (bounded by ProfileReadLimits, still up to a second or more); the GUI thread must
// not sit in them, so they are read on a worker while the caller does its own work.
#include <functional>

#include "browsers/BrowserExtensionData.h"
#include "browsers/ProfileReadLimits.h"

namespace varolan {

// Gathers the data on a worker thread; meanwhile() runs on the calling thread at the same time.
// Then waits for the worker: on the GUI thread (GetGuiDispatcher) it processes events while it
// waits, inside a GuiWaitScope, so card work of its timers is deferred and not lost. The
// worker is always joined before this returns, also when meanwhile() throws.
BrowserExtensionData GatherExtensionDataOffThread(const BrowserIdentity& browser,
                                                  const BrowserProfileFolders& folders,
                                                  const ProfileReadLimits& limits,
                                                  const std::function<void()>& meanwhile);

}  // namespace varolan
