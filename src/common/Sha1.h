#pragma once
// SHA-1 digests of 8-bit text (one byte per character), as the renewal keys use them.
#include <string>

namespace varolan {

// SHA-1 of the text's bytes as 40 upper-case hexadecimal digits.
std::string Sha1Hex(const std::string& text);

}  // namespace varolan
