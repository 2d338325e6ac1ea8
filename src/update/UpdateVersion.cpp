/*
 * Parses dotted version texts into three integer parts and orders them by major, then minor, then
 * patch. The string overload of CompareVersions parses both sides first. A malformed part falls
 * back to 0 instead of failing, so no version text is ever rejected.
 */
#include "update/UpdateVersion.h"

#include <charconv>

namespace varolan {

namespace {

// An optional sign followed by decimal digits and nothing else; anything else (empty text,
// spaces, letters, a value out of range) counts as 0.
long long PartValue(const std::string& part) {
    const char* first = part.data();
    const char* last = part.data() + part.size();
    // from_chars accepts only '-', so a '+' is stepped over by hand: "+3" is 3 and "-3" is -3.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return 0;
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

}  // namespace

VersionNumber ParseVersion(const std::string& text) {
    VersionNumber version;
    size_t firstDot = text.find('.');
    version.major = PartValue(text.substr(0, firstDot));
    if (firstDot == std::string::npos)
        return version;
    size_t secondDot = text.find('.', firstDot + 1);
    // This is the length between the two dots. For "4.12.7", firstDot is 1 and secondDot is 4, so
    // 4 - 1 - 1 = 2 characters, which gives "12".
    version.minor = PartValue(text.substr(firstDot + 1, secondDot == std::string::npos
                                                            ? std::string::npos
                                                            : secondDot - firstDot - 1));
    if (secondDot == std::string::npos)
        return version;
    version.patch = PartValue(text.substr(secondDot + 1));
    return version;
}

int CompareVersions(const VersionNumber& a, const VersionNumber& b) {
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    return 0;
}

int CompareVersions(const std::string& a, const std::string& b) {
    return CompareVersions(ParseVersion(a), ParseVersion(b));
}

}  // namespace varolan
