#pragma once
// The folder downloads are saved in: the user's own, mode 0700, never the shared /tmp, so no
// other user can replace or read a file between its check and its use.
#include <string>

namespace varolan {

// "$XDG_CACHE_HOME/varolancard/updates", else "$HOME/.cache/varolancard/updates"; empty when
// neither is set.
std::string DefaultUpdateDownloadFolder();

// Creates folder (and missing parents) and makes sure it is a real directory (not a symbolic
// link) owned by this user with mode 0700, tightening the mode of one we own. False, with the
// reason in error, when it cannot be made private.
bool PreparePrivateFolder(const std::string& folder, std::string& error);

}  // namespace varolan
