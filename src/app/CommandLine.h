#pragma once
// The options the program answers before any window or single-instance check: --help and
// --version print to standard output and end the program, as command-line programs do; --diagnose
// (with --json) runs the field diagnosis. The agent itself takes no arguments: an unknown option
// or argument is refused with the usage (exit status 2) and nothing starts. The toolkit's own
// options (-platform, -display, -style ...) go through to it.
#include <ostream>

namespace varolan {

struct CommandLineChoice {
    enum class Action { StartAgent, Exit, Diagnose };
    Action action = Action::StartAgent;
    int status = 0;     // the exit status, for Exit
    bool json = false;  // the report as JSON, for Diagnose
};

// out: the answers (help, version); err: a refusal.
CommandLineChoice ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

}  // namespace varolan
