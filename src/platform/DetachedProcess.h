#pragma once
// Starting another program the way the agent always does: an argument vector (never a shell),
// detached from the agent (its own session, re-parented away from us, never a zombie of ours),
// with standard input and output on /dev/null and no other descriptor of the agent.
#include <string>
#include <vector>

namespace varolan {

// Starts program (a path; no PATH search) with args after the program name, in workDir when it
// is not empty. True once the program has been executed; false with errorCode (an errno value)
// when it could not be started (missing, not executable, no such folder ...).
bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workDir, int& errorCode);

// The first executable file called name in the folders of PATH; empty when there is none.
std::string FindInPath(const std::string& name);

}  // namespace varolan
