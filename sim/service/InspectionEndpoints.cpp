// The control port: tests and the demo read the simulator's state and flip its switches over
// HTTP when it runs as a separate process.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/ByteConv.h"
#include "sim/service/ServiceSim.h"

namespace varolan::sim {

namespace {

std::string Param(const httplib::Request& req, const std::string& name,
                  const std::string& fallback = "") {
    for (const auto& [key, value] : DecodeForm(req.body)) {
        if (key == name)
            return value;
    }
    return req.has_param(name) ? req.get_param_value(name) : fallback;
}

int IntParam(const httplib::Request& req, const std::string& name, int fallback) {
    std::string text = Param(req, name);
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

nlohmann::json StateJson(ServiceState& state) {
    nlohmann::json j;
    j["connections"] = state.ConnectionCount();
    j["requests"] = nlohmann::json::array();
    for (const auto& r : state.Requests()) {
        nlohmann::json params = nlohmann::json::array();
        for (const auto& [k, v] : r.params)
            params.push_back({k, v});
        j["requests"].push_back({{"listener", r.listener},
                                 {"method", r.method},
                                 {"path", r.path},
                                 {"target", r.target},
                                 {"params", params},
                                 {"userAgent", r.userAgent},
                                 {"remotePort", r.remotePort}});
    }
    j["sessions"] = nlohmann::json::array();
    for (const auto& s : state.Sessions()) {
        j["sessions"].push_back({{"sessionID", s.sessionID},
                                 {"cardSN", s.cardSN},
                                 {"port", s.httpPort},
                                 {"valid", s.valid}});
    }
    j["errors"] = nlohmann::json::array();
    for (const auto& [sid, text] : state.RaisedErrors()) {
        j["errors"].push_back({{"sessionID", sid}, {"text", text}});
    }
    j["logs"] = state.Logs();
    j["directories"] = nlohmann::json::object();
    for (const auto& [sid, dir] : state.Directories()) {
        j["directories"][sid] = {{"pageSize", dir.first}, {"hex", BytesToHex(dir.second)}};
    }
    return j;
}

}  // namespace

void AddInspectionRoutes(httplib::Server& server, ServiceSim& sim) {
    auto ok = [](httplib::Response& res, bool good) {
        res.status = good ? 200 : 400;
        res.set_content(good ? "OK" : "Bad request", "text/plain");
    };
    server.Get("/_sim/state", [&sim](const httplib::Request&, httplib::Response& res) {
        res.set_content(StateJson(sim.State()).dump(), "application/json");
    });
    server.Post("/_sim/fault", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        std::string kind = Param(req, "kind", "none");
        Fault fault;
        fault.remaining = IntParam(req, "count", -1);
        fault.status = IntParam(req, "status", 500);
        fault.stallMs = IntParam(req, "ms", 0);
        if (kind == "error") {
            fault.kind = FaultKind::HttpError;
        } else if (kind == "empty") {
            fault.kind = FaultKind::EmptyBody;
        } else if (kind == "stall") {
            fault.kind = FaultKind::Stall;
        } else if (kind != "none") {
            return ok(res, false);
        }
        sim.State().SetFault(fault);
        ok(res, true);
    });
    server.Post("/_sim/refuse", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        ok(res, sim.SetRefusing(Param(req, "on", "1") == "1"));
    });
    server.Post("/_sim/certificate",
                [&sim, ok](const httplib::Request& req, httplib::Response& res) {
                    ok(res, sim.SetCertificate(Param(req, "name")));
                });
    server.Post("/_sim/script", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        sim.State().ScriptReply(Param(req, "path"), Param(req, "body"), IntParam(req, "count", 1));
        ok(res, true);
    });
    server.Post("/_sim/failover", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        sim.State().SetFailOverReply(Param(req, "raw"));
        ok(res, true);
    });
    server.Post("/_sim/card", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        CardRecord card;
        card.status = Param(req, "status", card.status);
        card.auth = Param(req, "auth", card.auth);
        card.uploadFileTypes = Param(req, "uploadFileTypes", card.uploadFileTypes);
        card.terminationMessage = Param(req, "terminationMessage", card.terminationMessage);
        sim.State().SetCard(Param(req, "cardSN"), card);
        ok(res, true);
    });
    server.Post("/_sim/clear", [&sim, ok](const httplib::Request&, httplib::Response& res) {
        sim.State().ClearRecords();
        ok(res, true);
    });
}

}  // namespace varolan::sim
