#pragma once
// The system's package tools as the privileged step asks them: always by absolute path, with an
// argument vector (no shell), their standard error discarded (a malformed package must not get
// its bytes echoed by a tool into root's output).
#include <map>
#include <string>
#include <vector>

namespace varolan::updater {

// This product's package name.
inline constexpr const char kProductPackage[] = "varolancard-utility";

inline constexpr const char kDpkg[] = "/usr/bin/dpkg";
inline constexpr const char kDpkgDeb[] = "/usr/bin/dpkg-deb";
inline constexpr const char kDpkgQuery[] = "/usr/bin/dpkg-query";

// Runs command and collects its standard output (at most maxBytes); the exit status, or -1 when
// it could not be started, did not exit normally or wrote more than maxBytes.
int RunAndRead(const std::vector<std::string>& command, std::string& output,
               size_t maxBytes = 65536);

// The control fields of a package file ("dpkg-deb --field"): name to value; empty when the
// file is not a package.
std::map<std::string, std::string> PackageFields(const std::string& debPath,
                                                 const std::vector<std::string>& names);

// The version of this product the system has installed; the version this program was built as
// when the package is not installed (an updater run from a build tree by its administrator).
std::string InstalledVersion();

// "dpkg --print-architecture"; empty when it cannot be asked.
std::string SystemArchitecture();

// "dpkg --compare-versions a gt b".
bool DebVersionNewer(const std::string& a, const std::string& b);

}  // namespace varolan::updater
