#include "update/updater/PrivilegedInstall.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "update/updater/UpdaterSteps.h"

namespace varolan::updater {

namespace {

constexpr int kCannotRun = 70;
constexpr int kDigestMismatch = 71;

int Refuse(const std::string& why) {
    std::cerr << "varolancard-updater: " << why << std::endl;
    return kCannotRun;
}

// Removes the copy and its folder whatever happens.
class RootCopy {
  public:
    RootCopy() {
        FFolder = std::string(kRootCopyParent) + "/varolancard-update.XXXXXX";
        if (!::mkdtemp(FFolder.data()))
            FFolder.clear();
    }
    ~RootCopy() {
        if (FFd >= 0)
            ::close(FFd);
        if (!FPath.empty())
            ::unlink(FPath.c_str());
        if (!FFolder.empty())
            ::rmdir(FFolder.c_str());
    }
    bool Open(const std::string& name) {
        if (FFolder.empty())
            return false;
        FPath = FFolder + "/" + name;
        FFd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FFd < 0)
            FPath.clear();
        return FFd >= 0;
    }
    bool Finish() {
        bool ok = ::fsync(FFd) == 0 && ::close(FFd) == 0;
        FFd = -1;
        return ok;
    }
    int fd() const { return FFd; }
    const std::string& path() const { return FPath; }
    const std::string& folder() const { return FFolder; }

  private:
    std::string FFolder;
    std::string FPath;
    int FFd = -1;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool IsSha256Hex(const std::string& sha256Hex) {
    if (sha256Hex.size() != 64)
        return false;
    for (unsigned char c : sha256Hex) {
        if (!std::isxdigit(c))
            return false;
    }
    return true;
}

int PrivilegedInstall(const std::string& packagePath, const std::string& sha256Hex) {
    if (::geteuid() != 0)
        return Refuse("the package is installed by root only");
    if (packagePath.empty() || packagePath[0] != '/' || !IsSha256Hex(sha256Hex))
        return Refuse("an absolute package path and its SHA-256 are needed");

    // The last component is never followed; the folders above are the user's own.
    int in = ::open(packagePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return Refuse("cannot open " + packagePath + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return Refuse(packagePath + " is not a regular file");
    }

    RootCopy copy;
    size_t slash = packagePath.find_last_of('/');
    // apt-get takes a local package by its name ending in ".deb".
    if (!copy.Open(packagePath.substr(slash + 1))) {
        ::close(in);
        return Refuse("cannot make a copy under " + std::string(kRootCopyParent) + ": " +
                      std::strerror(errno));
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    char buffer[65536];
    while (ok) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got)) == 1 &&
             WriteAll(copy.fd(), buffer, static_cast<size_t>(got));
    }
    ::close(in);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && copy.Finish();
    if (!ok)
        return Refuse("cannot copy " + packagePath);
    const std::string copied =
        LowerCaseAscii(BytesToHex(Bytes(reinterpret_cast<const char*>(digest), length)));
    if (copied != LowerCaseAscii(sha256Hex)) {
        std::cerr << "varolancard-updater: " << packagePath
                  << " is not the package that was downloaded (SHA-256 " << copied << ")"
                  << std::endl;
        return kDigestMismatch;
    }
    // The copy is what gets installed: nothing the user runs can change it now.
    return RunAndWait({kPackageTool, "install", "-y", copy.path()});
}

}  // namespace varolan::updater
