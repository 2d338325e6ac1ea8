#pragma once
// The local web bridge: the HTTP server on 127.0.0.1 that the service's web page drives, with
// its handler. The top starts it at start-up with the configured port and stops it at
// shut-down, after the GUI thread has left its event loop.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "bridge/BridgeHandler.h"
#include "bridge/LocalHttpServer.h"

namespace varolan {

class LocalWebBridge {
  public:
    // Ports tried from the configured one upwards before the search gives up.
    static constexpr int kPortSearchSpan = 100;

    // releaseWaiters: ends every wait of a connection thread on the GUI thread (the Failed
    // Connection dialog of a server request), so that Stop can join the workers while the GUI
    // thread no longer runs its event loop.
    // top: the card view and the actions of the page; it outlives the bridge.
    LocalWebBridge(BridgeTop& top, BridgeSettings settings,
                   std::function<void()> releaseWaiters = {}, LocalServerLimits limits = {});
    ~LocalWebBridge();
    LocalWebBridge(const LocalWebBridge&) = delete;
    LocalWebBridge& operator=(const LocalWebBridge&) = delete;

    // Binds 127.0.0.1 from firstPort upwards (at most kPortSearchSpan ports, never above 65535)
    // and serves. The port bound, or -1 when none would bind (an error is posted).
    int Start(int firstPort);
    // Stops accepting and releases waiting handlers; running actions end on their own (a reply
    // being written still goes out). Returns at once, so it may be called from inside any
    // nested loop. Safe to call twice and without Start.
    void BeginStop();
    // BeginStop, then joins every thread of the server. From the outermost loop only (a worker
    // may wait for the GUI thread). Safe to call twice and without Start.
    void Stop();

    int Port() const { return FHandler.Port(); }
    // A single-use address of the running server that leads the browser to target (the web
    // application's address with its SID) without putting target on a command line; empty
    // when the server is not listening. Any thread.
    std::string LaunchAddress(const std::string& target);
    BridgeHandler& handler() { return FHandler; }

  private:
    void Serve(const httplib::Request& req, httplib::Response& res);

    BridgeHandler FHandler;
    std::function<void()> FReleaseWaiters;
    LocalServerLimits FLimits;
    std::unique_ptr<LocalHttpServer> FServer;
    std::thread FListener;
    std::atomic<bool> FListening{false};
    bool FStopBegun = false;
};

}  // namespace varolan
