#pragma once
// The check "local-server": the port the agent takes for its local HTTP server and whether
// that server answers. The configured port ("ServerPort", 8080 by default) is probed with a
// bind to 127.0.0.1 (SO_REUSEADDR only, closed at once) when no agent of ours runs or when our
// agent listens elsewhere; a port that is taken names the process that holds it when /proc
// lets us see it. A running agent's server gets one request for its status page (no action, no
// change) over loopback.
//
// Verdicts and codes:
//   PASS "ok"            no agent runs and the configured port is free; or the agent's server
//                        answers on the configured port (or on another, the configured one
//                        being free now)
//   PASS "port-taken"    another program holds the configured port; the agent listens (or
//                        would listen) on the next free one, which the card session reports
//                        to the service, so the web application still finds it
//   FAIL "no-free-port"  no agent runs and no port of the agent's search is free
//   FAIL "not-listening" the agent runs without a local server
//   FAIL "no-answer"     the agent's server did not answer the status page's request
//   FAIL "bad-status"    it answered with a status other than 200
//   SKIP "no-time"       the diagnosis ran out of time before this check
// Facts: "configured-port"; "agent-port" (an agent runs); "would-take-port" (none runs);
// "configured-port-taken" (true/false, when probed); "holder-pid", "holder-name",
// "holder-uid" (when known); "http-status" or "error" (the request to the agent's server).
#include <chrono>
#include <optional>
#include <string>

#include "app/diagnosis/DiagnosisReport.h"
#include "app/diagnosis/RunningAgentCheck.h"

namespace varolan {

DiagnosisCheck CheckLocalServer(int configuredPort, const RunningAgentInfo& agent,
                                std::chrono::steady_clock::time_point deadline);

// Whether 127.0.0.1:port would refuse our server's bind now (SO_REUSEADDR only, as the agent
// binds).
bool LoopbackPortTaken(int port);

// The process listening on the port where 127.0.0.1 would collide with it, from /proc (only
// processes we may look into).
struct PortHolder {
    long long pid = 0;  // 0 when the socket was found but not its process
    std::string name;   // the program's file name
    long long uid = -1;
};
std::optional<PortHolder> FindPortHolder(int port, std::chrono::steady_clock::time_point deadline);

}  // namespace varolan
