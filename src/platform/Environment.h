#pragma once

#include <string>

namespace varolan {

// An environment variable's value; empty when it is not set.
std::string EnvironmentValue(const char* name);

}  // namespace varolan
