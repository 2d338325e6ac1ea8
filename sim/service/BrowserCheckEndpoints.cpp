// The browser extension check: the service's incompatibility rules, as tests set them.
#include "common/ByteConv.h"
#include "sim/service/Endpoints.h"

namespace varolan::sim {

void ServiceState::SetBrowserRules(const std::vector<std::vector<std::string>>& rules) {
    std::lock_guard lock(FLock);
    FBrowserRules = rules;
}

std::vector<std::vector<std::string>> ServiceState::BrowserRules() const {
    std::lock_guard lock(FLock);
    return FBrowserRules;
}

void AddBrowserCheckEndpoints(EndpointTable& table) {
    // "OK", then one record per rule when the agent asks for the expressions (SendRegEx=1).
    table.push_back({"POST", "/sc/browsercheck", [](const RequestRecord& r, ServiceState& state) {
                         std::string reply = "OK";
                         if (r.param("SendRegEx").value_or("") != "1")
                             return reply;
                         for (const std::vector<std::string>& rule : state.BrowserRules()) {
                             reply += kRecordSeparator;
                             for (size_t i = 0; i < rule.size(); ++i) {
                                 if (i > 0)
                                     reply += kFieldSeparator;
                                 reply += rule[i];
                             }
                         }
                         return reply;
                     }});
}

}  // namespace varolan::sim
