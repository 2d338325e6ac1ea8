/*
 * Gives each user a cache folder for update downloads and makes it private. The folder is created
 * if missing, opened without following a symbolic link, and accepted only as a directory owned by
 * the effective user with mode 0700; a wider mode is tightened. A failure is returned as text in
 * error, not thrown.
 */
#include "update/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace varolan {

std::string DefaultUpdateDownloadFolder() {
    // Only an absolute value counts, so an empty or relative XDG_CACHE_HOME falls through to HOME.
    // With neither set the result is empty, which PreparePrivateFolder refuses.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        return std::string(cache) + "/varolancard/updates";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache/varolancard/updates";
    return {};
}

bool PreparePrivateFolder(const std::string& folder, std::string& error) {
    if (folder.empty() || folder[0] != '/') {
        error = "not an absolute folder: \"" + folder + "\"";
        return false;
    }
    std::error_code ec;
    std::filesystem::path path(folder);
    std::filesystem::create_directories(path.parent_path(), ec);
    // EEXIST is accepted because an existing entry of that name is judged by the open and fstat
    // below, not here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    // O_NOFOLLOW: a symbolic link put in the folder's place is refused, not followed.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid != ::geteuid()) {
        error = folder + ": owned by another user";
        ok = false;
    } else if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = folder + ": " + std::strerror(errno);
        ok = false;
    } else if (!ok) {
        error = folder + ": not a folder";
    }
    ::close(fd);
    return ok;
}

}  // namespace varolan
