#pragma once
// `varolan-cardsim control SOCKET REQUEST...`: one request to a running card, reply on stdout.
#include <string>
#include <vector>

namespace varolan::sim {

// Sends one line, returns the reply line; throws std::runtime_error when nobody answers.
std::string sendControlRequest(const std::string& socketPath, const std::string& request);

// Exit code 0 for an "OK" reply, 1 for "ERR", 2 when the card cannot be reached.
int runControlCommand(const std::vector<std::string>& args);

}  // namespace varolan::sim
