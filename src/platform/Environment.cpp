/*
 * Reads an environment variable as a string, empty when it is unset.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace varolan {

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace varolan
