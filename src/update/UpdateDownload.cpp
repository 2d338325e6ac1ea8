#include "update/UpdateDownload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "update/PrivateFolder.h"

namespace varolan {

namespace {

const char kNotDownloaded[] = "Update file not downloaded properly. Update aborted.";

// The SHA-256 of the file behind fd, lower-case hexadecimal; empty when it cannot be read.
std::string Sha256OfFile(int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    return LowerCaseAscii(BytesToHex(Bytes(reinterpret_cast<const char*>(digest), length)));
}

// A temporary file in the private folder, removed unless kept.
class PartialFile {
  public:
    explicit PartialFile(const std::string& folder) : FPath(folder + "/.partial-XXXXXX") {
        FFd = ::mkostemp(FPath.data(), O_CLOEXEC);
        if (FFd < 0)
            FPath.clear();
    }
    ~PartialFile() {
        if (FFd >= 0)
            ::close(FFd);
        if (!FPath.empty())
            ::unlink(FPath.c_str());
    }
    int fd() const { return FFd; }
    // Moves the file to its final name (replacing a file of that name); false when it cannot.
    bool KeepAs(const std::string& path) {
        if (::fsync(FFd) != 0 || ::rename(FPath.c_str(), path.c_str()) != 0)
            return false;
        FPath.clear();
        return true;
    }

  private:
    std::string FPath;
    int FFd = -1;
};

}  // namespace

std::string PlainBaseName(const std::string& filename) {
    size_t slash = filename.find_last_of("/\\");
    std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return {};
    for (unsigned char c : base) {
        if (c < 0x20 || c == 0x7f)
            return {};
    }
    return base;
}

bool GetUpdate(const TUpdateInfo& offer, const UpdateDownloadSettings& settings,
               const std::function<void(const HttpProgress&)>& onProgress, std::string& filepath,
               std::string& sha256) {
    filepath.clear();
    sha256.clear();
    if (offer.url.rfind("https://", 0) != 0)
        return FailWith("Update aborted. The download address is not an https:// address: " +
                        offer.url);
    const std::string name = PlainBaseName(offer.filename);
    if (name.empty())
        return FailWith("Update aborted. The update file name is not usable: " + offer.filename);
    if (offer.fileSize <= 0) {
        PostStatusLog(kNotDownloaded, true, true);
        return false;
    }
    std::string folderError;
    if (!PreparePrivateFolder(settings.folder, folderError))
        return FailWith("Update aborted. Unable to prepare the download folder " + folderError);
    const std::string target = settings.folder + "/" + name;

    PostStatusLog("Downloading update...", true, true);
    PartialFile partial(settings.folder);
    if (partial.fd() < 0)
        return FailWith("Update aborted. Unable to create a file in " + settings.folder + ": " +
                        std::strerror(errno));
    HttpClient client;
    client.SetCAFile(settings.caFile);
    client.SetAbortFlag(settings.abort);
    HttpRequest request;
    request.url = offer.url;
    request.connectTimeoutMs = settings.connectTimeoutMs;
    request.readTimeoutMs = settings.readTimeoutMs;
    // One byte past the offered size is enough to know the size is wrong.
    HttpDownloadResult reply = client.Download(request, partial.fd(), offer.fileSize, onProgress);
    if (settings.abort && settings.abort->load()) {
        // The program is closing: no pop-up, nothing kept, nothing installed.
        PostStatusLog("Update download stopped: the program is shutting down.", true, true);
        return false;
    }
    if (!reply.ok && !reply.tooLarge) {
        // The request itself failed (time-out, TLS, HTTP error): the user is told at once.
        return FailWith("Update download failed. " + reply.errorMessage, {.popup = true});
    }
    if (reply.tooLarge || reply.received != offer.fileSize) {
        PostStatusLog(kNotDownloaded, true, true);
        return false;
    }
    // Read back through the descriptor the download wrote, in the private folder, before the
    // file has a name anything else would look for.
    const std::string received = Sha256OfFile(partial.fd());
    if (received.empty() || (!offer.sha256.empty() && received != offer.sha256)) {
        return FailWith("Update file failed its integrity check (SHA-256). Update aborted.");
    }
    if (!partial.KeepAs(target))
        return FailWith("Update aborted. Unable to save " + target + ": " + std::strerror(errno));
    filepath = target;
    sha256 = received;
    PostStatusLog("Download complete.", true, true);
    return true;
}

}  // namespace varolan
