#pragma once
// Byte strings: card data, server cipher data and file contents are 8-bit strings.
#include <string>

namespace varolan {

using Bytes = std::string;

}  // namespace varolan
