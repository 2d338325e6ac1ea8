// The external authentication servers a card server names for a card, and those servers' own
// session start and status report. An external server is the simulator under another base path
// ("https://127.0.0.1:p/ext1"); its sessions reach the same card cipher as the service's.
#include "common/ByteConv.h"
#include "sim/service/CardSideState.h"
#include "sim/service/Endpoints.h"

namespace varolan::sim {

namespace {

std::string AuthInfo(const RequestRecord& r, ServiceState& state) {
    auto serial = state.CardSide().SerialFor(r, state);
    if (!serial)
        return std::string("ERR") + kFieldSeparator + "Invalid session";
    if (r.param("CardSN") != *serial)
        return std::string("ERR") + kFieldSeparator + "Wrong card";
    std::string reply;
    for (const auto& server : state.CardSide().ExternalServers(*serial)) {
        if (!reply.empty())
            reply += kRecordSeparator;
        reply += server.url + kFieldSeparator + server.externalID + kFieldSeparator +
                 server.assocID + kFieldSeparator + server.removalNotify;
    }
    // A card without external servers: one record too short to name a server.
    return reply.empty() ? std::string("NONE") : reply;
}

std::string StartSession(const RequestRecord& r, ServiceState& state) {
    const std::string sid =
        state.CardSide().StartExternalSession(BasePathOf(r), r.param("CardSN").value_or(""));
    if (sid.empty())
        return std::string("NO") + kFieldSeparator + "No session for this card";
    return std::string("OK") + kFieldSeparator + sid;
}

std::string CardAuth(const RequestRecord& r, ServiceState& state) {
    AuthStatusReport report;
    report.basePath = BasePathOf(r);
    report.sessionID = r.param("SID").value_or("");
    report.cardSN = r.param("CardSN").value_or("");
    report.authStatus = r.param("AuthStatus").value_or("");
    auto serial = state.CardSide().SerialFor(r, state);
    if (!serial || *serial != report.cardSN)
        return std::string("ERR") + kFieldSeparator + "Invalid session";
    state.CardSide().Report(report);
    return "OK";
}

}  // namespace

void AddExternalAuthEndpoints(EndpointTable& table) {
    table.push_back({"POST", "/sc/authinfo", AuthInfo});
    table.push_back({"POST", "/scStartSession", StartSession});
    table.push_back({"POST", "/cauCardAuth", CardAuth});
}

}  // namespace varolan::sim
