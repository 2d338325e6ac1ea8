#pragma once
// The reader layer's state: the reader chosen and the one connected, the hand-off of card
// events from the watcher thread to the GUI thread, and the once-only error flags of the reader
// search. The top's state object includes this piece; the reader search (app) uses it.
#include <atomic>
#include <string>

#include "common/Guarded.h"

namespace varolan {

struct ReaderState {
    Guarded<std::string> selectedReader;
    Guarded<std::string> connectedReader;

    // Card events of the watcher thread, taken by the GUI thread's card-events timer with an
    // exchange: 8 inserted, 0 removed, -1 none.
    std::atomic<int> pendingCardEvent{-1};
    // 0 none, 1 removed (a mute report may follow), 2 connected.
    std::atomic<int> cardConnectionState{0};

    std::atomic<bool> subsystemErrorShown{false};
    std::atomic<bool> readerMissingShown{false};
    std::atomic<bool> readerOpenErrorShown{false};
};

}  // namespace varolan
