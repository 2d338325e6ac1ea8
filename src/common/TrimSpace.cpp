/*
 * Cuts ASCII white space from both ends; an empty or all-space text gives an empty string.
 */
#include "common/TrimSpace.h"

namespace varolan {

std::string TrimAsciiSpace(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    // Example: " ab " has begin 1 and last 2, so the length is 2.
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace varolan
