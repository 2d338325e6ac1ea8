#pragma once

#include <string>

// The agent program of this build.
inline const std::string kAgent = std::string(VAROLAN_BINARY_DIR) + "/varolancard-utility";
