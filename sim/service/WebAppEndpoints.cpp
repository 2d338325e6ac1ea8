// "/index/?SID=...": the page the agent opens in the browser once the card session is open.
#include <httplib.h>

#include "sim/service/Endpoints.h"
#include "sim/service/WebAppPage.h"

namespace varolan::sim {

namespace {

void Index(const RequestRecord& r, ServiceState& state, httplib::Response& res) {
    auto session = state.FindSession(r.param("SID").value_or(""));
    if (!session || !session->valid) {
        res.status = 404;
        res.set_content("No such card session.", "text/plain");
        return;
    }
    WebAppPageValues values;
    values.cardSN = session->cardSN;
    values.sessionID = session->sessionID;
    // The agent reports the port its local server found when it opened the session.
    values.bridgeURL = "http://127.0.0.1:" + session->httpPort;
    values.controlURL = "http://127.0.0.1:" + std::to_string(state.ControlPort());
    res.set_header("Cache-Control", "no-cache");
    res.set_content(WebAppPage(values), "text/html; charset=utf-8");
}

}  // namespace

void AddWebAppEndpoints(EndpointTable& table) {
    table.push_back({"GET", "/index/", nullptr, Index});
}

}  // namespace varolan::sim
