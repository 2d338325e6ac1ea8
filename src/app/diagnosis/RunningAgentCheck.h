#pragma once
// The check "agent": whether an agent of this user runs, asked through its private channel
// (AgentChannel), never through the local HTTP server.
//
// Verdicts and codes:
//   PASS "ok"             an agent answered: pid, version, port; its last 50 status-log lines
//   SKIP "no-agent"       no agent runs: no folder or socket, or a socket left by an agent that
//                         has ended (nobody listens on it)
//   SKIP "no-time"        the diagnosis ran out of time before this check
//   FAIL "unsafe-folder"  the channel's folder is a link, another user's or not mode 0700
//   FAIL "not-ours"       the socket file or the process listening on it is another user's
//   FAIL "no-answer"      the socket accepted but no whole reply came in time
//   FAIL "bad-answer"     the reply was not the agent's status object
// Facts: "folder" (always), "pid", "version", "port", "card-session" ("yes"/"no"),
// "card-serial" (the card the agent holds, "(none)"),
// "status-log" (array of lines, secrets replaced by "…"); "detail" for a SKIP or FAIL.
#include <chrono>
#include <string>
#include <vector>

#include "app/diagnosis/DiagnosisReport.h"

namespace varolan {

struct RunningAgentInfo {
    bool running = false;  // an agent of ours answered
    long long pid = 0;
    std::string version;
    int port = -1;                       // the agent's local server, -1 when it does not listen
    bool cardSession = false;            // a card session is open
    std::string cardSerial;              // the card in the reader, as the agent read it
    std::vector<std::string> statusLog;  // its newest lines, secrets replaced
};

// out (optional) receives what the agent said; running stays false unless it answered.
DiagnosisCheck CheckRunningAgent(std::chrono::steady_clock::time_point deadline,
                                 RunningAgentInfo* out);
// The same with the channel's folder named (tests; the default is UserRuntimeFolder()).
DiagnosisCheck CheckRunningAgentIn(const std::string& folder,
                                   std::chrono::steady_clock::time_point deadline,
                                   RunningAgentInfo* out);

}  // namespace varolan
