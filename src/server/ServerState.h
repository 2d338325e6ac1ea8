#pragma once
// The server layer's state: the configured and active service addresses, the fail-over list,
// the last error reported, whether the card session lets requests reuse their connection, and
// the lock that keeps one request at a time.
// The top's state object includes this piece and hands it to the web client it creates.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Guarded.h"
#include "runtime/GuiDispatcher.h"

namespace varolan {

struct ServerState {
    Guarded<std::string> serverURL;  // edited live by the Server Address dialog
    Guarded<std::string> activeServerURL;
    Guarded<std::vector<std::string>> failOverServers;
    Guarded<std::string> lastRaisedError;
    // The inserted card's session allows requests to reuse the open connection (false while
    // there is no session).
    std::atomic<bool> sessionReusesConnection{false};
    // One request at a time (re-entrant: a queued report may run inside an outer request's
    // retry dialog on the GUI thread).
    ProcessLock httpLock;
};

}  // namespace varolan
