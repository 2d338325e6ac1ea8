// The control port: tests and the demo read the simulator's state and flip its switches over
// HTTP when it runs as a separate process.
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/ByteConv.h"
#include "sim/service/ServiceSim.h"
#include "sim/service/TransactionSideState.h"

namespace varolan::sim {

namespace {

// Looks first in the body decoded as a form, whatever its content type, and takes the first
// matching pair; only then the query parameters, then fallback. A body "on=0" with a query "?on=1"
// gives "0".
std::string Param(const httplib::Request& req, const std::string& name,
                  const std::string& fallback = "") {
    for (const auto& [key, value] : DecodeForm(req.body)) {
        if (key == name)
            return value;
    }
    return req.has_param(name) ? req.get_param_value(name) : fallback;
}

// Empty or non-numeric text gives fallback, and so do out-of-range values; stoi reads a leading
// number, so "12abc" gives 12.
int IntParam(const httplib::Request& req, const std::string& name, int fallback) {
    std::string text = Param(req, name);
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

// The state's members; with <parts> not empty only those (a long run asks for one list, or with
// "counts" for the transaction requests' number, without the sim building every record again).
nlohmann::json StateJson(ServiceState& state, const std::string& parts = "") {
    // Whole names are matched by wrapping both sides in commas: parts "logs,errors" becomes
    // ",logs,errors,", which contains ",logs," but not ",log,".
    auto wanted = [&](const char* name) {
        return parts.empty() ||
               ("," + parts + ",").find("," + std::string(name) + ",") != std::string::npos;
    };
    // The counts object appears only when asked for by name; an empty parts returns every list but
    // no counts.
    const bool counts = !parts.empty() && wanted("counts");
    nlohmann::json j = nlohmann::json::object();
    if (wanted("connections"))
        j["connections"] = state.ConnectionCount();
    if (wanted("requests")) {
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
    }
    if (wanted("sessions")) {
        j["sessions"] = nlohmann::json::array();
        for (const auto& s : state.Sessions()) {
            j["sessions"].push_back({{"sessionID", s.sessionID},
                                     {"cardSN", s.cardSN},
                                     {"port", s.httpPort},
                                     {"valid", s.valid}});
        }
    }
    if (wanted("errors")) {
        j["errors"] = nlohmann::json::array();
        for (const auto& [sid, text] : state.RaisedErrors())
            j["errors"].push_back({{"sessionID", sid}, {"text", text}});
    }
    if (wanted("logs"))
        j["logs"] = state.Logs();
    if (wanted("directories")) {
        j["directories"] = nlohmann::json::object();
        for (const auto& [sid, dir] : state.Directories())
            j["directories"][sid] = {{"pageSize", dir.first}, {"hex", BytesToHex(dir.second)}};
    }
    if (wanted("cardFiles")) {
        j["cardFiles"] = nlohmann::json::object();
        for (const auto& [serial, copy] : state.Transactions().AllCardFiles()) {
            nlohmann::json files = nlohmann::json::array();
            for (const auto& f : copy.files)
                files.push_back({{"type", f.fileType}, {"hex", BytesToHex(f.data)}});
            j["cardFiles"][serial] = {{"certain", copy.certain}, {"files", files}};
        }
    }
    if (wanted("transactionRequests") || counts) {
        // The request list is fetched once and serves both the count and the full list.
        const auto requests = state.Transactions().TransactionRequests();
        if (counts)
            j["counts"]["transactionRequests"] = requests.size();
        if (wanted("transactionRequests")) {
            j["transactionRequests"] = nlohmann::json::array();
            for (const auto& r : requests) {
                j["transactionRequests"].push_back(
                    {{"cardSN", r.cardSN}, {"fields", r.fields}, {"served", r.served}});
            }
        }
    }
    // What transactions sent up: files (GT, GF), raw command results (RC) and dumps (SD).
    if (wanted("uploads")) {
        j["uploads"] = nlohmann::json::array();
        for (const auto& u : state.Transactions().Uploads()) {
            nlohmann::json files = nlohmann::json::array();
            for (const auto& f : u.files)
                files.push_back({{"type", f.fileType}, {"text", f.hexText}});
            j["uploads"].push_back(
                {{"path", u.path}, {"sessionID", u.sessionID}, {"files", files}});
        }
    }
    if (wanted("rawResults")) {
        j["rawResults"] = nlohmann::json::array();
        for (const auto& r : state.Transactions().RawResults()) {
            j["rawResults"].push_back(
                {{"transactionID", r.transactionID}, {"hex", BytesToHex(r.result)}});
        }
    }
    if (wanted("dumps")) {
        j["dumps"] = nlohmann::json::array();
        for (const auto& d : state.Transactions().Dumps()) {
            j["dumps"].push_back({{"transactionID", d.transactionID},
                                  {"config", BytesToHex(d.config)},
                                  {"fat", BytesToHex(d.fat)}});
        }
    }
    return j;
}

// A transaction from its JSON form: {"cardSN", "transactionID", "records": [[code, fields after
// the identifier...]...], "files": [{"type", "index", "message", "hex"}...]}. The identifier is
// put into every record, and "BT" and "ET" records are added when missing, so a caller writes
// only what the transaction does.
std::optional<std::pair<std::string, QueuedTransaction>> TransactionFromJson(
    const std::string& body, uint64_t serial) {
    // A JSON parse error, a missing cardSN or records, or a field of the wrong type all end in
    // nullopt through the catch below.
    try {
        const auto j = nlohmann::json::parse(body);
        const std::string cardSN = j.at("cardSN").get<std::string>();
        if (cardSN.empty())
            return std::nullopt;
        QueuedTransaction t;
        // Without a transactionID the caller's counter names it, e.g. serial 3 gives "IT-3".
        t.transactionID = j.value("transactionID", "");
        if (t.transactionID.empty())
            t.transactionID = "IT-" + std::to_string(serial);
        // An empty records array, or any record with no code, rejects the whole transaction.
        if (j.at("records").empty())
            return std::nullopt;
        for (const auto& r : j.at("records")) {
            std::vector<std::string> fields = r.get<std::vector<std::string>>();
            if (fields.empty())
                return std::nullopt;
            // The identifier goes second, after the code: ["A", "x"] with identifier "IT-3"
            // becomes ["A", "IT-3", "x"].
            fields.insert(fields.begin() + 1, t.transactionID);
            t.records.push_back(std::move(fields));
        }
        // Only the first and last records are checked, so a list that starts with BT but does not
        // end in ET gets just the ET record appended.
        if (t.records.empty() || t.records.front()[0] != "BT")
            t.records.insert(t.records.begin(), {"BT", t.transactionID, "Updating card..."});
        if (t.records.back()[0] != "ET")
            t.records.push_back({"ET", t.transactionID, "Card updated."});
        // "files" is optional; "type" is required, "index" defaults to -1, "message" and "hex" to
        // empty, and the hex text is decoded to bytes.
        for (const auto& f : j.value("files", nlohmann::json::array())) {
            t.files.push_back({f.at("type").get<int>(), f.value("index", -1),
                               f.value("message", std::string()),
                               HexToBytes(f.value("hex", std::string()))});
        }
        return std::make_pair(cardSN, std::move(t));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void AddInspectionRoutes(httplib::Server& server, ServiceSim& sim) {
    // Shared reply for routes that only succeed or fail: 200 with "OK" or 400 with "Bad request".
    auto ok = [](httplib::Response& res, bool good) {
        res.status = good ? 200 : 400;
        res.set_content(good ? "OK" : "Bad request", "text/plain");
    };
    server.Get("/_sim/state", [&sim](const httplib::Request& req, httplib::Response& res) {
        // parts is read from the query only, unlike Param, e.g.
        // "/_sim/state?parts=sessions,counts".
        const std::string parts = req.has_param("parts") ? req.get_param_value("parts") : "";
        res.set_content(StateJson(sim.State(), parts).dump(), "application/json");
    });
    server.Post("/_sim/fault", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        // An absent kind counts as "none", which still stores a fault, its kind left as Fault
        // constructs it; an unknown kind replies 400 and stores nothing.
        std::string kind = Param(req, "kind", "none");
        Fault fault;
        // count, status and ms fall back to -1, 500 and 0 when absent or not numeric.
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
        // on defaults to "1", and any other value turns refusal off; the reply is 400 when the
        // listeners cannot be bound again.
        ok(res, sim.SetRefusing(Param(req, "on", "1") == "1"));
    });
    server.Post("/_sim/certificate",
                [&sim, ok](const httplib::Request& req, httplib::Response& res) {
                    // Replies 400 for a name Start did not load.
                    ok(res, sim.SetCertificate(Param(req, "name")));
                });
    server.Post("/_sim/script", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        // The scripted body is taken by TakeScriptedReply in the request handler in place of the
        // endpoint's own handler; count defaults to 1.
        sim.State().ScriptReply(Param(req, "path"), Param(req, "body"), IntParam(req, "count", 1));
        ok(res, true);
    });
    server.Post("/_sim/failover", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        sim.State().SetFailOverReply(Param(req, "raw"));
        ok(res, true);
    });
    server.Post("/_sim/card", [&sim, ok](const httplib::Request& req, httplib::Response& res) {
        CardRecord card;
        // Each field not given keeps CardRecord's own default, since that default is passed as the
        // fallback.
        card.status = Param(req, "status", card.status);
        card.auth = Param(req, "auth", card.auth);
        card.uploadFileTypes = Param(req, "uploadFileTypes", card.uploadFileTypes);
        card.terminationMessage = Param(req, "terminationMessage", card.terminationMessage);
        // An absent cardSN is passed on as an empty serial.
        sim.State().SetCard(Param(req, "cardSN"), card);
        ok(res, true);
    });
    // Queues a transaction for a card (JSON body, see TransactionFromJson); replies with its
    // identifier.
    server.Post("/_sim/transaction", [&sim](const httplib::Request& req, httplib::Response& res) {
        // One counter for the whole process, shared by every simulator in it; it advances even
        // when the body is rejected, so generated identifiers can skip numbers.
        static std::atomic<uint64_t> counter{0};
        auto parsed = TransactionFromJson(req.body, ++counter);
        if (!parsed) {
            res.status = 400;
            res.set_content("Bad transaction", "text/plain");
            return;
        }
        // The identifier is copied before the transaction is moved into the queue.
        const std::string id = parsed->second.transactionID;
        sim.State().Transactions().Queue(parsed->first, std::move(parsed->second));
        res.set_content(id, "text/plain");
    });
    server.Post("/_sim/clear", [&sim, ok](const httplib::Request&, httplib::Response& res) {
        sim.State().ClearRecords();
        ok(res, true);
    });
}

}  // namespace varolan::sim
