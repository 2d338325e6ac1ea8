#pragma once
// One HTTP(S) client on libcurl: a curl handle whose connection cache keeps the last connection
// open for the next request (keep-alive). TWebClient owns it and uses it only under httpLock.
#include <curl/curl.h>

#include <string>

#include "server/CertificateCheck.h"

namespace varolan {

struct THttpRequest {
    bool post = false;
    std::string url;
    std::string formBody;  // URL-encoded, for a POST
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 30000;
};

struct THttpResult {
    bool ok = false;
    std::string body;          // the reply as 8-bit text
    std::string errorMessage;  // the failure's message text
    long status = 0;
};

class THttpClient {
  public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Sends the request and waits for the reply. An HTTP error status (400 and above) is a
    // failure like a refused connection, a time-out or a rejected certificate.
    THttpResult Perform(const THttpRequest& request);
    // True while the connection of the last request is still open in the cache.
    bool IsConnected() const;

    // Requests currently holding this client (guarded by httpLock): a nested request made while
    // the holder waits in its retry dialog never takes or frees it.
    int holders = 0;

  private:
    CURL* FCurl;
    curl_slist* FHeaders = nullptr;
    TCertificateCheckContext FCheck;
};

}  // namespace varolan
