#pragma once
// The server layer's state: the configured and active service addresses, the fail-over list,
// the last error reported, the card session, and the lock that keeps one request at a time.
// The top's state object includes this piece and hands it to the web client it creates.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Guarded.h"

namespace varolan {

class TCardSession;

struct ServerState {
    Guarded<std::string> serverURL;  // edited live by the Server Address dialog
    Guarded<std::string> activeServerURL;
    Guarded<std::vector<std::string>> failOverServers;
    Guarded<std::string> lastRaisedError;
    // The session of the inserted card: freed on removal, console disconnect and next insertion.
    Guarded<std::shared_ptr<TCardSession>> cardSession;
    // One request at a time (re-entrant: a queued report may run inside an outer request's
    // retry dialog on the GUI thread).
    std::recursive_mutex httpLock;
};

}  // namespace varolan
