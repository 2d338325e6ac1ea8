#pragma once
// The one server client: synchronous GET and form POST with the user's help on failures
// (Failed Connection dialog), server selection and the card session endpoints. Callable from
// any thread; one request at a time under httpLock.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "server/FailedConnectionPrompt.h"

namespace varolan {

class GuiDispatcher;
class THttpClient;
class TCardSession;
class TCardInfo;

class TWebClient {
  public:
    // gui: runs a worker's retry dialog on the GUI thread; prompt: the dialog. Without a
    // prompt a failed attempt is retried at once (as if the countdown ran out).
    explicit TWebClient(GuiDispatcher* gui = nullptr, FailedConnectionPrompt* prompt = nullptr);
    ~TWebClient();

    // True after the last connect succeeded.
    std::atomic<bool> connected{false};

    // --- transport: the reply text, or empty text when the request failed ---
    std::string getURL(const std::string& url);
    std::string getURL(const std::string& url, const std::string& sessionID);
    std::string getURL(const std::string& url, const std::string& sessionID, int connectTimeout,
                       int readTimeout);
    std::string postURL(const std::vector<std::string>& postData, const std::string& url,
                        const std::string& sessionID);
    std::string postURL(const std::vector<std::string>& postData, const std::string& url,
                        const std::string& sessionID, bool bSSL);
    std::string postURL(const std::vector<std::string>& postData, const std::string& url,
                        const std::string& sessionID, int connectTimeout, int readTimeout,
                        bool bSSL);

    // --- server selection ---
    bool connect();
    bool getFailOverList();
    bool raiseServerErrorMessage(const std::string& errorCode, const std::string& sessionID);

    // --- card session endpoints ---
    // Throws ConvertError when a time field is not a number.
    std::shared_ptr<TCardSession> getCardSession(const Bytes& cardSN, const Bytes& cardIssuerCode,
                                                 const Bytes& cmcCode, int port);
    std::shared_ptr<TCardInfo> getCardInfo(const std::string& sessionID);
    bool checkCardSession(const std::string& sessionID);
    // fatImage: the byte image of the card's directory (TFat::toString), none when there is no
    // directory.
    bool uploadFAT(const std::optional<Bytes>& fatImage, int pageSize,
                   const std::string& sessionID);
    bool sendStatusLog(const std::vector<std::string>& stlStatusLog);

    // Shut-down: a worker waiting for a retry dialog gives up as if Cancel was pressed.
    void shutdown();

  private:
    std::string Request(bool post, const std::string& url, const std::string& formBody,
                        int connectTimeout, int readTimeout);
    std::shared_ptr<THttpClient> ChooseClient();
    std::shared_ptr<THttpClient> NewClient();
    TTryAgainResult AskTryAgain(const std::string& errorMessage);

    GuiDispatcher* FGui;
    FailedConnectionPrompt* FPrompt;
    std::atomic<bool> FShutdown{false};
    // The client of the last request (guarded by httpLock).
    std::shared_ptr<THttpClient> http;
};

}  // namespace varolan
