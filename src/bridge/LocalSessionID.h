#pragma once
// The agent's own identifier for the web page: 40 upper-case hexadecimal digits, the SHA-1 of
// 32 random bytes from a cryptographic generator.
#include <string>

namespace varolan {

std::string MakeLocalSessionID();

}  // namespace varolan
