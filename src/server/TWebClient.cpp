// The transport: one request at a time under httpLock, four attempts at most, the Failed
// Connection dialog between attempts.
#include "server/TWebClient.h"

#include "server/RequestScope.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/HttpClient.h"
#include "server/TCardSession.h"
#include "server/UrlRules.h"

namespace varolan {

namespace {

constexpr int kAttempts = 4;

// Marks a client as held by a request for as long as the request may still use it.
class ClientHold {
  public:
    explicit ClientHold(std::shared_ptr<HttpClient> client) : FClient(std::move(client)) {
        ++FClient->holders;
    }
    ~ClientHold() { --FClient->holders; }
    ClientHold(const ClientHold&) = delete;
    ClientHold& operator=(const ClientHold&) = delete;
    HttpClient& client() { return *FClient; }

  private:
    std::shared_ptr<HttpClient> FClient;
};

// A retry dialog shown on the GUI thread for a worker, and its answer.
struct DialogHandoff {
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    TryAgainResult result;
};

// The failure's message text; for a TLS failure followed by the check that failed, so that the
// log says what to fix, not only what OpenSSL or curl printed.
std::string FailureText(const HttpResult& result) {
    if (result.tlsFailure == TlsFailure::None)
        return result.errorMessage;
    return result.errorMessage + " (" + TlsFailureCause(result.tlsFailure) + ")";
}

}  // namespace

TWebClient::TWebClient(ServerState& state, GuiDispatcher* gui, FailedConnectionPrompt* prompt)
    : FState(state), FGui(gui), FPrompt(prompt) {}

TWebClient::~TWebClient() = default;

void TWebClient::shutdown() {
    FShutdown.store(true);
}

std::string TWebClient::getURL(const std::string& url) {
    return getURL(url, "", kDefaultConnectTimeout, kDefaultReadTimeout);
}

std::string TWebClient::getURL(const std::string& url, const std::string& sessionID) {
    return getURL(url, sessionID, kDefaultConnectTimeout, kDefaultReadTimeout);
}

std::string TWebClient::getURL(const std::string& url, const std::string& sessionID,
                               int connectTimeout, int readTimeout) {
    return Request(false, AppendSessionID(url, sessionID), "", connectTimeout, readTimeout);
}

std::string TWebClient::postURL(const std::vector<std::string>& postData, const std::string& url,
                                const std::string& sessionID) {
    return postURL(postData, url, sessionID, kDefaultConnectTimeout, kDefaultReadTimeout, false);
}

std::string TWebClient::postURL(const std::vector<std::string>& postData, const std::string& url,
                                const std::string& sessionID, bool bSSL) {
    return postURL(postData, url, sessionID, kDefaultConnectTimeout, kDefaultReadTimeout, bSSL);
}

std::string TWebClient::postURL(const std::vector<std::string>& postData, const std::string& url,
                                const std::string& sessionID, int connectTimeout, int readTimeout,
                                bool bSSL) {
    return Request(true, AppendSessionID(ForceHttps(url, bSSL), sessionID), EncodeForm(postData),
                   connectTimeout, readTimeout);
}

std::shared_ptr<HttpClient> TWebClient::NewClient() {
    http = std::make_shared<HttpClient>();
    // At shut-down a transfer in flight stops at once instead of running out its time-outs.
    http->SetAbortFlag(&FShutdown);
    return http;
}

std::shared_ptr<HttpClient> TWebClient::ChooseClient() {
    // A client an outer request still holds (it waits in its retry dialog) is neither reused
    // nor freed: dropping our reference leaves it to its holder.
    if (FState.sessionReusesConnection.load() && http && http->holders == 0 &&
        http->IsConnected()) {
        return http;
    }
    return NewClient();
}

std::string TWebClient::Request(bool post, const std::string& url, const std::string& formBody,
                                int connectTimeout, int readTimeout,
                                const std::function<bool()>& stillWanted) {
    const std::string prefix =
        post ? "Failed to post to server: " : "Failed to get data from server: ";
    if (FShutdown.load())
        return FailedAtShutDown(prefix);
    // A wait for another request's end gives up at shut-down: that request may be one further
    // out on the GUI thread, which cannot end before this one does.
    auto lock = LockProcessingEvents(FState.httpLock, FGui, &FShutdown);
    if (!lock.owns_lock() || FShutdown.load())
        return FailedAtShutDown(prefix);
    HttpRequest request{post, url, formBody, connectTimeout, readTimeout};
    auto hold = std::make_unique<ClientHold>(ChooseClient());
    // The request's own check, else the one of the scope it is made in (the card it is for).
    const std::function<bool()> wanted = stillWanted ? stillWanted : RequestScope::Current();
    for (int attempt = 1;; ++attempt) {
        if (wanted && !wanted()) {
            PostErrorLog(prefix + "the card it was about has gone; not sent.", {.display = false});
            return {};
        }
        HttpResult result = hold->client().Perform(request);
        FConnectionsOpened += result.newConnections;
        if (result.ok)
            return result.body;
        // Never reuse a client after a failure, whatever the session allows.
        hold = std::make_unique<ClientHold>(NewClient());
        if (FShutdown.load())
            return FailedAtShutDown(prefix);
        const std::string failure = FailureText(result);
        const std::string text = prefix + failure;
        PostErrorLog(text);
        PostShortStatusText("Error");
        if (attempt >= kAttempts) {
            PostErrorLog(text);
            return {};
        }
        if (!AskTryAgain(failure, wanted).Retry()) {
            if (FShutdown.load())
                return FailedAtShutDown(prefix);
            // The dialog ended because the card went: no pop-up about a card that is gone.
            if (wanted && !wanted()) {
                PostErrorLog(prefix + "the card it was about has gone; not sent.",
                             {.display = false});
                return {};
            }
            PostErrorLog(text, {.popup = true});
            return {};
        }
    }
}

std::string TWebClient::FailedAtShutDown(const std::string& prefix) {
    // No retry dialog and no pop-up: the agent is closing.
    PostErrorLog(prefix + "the program is shutting down.", {.display = false});
    return {};
}

TryAgainResult TWebClient::AskTryAgain(const std::string& errorMessage,
                                       const std::function<bool()>& stillWanted) {
    if (!FPrompt) {
        TryAgainResult now;
        now.bTimerRanOut = true;
        return now;
    }
    // The dialog ends as if cancelled when the agent closes or the request's card goes.
    std::function<bool()> wanted = [this, stillWanted] {
        return !FShutdown.load() && (!stillWanted || stillWanted());
    };
    if (!FGui || FGui->IsGuiThread())
        return FPrompt->ShowFailedConnection(errorMessage, wanted);

    // A worker: the GUI thread shows the dialog while this thread keeps httpLock and waits.
    // The GUI thread never blocks on httpLock meanwhile (LockProcessingEvents), so it gets here.
    auto handoff = std::make_shared<DialogHandoff>();
    FailedConnectionPrompt* prompt = FPrompt;
    FGui->Post([handoff, prompt, errorMessage, wanted] {
        TryAgainResult result = prompt->ShowFailedConnection(errorMessage, wanted);
        {
            std::lock_guard<std::mutex> lock(handoff->lock);
            handoff->result = result;
            handoff->answered = true;
        }
        handoff->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(handoff->lock);
    while (!handoff->answered) {
        if (!wanted()) {
            TryAgainResult cancelled;
            cancelled.bClickedCancel = true;
            return cancelled;
        }
        handoff->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    return handoff->result;
}

}  // namespace varolan
