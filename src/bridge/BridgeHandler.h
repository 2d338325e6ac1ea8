#pragma once
// The local server's request handler: the three files, the View actions and the Submit
// actions the service's web page drives the agent with. Each request runs to its end on the
// calling connection thread; handlers of several connections run at once.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/BridgeMessage.h"
#include "bridge/BridgeTop.h"
#include "bridge/LaunchAddresses.h"
#include "bridge/RequestGuard.h"

namespace varolan {

class BridgeHandler {
  public:
    // top outlives the handler.
    BridgeHandler(BridgeTop& top, BridgeSettings settings);

    // The port the server bound (the Host check and our own origin); set before serving.
    void SetPort(int port) { FPort = port; }
    int Port() const { return FPort; }

    // Any thread. An error that escapes an action is answered 500 with its message.
    BridgeReply Handle(const BridgeRequest& request);

    // The Access-Control-Allow-Origin of a reply to this request: the origin it names when
    // that is allowed, else our own. Any thread.
    std::string AllowOriginFor(const BridgeRequest& request);

    // localSessionID, made on first use and kept for the run.
    std::string getLocalSessionID();

    // A single-use address of this server that redirects once to target; empty before the
    // server has a port. Any thread.
    std::string LaunchAddress(const std::string& target);
    // The launch tokens issued lately (the newest kRememberedTokens), so that what shows the
    // status log elsewhere can take them out. Any thread.
    std::vector<std::string> IssuedLaunchTokens() const;
    static constexpr size_t kRememberedTokens = 16;

    // notify runs on a connection thread for the first request that carries the live
    // session's SID and passes the host and origin checks (once per SID; the launch address
    // does not count): the page has reached this server. Any thread.
    void SetOnLiveSessionRequest(std::function<void(const std::string& sid)> notify);

  private:
    void NoteLiveSession(const BridgeRequest& request);
    BridgeReply Route(const BridgeRequest& request, RequestSource source);
    BridgeReply Launch(const BridgeRequest& request, const std::string& token);
    bool ViewAction(const std::string& action, BridgeReply& reply);
    bool SubmitSidAccepted(const std::string& sid, RequestSource source);
    BridgeReply SubmitAction(const BridgeRequest& request, const std::string& action);
    BridgeReply StatusText(const std::string& sid);
    BridgeReply AutoRenew();
    BridgeReply CardDiag(const std::string& sid);
    BridgeReply SendARKey(const std::string& sid);
    BridgeReply UploadFat(const std::string& sid);
    BridgeReply SendLogs();
    BridgeReply CheckForUpdate();
    BridgeReply ShutDown();
    BridgeReply CardTransaction(const BridgeRequest& request, const std::string& sid);

    BridgeTop& FTop;
    BridgeSettings FSettings;
    std::atomic<int> FPort{0};
    std::once_flag FSessionIDOnce;
    std::string FLocalSessionID;
    std::mutex FUpdateLock;  // one update check from the web page at a time
    LaunchAddresses FLaunch;
    mutable std::mutex FTokensLock;
    std::deque<std::string> FIssuedTokens;
    std::mutex FReportLock;  // guards the two below
    std::function<void(const std::string&)> FOnLiveSession;
    std::string FReportedSid;  // the last SID reported through FOnLiveSession
};

}  // namespace varolan
