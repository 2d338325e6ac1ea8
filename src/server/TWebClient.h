#pragma once
// The one server client: synchronous GET and form POST with the user's help on failures
// (Failed Connection dialog), server selection and the card session endpoints. Callable from
// any thread; one request at a time under httpLock.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "server/FailedConnectionPrompt.h"
#include "server/ServerState.h"
#include "server/TAccessMode.h"
#include "server/TAuthInfo.h"
#include "server/TDownloadFile.h"

namespace varolan {

class GuiDispatcher;
class HttpClient;
struct CardTransactionRequest;
class TCardSession;
class TCardInfo;

class TWebClient {
  public:
    // state: the addresses, session and lock this client works with; it outlives the client.
    // gui: runs a worker's retry dialog on the GUI thread; prompt: the dialog. Without a
    // prompt a failed attempt is retried at once (as if the countdown ran out).
    // The time-outs of every request that names none, in milliseconds.
    static constexpr int kDefaultConnectTimeout = 10000;
    static constexpr int kDefaultReadTimeout = 30000;

    explicit TWebClient(ServerState& state, GuiDispatcher* gui = nullptr,
                        FailedConnectionPrompt* prompt = nullptr);
    ~TWebClient();

    ServerState& state() { return FState; }
    // The active server's address (where every card-session request goes).
    std::string activeServerURL() const { return FState.activeServerURL.get(); }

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

    // --- zone authentication and the external authentication servers (CardAuthEndpoints.cpp) ---
    // "/sc/keyindex" on the active server (also for another server's session): the key set to
    // use, -1 on failure.
    int getKeyIndex(int zone, TAccessMode accessMode, const std::string& sessionID);
    // "/sc/authinfo": the external servers of the card; null when there is none.
    std::shared_ptr<TAuthInfo> getAuthInfo(const Bytes& cardSN, const std::string& sessionID);
    // authServerURL + "/scStartSession": the session ID, empty on failure.
    std::string getAuthSessionID(const Bytes& cardSN, const Bytes& cardIssuerCode,
                                 const Bytes& cmcCode, const std::string& externalID,
                                 const std::string& assocID, const std::string& authServerURL);
    // authServerURL + "/cauCardAuth": "0" authenticated, "1" failed, "2" card removed.
    // stillWanted: see Request (a report about a card that has gone is dropped).
    bool sendAuthStatus(const Bytes& cardSN, const std::string& cardStatus,
                        const std::string& authServerURL, const std::string& authSessionID,
                        const std::function<bool()>& stillWanted = {});
    // serverURL + "/sc/fullauth": the cryptograms of both authentication stages for the card's
    // Ci of key set keyIndex; the reply text, empty when the request failed.
    std::string requestFullAuth(const std::string& serverURL, int zone, int keyIndex,
                                const Bytes& ci, const std::string& sessionID);

    // --- browser extension rules (BrowserCheckEndpoint.cpp) ---
    // POST serverURL + "/sc/browsercheck": the service's current browser-extension rules, the
    // browser named by appId (the default browser's desktop id, empty when the user chose the
    // browser). No session ID. The reply text, or empty text after a transport failure (which
    // the transport has reported).
    std::string postBrowserCheck(const std::string& serverURL, const std::string& appId);

    // --- the service's copy of the card cipher (CardCipherEndpoints.cpp); each returns the
    // reply text, empty when the request failed ---
    // "/sc/setuserzone": the zone selected on the card.
    std::string requestSetUserZone(int zone, const std::string& sessionID);
    // "/sc/decryptstring": the plain text of bytes read at a zone address, as hexadecimal.
    std::string requestDecryptString(int address, int pageSize, const Bytes& data,
                                     const std::string& sessionID);
    // "/sc/encryptstring": the write records (address, data, checksum) for data at a zone
    // address.
    std::string requestEncryptString(int address, int pageSize, const Bytes& data, bool antiTearing,
                                     const std::string& sessionID);

    // --- card transactions (TransactionEndpoints.cpp) ---
    // "/sc/cardtransaction": the reply text (parsed by the transaction layer), empty on failure.
    std::string requestCardTransaction(const CardTransactionRequest& request,
                                       const std::string& sessionID);
    // "/sc/putfile": the files of a transaction. A failed or refused request fails; a reply cut
    // by an invalid record fails too, keeping the files before it.
    GetFilesResult getFiles(const std::string& transactionID, const std::string& sessionID);
    // Upload of one card file to activeServerURL + uploadURL (a path).
    bool sendLBFile(const UploadFile* cardFile, const std::string& uploadURL, const Bytes& cardSN,
                    const std::string& sessionID);
    // Upload of several card files to uploadURL (a complete address), in list order.
    bool sendLBFiles(const std::vector<UploadFile>* cardFiles, const std::string& uploadURL,
                     const Bytes& cardSN, const std::string& sessionID);
    // "/sc/rawcommand": a raw command's answer, status word first.
    bool sendAPDUResult(const Bytes& apduResult, const std::string& transactionID,
                        const std::string& sessionID);
    // "/sc/carddump": the configuration zone and directory zone bytes.
    bool sendCardDump(const Bytes& config, const Bytes& fat, const std::string& transactionID,
                      const std::string& sessionID);

    // --- unattended renewal (AutoRenewEndpoints.cpp) ---
    // "/sc/arkey": enrols this computer (hardware key) with a fresh secret key.
    bool sendARKey(const Bytes& hardwareKey, const Bytes& secretKey, const std::string& sessionID);
    // "/sc/autorenew": the identifier of the renewal transaction; empty after any error.
    std::string getAutoRenewTransactionID(const Bytes& sharedSecret, const std::string& sessionID);

    // Shut-down: a worker waiting for a retry dialog gives up as if Cancel was pressed, a
    // transfer in flight is aborted (within about a second), and every later request fails at
    // once without a dialog. There is no way back: the agent is closing.
    void shutdown();
    bool isShutDown() const { return FShutdown.load(); }

    // Connections opened so far by this client's requests, counted by the transport itself (a
    // server cannot tell a new connection from an old one whose port the system reused).
    long long ConnectionsOpened() const { return FConnectionsOpened.load(); }

  private:
    // stillWanted: asked before every try (the first included) and while the Failed
    // Connection dialog waits; false drops the request unsent (a report about a card that has
    // gone). None: the check of the thread's RequestScope (the card the request is for).
    std::string Request(bool post, const std::string& url, const std::string& formBody,
                        int connectTimeout, int readTimeout,
                        const std::function<bool()>& stillWanted = {});
    std::shared_ptr<HttpClient> ChooseClient();
    std::shared_ptr<HttpClient> NewClient();
    // stillWanted: the request's check (none: always wanted); the dialog ends when it fails.
    TryAgainResult AskTryAgain(const std::string& errorMessage,
                               const std::function<bool()>& stillWanted);
    // The failure of a request refused or aborted at shut-down: empty.
    std::string FailedAtShutDown(const std::string& prefix);

    ServerState& FState;
    std::atomic<long long> FConnectionsOpened{0};
    GuiDispatcher* FGui;
    FailedConnectionPrompt* FPrompt;
    std::atomic<bool> FShutdown{false};
    // The client of the last request (guarded by httpLock).
    std::shared_ptr<HttpClient> http;
};

// The auto-renewal key the server recomputes: lower-case SHA-1 hexadecimal of the shared secret
// directly followed by the card session identifier.
std::string AutoRenewKey(const Bytes& sharedSecret, const std::string& sessionID);

}  // namespace varolan
