#include "app/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/WriteAll.h"

namespace varolan {

namespace fs = std::filesystem;

namespace {

// The folder's entry of the renamed file reaches the disk too.
void SyncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string FollowSymlinks(const std::string& path) {
    fs::path current(path);
    std::error_code ec;
    // As many links as the kernel follows before it gives up (ELOOP).
    for (int depth = 0; depth < 40; ++depth) {
        if (!fs::is_symlink(fs::symlink_status(current, ec)))
            return current.string();
        fs::path target = fs::read_symlink(current, ec);
        if (ec)
            return current.string();
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

bool WriteFileReplacing(const std::string& path, const std::string& data) {
    const fs::path target(FollowSymlinks(path));
    const std::string tmp = target.string() + ".tmp" + std::to_string(getpid());

    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A stale temporary file of an earlier run with our PID: replace it once.
        struct stat st {};
        if (errno != EEXIST || ::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::unlink(tmp.c_str()) != 0)
            return false;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
    }
    bool ok = WriteAll(fd, data);
    if (ok && replacing) {
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        // Only root may give the file away; a user keeps his own file anyway.
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)!::fchown(fd, old.st_uid, old.st_gid);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

}  // namespace varolan
