/*
 * Runs one update-manifest check on its own thread. Start runs Execute, which fetches the manifest
 * over HTTPS and turns it into a TUpdateInfo; the thread queues that result only if Stop was not
 * called meanwhile, then sets FFinished for the reaper. FStop is also the HTTP client's abort
 * flag, so Stop cuts a transfer short as well. Every failure, exceptions included, ends as a
 * logged error plus user text in info.error.
 */
#include "update/TCheckForUpdateThread.h"

#include <optional>

#include "server/HttpClient.h"

namespace varolan {

namespace {

const std::string kFailed = "Update check failed. ";

struct CheckFailure {
    std::string logged;    // the posted error
    std::string userText;  // TUpdateInfo::error
};

// Pairs the logged line with the text the user sees. For example, "boom" logs "Update check
// failed. boom" and shows "Unable to update right now. Please try later. boom".
CheckFailure Failure(const std::string& message) {
    return {kFailed + message, "Unable to update right now. Please try later. " + message};
}

}  // namespace

TCheckForUpdateThread::TCheckForUpdateThread(UpdateCheckSettings settings, bool silent)
    : silent(silent), FSettings(std::move(settings)) {}

// Stop comes before Join so a transfer in progress is aborted rather than waited out. The join
// keeps the thread's lambda from touching members after destruction.
TCheckForUpdateThread::~TCheckForUpdateThread() {
    Stop();
    Join();
}

void TCheckForUpdateThread::Start() {
    FThread = std::thread([this] {
        TUpdateInfo info = Execute();
        // FStop is read after Execute returns, so a check stopped during its transfer queues
        // nothing. FFinished is set last, even when nothing was posted.
        if (!FStop)
            PostRecord(info);
        FFinished = true;
    });
}

void TCheckForUpdateThread::Join() {
    if (FThread.joinable())
        FThread.join();
}

TUpdateInfo TCheckForUpdateThread::Execute() {
    TUpdateInfo info;
    info.silent = silent;
    try {
        HttpClient client;
        client.SetCAFile(FSettings.caFile);
        // The update host may sit one CA deeper than the service.
        client.SetVerifyDepth(3);
        client.SetAbortFlag(&FStop);
        PostStatusLog("Checking for VarolanCard Utility updates...", true, true);
        std::optional<CheckFailure> failure;
        if (FSettings.updateHost.rfind("https://", 0) != 0) {
            // The manifest decides what gets installed: it is read over verified TLS only.
            failure =
                Failure("The update host is not an https:// address: " + FSettings.updateHost);
        } else {
            HttpRequest request;
            request.url = FSettings.updateHost + kUpdateManifestPath;
            request.connectTimeoutMs = FSettings.connectTimeoutMs;
            request.readTimeoutMs = FSettings.readTimeoutMs;
            HttpResult reply = client.Perform(request);
            // Read timeout is tested before connect timeout, and both before ok, so each gets its
            // own user text instead of the generic errorMessage.
            if (reply.readTimeout) {
                failure = CheckFailure{kFailed + "Read timeout.",
                                       "The web server failed to respond in time. Please check "
                                       "your Internet service and try again later."};
            } else if (reply.connectTimeout) {
                failure = CheckFailure{kFailed + "Connect timeout.",
                                       "Unable to connect to the web server. Please check your "
                                       "Internet service or try again later."};
            } else if (!reply.ok) {
                failure = Failure(reply.errorMessage);
            } else {
                ManifestResult result = ParseUpdateManifest(reply.body, FSettings.runningVersion,
                                                            FSettings.platformElement);
                // NoPlatform and Latest leave updateAvailabe false with no error, which the
                // controller reports as the latest version on a non-silent check.
                switch (result.outcome) {
                    case ManifestOutcome::NoPlatform:
                        PostStatusLog("No updates for this platform.", true, true);
                        break;
                    case ManifestOutcome::Latest:
                        PostStatusLog("You have the latest version.", true, true);
                        break;
                    case ManifestOutcome::Found:
                        PostStatusLog("There is a new version avaialble.", true, true);
                        info.updateAvailabe = true;
                        info.url = result.offer.url;
                        info.filename = result.offer.filename;
                        info.fileSize = result.offer.fileSize;
                        info.newVersion = result.offer.newVersion;
                        info.mandatory = result.offer.mandatory;
                        info.sha256 = result.offer.sha256;
                        break;
                }
            }
        }
        if (failure) {
            PostErrorLog(failure->logged);
            info.error = failure->userText;
        }
    } catch (const std::exception& e) {
        CheckFailure failure = Failure(e.what());
        PostErrorLog(failure.logged);
        info.error = failure.userText;
    }
    // Set on every path, failures included; the controller saves it only when error is empty.
    info.lastUpdateCheck = PostingNow();
    return info;
}

}  // namespace varolan
