#pragma once
// Version texts of the update manifest: "major.minor.patch", compared part by part.
#include <string>

namespace varolan {

struct VersionNumber {
    long long major = 0;
    long long minor = 0;
    long long patch = 0;
};

// The part before the first "." is major, the part between the first and the second "." is
// minor, the rest is patch. A part that is not an integer, or a missing part, counts as 0: so
// "5" is 5.0.0 and "4.0.20.1" is 4.0.0 (its rest "20.1" is not an integer).
VersionNumber ParseVersion(const std::string& text);

// Negative when a is lower than b, 0 when all three parts are equal, positive when higher.
int CompareVersions(const VersionNumber& a, const VersionNumber& b);
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace varolan
