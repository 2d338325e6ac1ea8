#pragma once
// Replacing a small file whole, so that a crash or a full disk never leaves it half written.
#include <string>

namespace varolan {

// The file a path names once its symbolic links are followed (the path itself when it is no
// link; a dangling link gives the path it points to).
std::string FollowSymlinks(const std::string& path);

// Writes data to a temporary file beside the target, syncs it to disk, gives it the mode (and,
// where allowed, the owner) of the file it replaces, and renames it over the target. A symbolic
// link is written through to its target and stays a link. False, with the old content intact,
// when any step fails (the close included).
bool WriteFileReplacing(const std::string& path, const std::string& data);

}  // namespace varolan
