#pragma once
// The computer's name and the name of the user the agent runs as (the renewal enrolment binds
// a card to both).
#include <string>

namespace varolan {

// gethostname; throws std::runtime_error when the system gives none.
std::string ComputerName();
// The login name of the effective user; throws std::runtime_error when it has none.
std::string UserName();

}  // namespace varolan
