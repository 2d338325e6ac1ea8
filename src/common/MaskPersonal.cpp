#include "common/MaskPersonal.h"

#include <regex>

namespace varolan {

std::string MaskPersonal(const std::string& value) {
    if (value.empty())
        return value;
    const size_t at = value.find('@');
    if (at != std::string::npos && at > 0)
        return value.substr(0, 1) + "***" + value.substr(at);
    return value.substr(0, 1) + "***";
}

std::string MaskEmailAddresses(const std::string& text) {
    static const std::regex address(
        R"(([A-Za-z0-9])[A-Za-z0-9._%+-]*(@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+))");
    return std::regex_replace(text, address, "$1***$2");
}

}  // namespace varolan
