#pragma once
// Case folding for protocol words, hosts and names: ASCII letters only, so that the result never
// depends on the process's locale.
#include <string>

namespace varolan {

// The text with every ASCII letter in lower case (other bytes unchanged).
std::string LowerCaseAscii(std::string text);
// The text with every ASCII letter in upper case (other bytes unchanged).
std::string UpperCaseAscii(std::string text);
// Whether a and b are the same text but for the case of ASCII letters.
bool EqualsIgnoringCaseAscii(const std::string& a, const std::string& b);

}  // namespace varolan
