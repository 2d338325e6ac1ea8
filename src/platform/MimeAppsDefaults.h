#pragma once
// The desktop's default applications as the freedesktop.org mimeapps.list files record them
// (what `xdg-settings get default-web-browser` reports on most desktops).
#include <string>
#include <vector>

namespace varolan {

// The mimeapps.list files in the order they are consulted: the user's configuration folder, the
// system configuration folders, then the user's and the system's data folders; in each, the
// current desktop's own "<desktop>-mimeapps.list" before the common one. Taken from HOME and the
// XDG_* variables; files that do not exist are listed too.
std::vector<std::string> MimeAppsListFiles();

// The first desktop id that the first file with an entry for mimeType lists under
// [Default Applications]; empty when none does.
std::string DefaultApplicationFor(const std::vector<std::string>& files,
                                  const std::string& mimeType);

}  // namespace varolan
