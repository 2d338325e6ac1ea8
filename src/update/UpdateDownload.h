#pragma once
// Downloading the offered installer: its own HTTPS client (no retry dialog, no shared transport
// lock), streamed into a private folder, never more than the offered size, kept only when the
// size (and the digest, when offered) match. GUI thread (the progress window follows it).
#include <atomic>
#include <functional>
#include <string>

#include "runtime/MessageQueue.h"
#include "server/HttpClient.h"

namespace varolan {

struct UpdateDownloadSettings {
    std::string folder;  // private download folder (PrivateFolder.h)
    std::string caFile;  // extra trusted CA certificates, may be empty
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 30000;
    // Set when the program begins to shut down: a download in progress ends at once.
    const std::atomic<bool>* abort = nullptr;
};

// The offered file name reduced to a plain base name (what follows the last "/" or "\");
// empty when nothing usable is left ("", ".", "..", control characters).
std::string PlainBaseName(const std::string& filename);

// Downloads offer.url into settings.folder as PlainBaseName(offer.filename) and sets filepath
// and sha256: the offer's digest when it has one (and the file matched it), else the digest of
// the bytes received, taken before the file is given its name (the updater's privileged step
// installs only a package with this digest).
// Refuses (posting why) an address that is not https://, an unusable file name, a folder that
// cannot be made private; "Update file not downloaded properly. Update aborted." when the size
// differs from offer.fileSize; a digest mismatch when offer.sha256 is set. Nothing is left in
// the folder after a failure. onProgress runs after every block received.
bool GetUpdate(const TUpdateInfo& offer, const UpdateDownloadSettings& settings,
               const std::function<void(const HttpProgress&)>& onProgress, std::string& filepath,
               std::string& sha256);

}  // namespace varolan
