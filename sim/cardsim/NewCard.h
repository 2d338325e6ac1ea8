#pragma once
// `varolan-cardsim new`: writes a fresh card image.
#include <string>
#include <vector>

namespace varolan::sim {

// Returns the process exit code; messages go to stderr.
int runNewCommand(const std::vector<std::string>& args);

}  // namespace varolan::sim
