/*
 * Keeps the first character, then asterisks, plus the text from the first '@' on when one follows.
 */
#include "common/MaskPersonal.h"

namespace varolan {

std::string MaskPersonal(const std::string& value) {
    if (value.empty())
        return value;
    const size_t at = value.find('@');
    // An '@' at index 0 is not treated as an address: "@x" becomes "@***".
    if (at != std::string::npos && at > 0)
        return value.substr(0, 1) + "***" + value.substr(at);
    return value.substr(0, 1) + "***";
}

}  // namespace varolan
