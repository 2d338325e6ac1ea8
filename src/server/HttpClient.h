#pragma once
// One HTTP(S) client on libcurl: a curl handle whose connection cache keeps the last connection
// open for the next request (keep-alive). TWebClient owns it and uses it only under httpLock.
#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <string>

#include "server/CertificateCheck.h"

namespace varolan {

// No reply of the service's API comes near this size; a larger one fails the request instead of
// filling memory (downloads have their own limit).
inline constexpr long long kMaxReplyBytes = 16LL * 1024 * 1024;

struct HttpRequest {
    bool post = false;
    std::string url;
    std::string formBody;  // URL-encoded, for a POST
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 30000;
    long long maxReplyBytes = kMaxReplyBytes;  // for Perform
    int totalTimeoutMs = 0;                    // the whole request, all phases; 0: no limit
};

// Which check a failed TLS handshake failed.
enum class TlsFailure {
    None,
    UnknownIssuer,  // the chain leads to no trusted root (system store plus the CA file)
    WrongName,      // the certificate is for another host (curl's check or the program's own)
    Version,        // no TLS version both sides allow (the server offers only older ones)
    OwnCheck,       // the program's own certificate check, for another reason than the name
    Other,          // any other TLS failure
};

// The cause for people: "the server's certificate is from an unknown issuer" ...; empty for None.
std::string TlsFailureCause(TlsFailure failure);

struct HttpResult {
    bool ok = false;
    std::string body;          // the reply as 8-bit text
    std::string errorMessage;  // the failure's message text
    long status = 0;
    bool connectTimeout = false;  // no connection (TLS handshake included) within its time-out
    bool readTimeout = false;     // connected, then no byte within the read time-out
    long newConnections = 0;      // connections opened for this request (0: one was reused)

    // How the request went, for the TLS cause in the agent's messages and for a diagnosis.
    TlsFailure tlsFailure = TlsFailure::None;
    int curlCode = 0;           // the transfer's CURLcode
    int osErrno = 0;            // the system's error of a failed connect (ECONNREFUSED ...)
    long connectCode = 0;       // the proxy's reply to CONNECT (407 ...); 0: no tunnel asked for
    long verifyResult = 0;      // OpenSSL's chain verdict (X509_V_OK = 0)
    std::string ownCheckError;  // the program's own certificate check's rejection
    std::string tlsVersion;     // of this request's handshake; empty without one
    std::string primaryIp;      // the address connected to (a proxy's, when one is used)
    long primaryPort = 0;
    bool nameResolved = false;  // the host name (or the proxy's) was resolved
    bool tcpConnected = false;  // a TCP connection (to the server or the proxy) was made
};

// Progress of a download streamed to a file.
struct HttpProgress {
    long long received = 0;        // bytes written so far
    long long contentLength = -1;  // the reply's Content-Length; -1 when it has none
    bool chunked = false;          // the reply's Transfer-Encoding names "chunked"
};

struct HttpDownloadResult {
    bool ok = false;           // a complete reply below 400, every byte written
    bool tooLarge = false;     // the reply went past maxBytes: the transfer was stopped there
    long long received = 0;    // bytes written to the file
    std::string errorMessage;  // the failure's message text
    long status = 0;
};

class HttpClient {
  public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the reply. An HTTP error status (400 and above) is a
    // failure like a refused connection, a time-out or a rejected certificate, and so is a reply
    // body larger than maxReplyBytes (the transfer stops there).
    HttpResult Perform(const HttpRequest& request);
    // True while the connection of the last request is still open in the cache.
    bool IsConnected() const;

    // Extra trusted CA certificates for this client instead of the deployment's file.
    void SetCAFile(const std::string& caFile);
    // Intermediate CA certificates allowed in the server's chain (2 unless set).
    void SetVerifyDepth(int depth);
    // False: the certificate check and the CA file post nothing; their findings are in the
    // results only (a diagnosis reports them itself).
    void SetPostsCertificateErrors(bool post) { FCheck.postErrors = post; }
    // A flag another thread may set to stop the request in progress (it then fails with the
    // transfer's "aborted" message). Null: no stop. The flag must outlive the client's requests.
    void SetAbortFlag(const std::atomic<bool>* abort) { FAbort = abort; }
    // Streams a GET reply into fd, never writing more than maxBytes: a reply that goes past it
    // is stopped at once (tooLarge). onProgress runs on the calling thread after every block
    // written. Only "https" addresses are fetched; redirects are not followed.
    HttpDownloadResult Download(const HttpRequest& request, int fd, long long maxBytes,
                                const std::function<void(const HttpProgress&)>& onProgress);

    // Requests currently holding this client (guarded by httpLock): a nested request made while
    // the holder waits in its retry dialog never takes or frees it.
    int holders = 0;

  private:
    // Runs one transfer whose body and header handlers are set: address, time-outs, abort
    // flag; afterwards nothing of it stays armed on the handle.
    CURLcode Run(const HttpRequest& request, char* errorBuffer);
    // Copies what the transfer found (codes, addresses, the certificate check's record).
    void ReadOutcome(CURLcode code, HttpResult& result);
    CURL* FCurl;
    curl_slist* FHeaders = nullptr;
    CertificateCheckContext FCheck;
    const std::atomic<bool>* FAbort = nullptr;
};

}  // namespace varolan
