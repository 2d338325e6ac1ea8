#pragma once
// Opening a file of the user's as root: no symbolic link is followed anywhere in the path, so
// a folder of the path that the user turned into a link to somewhere of root's is refused
// instead of read.
#include <string>

namespace varolan::updater {

// Opens the absolute path read-only (close-on-exec, non-blocking: a FIFO does not hang the
// step); -1 with errno set when it cannot, ELOOP when a component is a link.
int OpenWithoutLinks(const std::string& path);

}  // namespace varolan::updater
