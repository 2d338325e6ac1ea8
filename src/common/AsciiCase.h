#pragma once
// Case folding for protocol words, hosts and names: ASCII letters only, so that the result never
// depends on the process's locale.
#include <string>

namespace varolan {

// The text with every ASCII letter in lower case (other bytes unchanged).
std::string LowerCaseAscii(std::string text);

}  // namespace varolan
