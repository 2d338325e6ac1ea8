#pragma once
// The reader layer's state: the reader chosen and the one connected, whether the card was
// connected or has just been removed (for the mute report that follows a removal), and the
// once-only error flags of the reader search. The top's state object includes this piece; the
// reader search (app) uses it.
#include <atomic>
#include <string>

#include "common/Guarded.h"

namespace varolan {

struct ReaderState {
    Guarded<std::string> selectedReader;
    Guarded<std::string> connectedReader;

    // 0 none, 1 removed (a mute report may follow), 2 connected.
    std::atomic<int> cardConnectionState{0};

    std::atomic<bool> subsystemErrorShown{false};
    std::atomic<bool> readerMissingShown{false};
    std::atomic<bool> readerOpenErrorShown{false};
};

}  // namespace varolan
