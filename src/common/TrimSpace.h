#pragma once
// Trimming of values read from files and typed by hand.
#include <string>

namespace varolan {

// The text without the ASCII white space (space, tab, CR, LF, VT, FF) at its ends; other bytes,
// such as a UTF-8 no-break space, stay.
std::string TrimAsciiSpace(const std::string& text);

}  // namespace varolan
