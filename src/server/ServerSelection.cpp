// Server selection: the configured server first, then the fail-over servers it handed out;
// and the error report.
#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"
#include "server/UrlRules.h"

namespace varolan {

// connected stays false while the servers are tried. The configured server comes first, then each
// fail-over entry in order, from the list as it stands. Example: if A fails and the list is [B,
// C], B is tried and then C; with an empty list only A is tried.
bool TWebClient::connect() {
    connected.store(false);
    ServerState& app = FState;
    app.activeServerURL.set(app.serverURL.get());
    bool ok = false;
    for (size_t next = 0;; ++next) {
        if (getFailOverList()) {
            PostStatusLog("Successfully connected to: " + app.activeServerURL.get(), true, true);
            ok = true;
            break;
        }
        PostErrorLog("Failed to connect to: " + app.activeServerURL.get());
        std::vector<std::string> failOver = app.failOverServers.get();
        if (next >= failOver.size())
            break;
        app.activeServerURL.set(failOver[next]);
    }
    connected.store(ok);
    return ok;
}

bool TWebClient::getFailOverList() {
    const std::string server = FState.activeServerURL.get();
    std::string reply = getURL(server + "/sc/failoverlist");
    // Any non-empty reply counts as a success and becomes the new fail-over list; a failed try
    // leaves the list unchanged.
    if (reply.empty()) {
        PostErrorLog("Failed to get fail over list from server: " + server);
        return false;
    }
    FState.failOverServers.set(SplitFields(kRecordSeparator, reply));
    return true;
}

bool TWebClient::raiseServerErrorMessage(const std::string& errorCode,
                                         const std::string& sessionID) {
    std::string reply = getURL(
        FState.activeServerURL.get() + "/sc/raiseerror" + "?ErrorCode=" + UrlEncode(errorCode),
        sessionID);
    // Only a reply starting with "OK" counts as accepted and is recorded as the last raised error.
    if (reply.rfind("OK", 0) != 0)
        return false;
    FState.lastRaisedError.set(errorCode);
    return true;
}

}  // namespace varolan
