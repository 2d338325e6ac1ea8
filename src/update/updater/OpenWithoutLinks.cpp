/*
 * Opens an absolute path while refusing to follow a link in any component. openat2 with
 * RESOLVE_NO_SYMLINKS is tried first. When the kernel lacks that call, the path is walked one
 * component at a time, with O_NOFOLLOW at each step. Both routes use the same file flags and
 * report failure as -1 with errno set.
 */
#include "update/updater/OpenWithoutLinks.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace varolan::updater {

namespace {

constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Kernels before 5.6 have no openat2: the path is walked one folder at a time instead, each
// opened relative to the one before without following a link.
int WalkWithoutLinks(const std::string& path) {
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t start = 1;
    while (folder >= 0) {
        size_t slash = path.find('/', start);
        const std::string name =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            int fd = ::openat(folder, name.c_str(), kFileFlags);
            // close can overwrite errno, so errno is saved and restored around it; this lets the
            // caller see why openat failed.
            int saved = errno;
            ::close(folder);
            errno = saved;
            return fd;
        }
        start = slash + 1;
        // Empty names from doubled slashes are skipped, as is "."; ".." is opened like any other
        // name.
        if (name.empty() || name == ".")
            continue;
        // The walk holds one folder descriptor at a time, and each is closed as soon as the next
        // one is opened.
        int next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        ::close(folder);
        errno = saved;
        folder = next;
    }
    return -1;
}

}  // namespace

int OpenWithoutLinks(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    open_how how{};
    how.flags = kFileFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // openat2 is called through syscall. Only ENOSYS selects the walk; any other failure, such as
    // ELOOP, is returned as it is.
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS)
        return WalkWithoutLinks(path);
    return static_cast<int>(fd);
}

}  // namespace varolan::updater
