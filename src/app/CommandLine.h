#pragma once
// The options the program answers before any window or single-instance check: --help and
// --version print to standard output and end the program, as command-line programs do. Every
// other argument is left to the toolkit.
#include <optional>
#include <ostream>

namespace varolan {

// The exit status when an option was answered; none when the program should start.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, std::ostream& out);

}  // namespace varolan
