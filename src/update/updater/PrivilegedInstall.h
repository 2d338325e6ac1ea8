#pragma once
// The updater's privileged step, run as root through the elevation command: it installs
// exactly the package the agent downloaded. The package lies in the user's home, where any
// program of the user could replace it after the administrator has typed the password; so
// this step opens it without following links, copies it into a folder only root can write
// while hashing the bytes it copies, checks that SHA-256 against the digest it was handed
// (taken when the download ended), and installs that copy with the system's package tool.
// Nothing of the environment chooses the tool: it is always kPackageTool.
#include <string>

namespace varolan::updater {

inline constexpr const char kPrivilegedInstallOption[] = "--install-package";
inline constexpr const char kPackageTool[] = "/usr/bin/apt-get";
// Under it, a fresh folder (mode 0700, owned by root) holds the copy while it is installed.
inline constexpr const char kRootCopyParent[] = "/var/cache";

// The exit status of the privileged step: the package tool's, or 70 when the step could not
// run (not root, the package not a regular file, a link, unreadable), 71 when the copy's
// SHA-256 is not sha256Hex. Reasons go to standard error.
int PrivilegedInstall(const std::string& packagePath, const std::string& sha256Hex);

// sha256Hex is 64 hexadecimal digits.
bool IsSha256Hex(const std::string& sha256Hex);

}  // namespace varolan::updater
