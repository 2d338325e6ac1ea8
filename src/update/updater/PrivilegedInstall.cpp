#include "update/updater/PrivilegedInstall.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>

#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "update/updater/OpenWithoutLinks.h"
#include "update/updater/PackageTools.h"
#include "update/updater/SystemOffer.h"
#include "update/updater/UpdaterSteps.h"

namespace varolan::updater {

namespace {

constexpr int kCannotRun = 70;
constexpr int kNotTheOffer = 71;

int Refuse(const std::string& why, int status = kCannotRun) {
    std::cerr << "varolancard-updater: " << why << std::endl;
    return status;
}

// Closes a descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : FFd(fd) {}
    ~FileDescriptor() {
        if (FFd >= 0)
            ::close(FFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd() const { return FFd; }

  private:
    int FFd;
};

// The copy and its folder, removed whatever happens.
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
    RootCopy(const RootCopy&) = delete;
    RootCopy& operator=(const RootCopy&) = delete;
    // apt-get takes a local package by a path ending in ".deb"; the name is root's own.
    bool Open() {
        if (FFolder.empty())
            return false;
        FPath = FFolder + "/" + kProductPackage + ".deb";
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

bool ParseUid(const char* text, uid_t& uid) {
    if (text == nullptr || *text == '\0')
        return false;
    const char* end = text + std::strlen(text);
    auto [last, error] = std::from_chars(text, end, uid);
    return error == std::errc() && last == end;
}

// Whose file may be handed over. Under pkexec: the user who asked for the install (pkexec sets
// PKEXEC_UID itself and clears the rest of the environment). Run as root without pkexec (an
// administrator's shell, sudo): root's own file, or that of the user sudo runs for (SUDO_UID).
bool OwnerMayHandOver(uid_t owner) {
    if (const char* pkexecUid = std::getenv("PKEXEC_UID")) {
        uid_t invoking = 0;
        return ParseUid(pkexecUid, invoking) && owner == invoking;
    }
    uid_t sudoUser = 0;
    return owner == 0 || (ParseUid(std::getenv("SUDO_UID"), sudoUser) && owner == sudoUser);
}

// Copies exactly size bytes of in into the copy while hashing them; false when the file holds
// fewer or more (it may have changed since it was looked at: nothing past size is written).
bool CopyExactly(int in, RootCopy& copy, long long size, std::string& sha256) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return false;
    char buffer[65536];
    long long left = size;
    for (;;) {
        // One byte past the size is enough to know the file is larger.
        size_t want = static_cast<size_t>(std::min<long long>(sizeof buffer, left + 1));
        ssize_t got = ::read(in, buffer, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || got > left)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got)) != 1 ||
            !WriteAll(copy.fd(), buffer, static_cast<size_t>(got)))
            return false;
        left -= got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (left != 0 || EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || !copy.Finish())
        return false;
    sha256 = LowerCaseAscii(BytesToHex(Bytes(reinterpret_cast<const char*>(digest), length)));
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

int PrivilegedInstall(const std::string& packagePath) {
    if (::geteuid() != 0)
        return Refuse("the package is installed by root only");
    if (packagePath.empty() || packagePath[0] != '/')
        return Refuse("an absolute package path is needed");
    UseSystemConfigurationOnly();

    // One answer whatever is wrong with the file: which paths exist or whose files they are is
    // nothing root tells the user.
    const std::string unusable =
        "the package must be a regular file of the user who asked, reached through no link";
    FileDescriptor in(OpenWithoutLinks(packagePath));
    struct stat info {};
    if (in.fd() < 0 || ::fstat(in.fd(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !OwnerMayHandOver(info.st_uid))
        return Refuse(unusable);

    const std::string installed = InstalledVersion();
    UpdateOffer offer;
    std::string error;
    if (!FetchSystemOffer(installed, offer, error))
        return Refuse(error);
    // Checked before a byte is read: a huge (or sparse) file is never copied.
    if (info.st_size != offer.fileSize)
        return Refuse("the package is not the offered update", kNotTheOffer);

    RootCopy copy;
    if (!copy.Open()) {
        return Refuse("cannot make a copy under " + std::string(kRootCopyParent) + ": " +
                      std::strerror(errno));
    }
    std::string sha256;
    if (!CopyExactly(in.fd(), copy, offer.fileSize, sha256))
        return Refuse("the package is not the offered update", kNotTheOffer);
    if (!offer.sha256.empty() && sha256 != offer.sha256)
        return Refuse("the package is not the offered update", kNotTheOffer);

    // Read from root's copy: nothing the user runs can change what is checked and installed.
    auto fields = PackageFields(copy.path(), {"Package", "Version", "Architecture"});
    const std::string architecture = SystemArchitecture();
    if (fields["Package"] != kProductPackage || fields["Version"] != offer.newVersion ||
        architecture.empty() || fields["Architecture"] != architecture)
        return Refuse("the package is not the offered update", kNotTheOffer);
    if (!DebVersionNewer(fields["Version"], installed))
        return Refuse("the offered version is not newer than the installed " + installed,
                      kNotTheOffer);
    return RunAndWait({kPackageTool, "install", "-y", copy.path()});
}

}  // namespace varolan::updater
