#pragma once
// The updater's privileged step, run as root through the elevation command (the polkit action
// names the installed updater alone). Whoever asked for it, the user's word decides only which
// file is looked at; root decides whether it is this product's update:
// - the offer is fetched here, over verified HTTPS, from the update host of the system-wide
//   deployment file (SystemOffer.h);
// - the file is opened without following a link anywhere in its path, must be a regular file
//   of the invoking user's and exactly the offer's size (nothing more is ever read), and is
//   copied into a folder only root can write while its SHA-256 is taken;
// - the copy must have the offer's digest (when the offer carries one), and its control fields
//   this product's name, the offer's version (newer than the installed one) and the system's
//   architecture;
// - only then is the copy installed, with the system's package tool (kPackageTool, never one
//   the environment chooses).
// An offer without a digest binds the package by its size alone: a package of this product's
// name and the offered version and size, built by someone else, would pass. Update hosts should
// always publish the digest.
#include <string>

namespace varolan::updater {

inline constexpr const char kPrivilegedInstallOption[] = "--install-package";
inline constexpr const char kPackageTool[] = "/usr/bin/apt-get";
// Under it, a fresh folder (mode 0700, owned by root) holds the copy while it is installed.
inline constexpr const char kRootCopyParent[] = "/var/cache";

// The exit status of the privileged step: the package tool's, or 70 when the step could not
// run (not root, no offer, the file not a regular file of the user's, a link in its path,
// unreadable), 71 when the file is not the offered package. Reasons go to standard error and
// never describe the file's contents.
int PrivilegedInstall(const std::string& packagePath);

// sha256Hex is 64 hexadecimal digits.
bool IsSha256Hex(const std::string& sha256Hex);

}  // namespace varolan::updater
