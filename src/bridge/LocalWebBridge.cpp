#include "bridge/LocalWebBridge.h"

#include <algorithm>
#include <chrono>

#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

BridgeRequest ToBridgeRequest(const httplib::Request& req) {
    BridgeRequest request;
    request.method = req.method;
    request.path = req.path;
    for (const auto& [name, value] : req.params)
        request.params.emplace_back(name, value);
    request.host = req.get_header_value("Host");
    // A missing header reads as an empty string, so the has-flags tell an absent Origin or Referer
    // from an empty one.
    request.hasOrigin = req.has_header("Origin");
    request.origin = req.get_header_value("Origin");
    request.hasReferer = req.has_header("Referer");
    request.referer = req.get_header_value("Referer");
    request.secFetchSite = req.get_header_value("Sec-Fetch-Site");
    request.secFetchDest = req.get_header_value("Sec-Fetch-Dest");
    return request;
}

}  // namespace

LocalWebBridge::LocalWebBridge(BridgeTop& top, BridgeSettings settings,
                               std::function<void()> releaseWaiters, LocalServerLimits limits)
    : FHandler(top, std::move(settings)),
      FReleaseWaiters(std::move(releaseWaiters)),
      FLimits(limits) {}

LocalWebBridge::~LocalWebBridge() {
    Stop();
}

void LocalWebBridge::Serve(const httplib::Request& req, httplib::Response& res) {
    BridgeReply reply = FHandler.Handle(ToBridgeRequest(req));
    res.status = reply.status;
    // Set even when allowOrigin is empty; the optional headers below are left out when empty.
    res.set_header("Access-Control-Allow-Origin", reply.allowOrigin);
    res.set_header("Vary", "Origin");
    if (!reply.cacheControl.empty())
        res.set_header("Cache-Control", reply.cacheControl);
    if (!reply.contentType.empty())
        res.set_header("Content-Type", reply.contentType);
    if (!reply.location.empty())
        res.set_header("Location", reply.location);
    res.body = std::move(reply.body);
}

std::string LocalWebBridge::LaunchAddress(const std::string& target) {
    // After BeginStop no new launch address is handed out.
    if (!FListening)
        return {};
    return FHandler.LaunchAddress(target);
}

int LocalWebBridge::Start(int firstPort) {
    // A running server is stopped first, so Start may be called again.
    Stop();
    FServer = std::make_unique<LocalHttpServer>(FLimits);
    auto serve = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    FServer->Get(".*", serve);
    FServer->Post(".*", serve);
    // Other methods are not served (403).
    auto refuse = [](const httplib::Request&, httplib::Response& res) { res.status = 403; };
    FServer->Put(".*", refuse);
    FServer->Delete(".*", refuse);
    FServer->Options(".*", refuse);
    FServer->Patch(".*", refuse);
    // Every reply carries the same cross-origin headers as the handler's, the refusals the
    // library makes itself (400, 413, 431, and the methods refused above) included, so that
    // the page can read them.
    FServer->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Added only where missing, so the headers Serve set are kept.
        if (!res.has_header("Access-Control-Allow-Origin"))
            res.set_header("Access-Control-Allow-Origin",
                           FHandler.AllowOriginFor(ToBridgeRequest(req)));
        if (!res.has_header("Vary"))
            res.set_header("Vary", "Origin");
    });

    int port = -1;
    // For firstPort 8080 this tries 8080 through 8179; for 65500 it stops at 65535, and a start
    // below 1 begins at 1.
    const int last = std::min(firstPort + kPortSearchSpan - 1, 65535);
    for (int p = std::max(firstPort, 1); p <= last; ++p) {
        if (FServer->BindToPort("127.0.0.1", p)) {
            port = p;
            break;
        }
    }
    if (port < 0) {
        PostErrorLog("Embedded server could not listen on any port from 127.0.0.1:" +
                     std::to_string(firstPort) + " to " + std::to_string(last) + ".");
        // Dropped, so Stop and the destructor find no server.
        FServer.reset();
        return -1;
    }
    FHandler.SetPort(port);
    FListening = true;
    // The thread holds a raw pointer; Stop joins it before resetting FServer. The wait below lasts
    // about 5 s at most.
    FListener = std::thread([server = FServer.get()] { server->listen_after_bind(); });
    // Stop must find the server running, or its stop would be lost.
    for (int i = 0; i < 5000 && !FServer->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void LocalWebBridge::BeginStop() {
    // FStopBegun makes a second call return at once until Stop clears it.
    if (!FServer || FStopBegun)
        return;
    FStopBegun = true;
    FListening = false;
    // The stop flag is raised before waiters are released, so a released handler's reply gets only
    // the short write time left after a stop.
    FServer->BeginStop();
    if (FReleaseWaiters)
        FReleaseWaiters();
    // Closes the listening socket; the listener thread then ends the workers and returns.
    FServer->stop();
}

void LocalWebBridge::Stop() {
    if (!FServer)
        return;
    BeginStop();
    if (FListener.joinable())
        FListener.join();
    FServer.reset();
    // Cleared after the reset, so a later Start followed by BeginStop runs the stop steps again.
    FStopBegun = false;
}

}  // namespace varolan
