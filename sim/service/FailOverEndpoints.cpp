// Server selection: the fail-over list and the error report.
#include "sim/service/Endpoints.h"

namespace varolan::sim {

// Registers the two fail-over GET endpoints: "/sc/failoverlist" returns whatever reply the state
// holds (set through "/_sim/failover"), and "/sc/raiseerror" records ErrorCode against SID only
// when that session exists and is valid, otherwise replying "Invalid session" and recording
// nothing.
void AddFailOverEndpoints(EndpointTable& table) {
    table.push_back({"GET", "/sc/failoverlist", [](const RequestRecord&, ServiceState& state) {
                         return state.FailOverReply();
                     }});

    table.push_back({"GET", "/sc/raiseerror", [](const RequestRecord& r, ServiceState& state) {
                         std::string sid = r.param("SID").value_or("");
                         auto session = state.FindSession(sid);
                         if (!session || !session->valid)
                             return std::string("Invalid session");
                         state.RecordError(sid, r.param("ErrorCode").value_or(""));
                         return std::string("OK");
                     }});
}

}  // namespace varolan::sim
