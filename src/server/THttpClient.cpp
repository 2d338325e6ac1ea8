/*
 * Wraps one libcurl easy handle that is set up once and reused for every request, so its
 * connection cache can keep the last connection open for the next one. Perform points the body and
 * header callbacks at a Transfer that lives only for that call, runs the transfer synchronously,
 * then detaches those pointers again. Transport errors and HTTP statuses of 400 and above come
 * back with ok false and a message. Any other status returns the body, redirects included, since
 * they are not followed.
 */
#include "server/THttpClient.h"

#include <algorithm>

#include "runtime/Deployment.h"
#include "runtime/Version.h"
#include "server/UrlRules.h"

namespace varolan {

namespace {

const std::string kUserAgent = std::string("Varolan Card Utility ") + kProgramVersion;

struct Transfer {
    std::string body;
    std::string statusLine;
};

// Returning the full byte count tells curl the data was taken; any smaller number would abort the
// transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

// Keeps the status line of the (last) response: the failure text of an HTTP error status.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    // A prefix test: only a status line starts with HTTP/, and each later one overwrites the
    // earlier, so the last response's line is kept.
    if (line.rfind("HTTP/", 0) == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        static_cast<Transfer*>(user)->statusLine = line;
    }
    return size * count;
}

}  // namespace

THttpClient::THttpClient() : FCurl(curl_easy_init()) {
    FCheck.caFile = Deployment().caFile;
    // The handle only points at this list, so it stays allocated until the destructor frees it
    // after curl_easy_cleanup.
    FHeaders = curl_slist_append(FHeaders, "Connection: keep-alive");
    FHeaders = curl_slist_append(
        FHeaders, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    FHeaders = curl_slist_append(FHeaders, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(FCurl, CURLOPT_USERAGENT, kUserAgent.c_str());
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx reply is below 400, so it counts as success and its body
    // is returned.
    curl_easy_setopt(FCurl, CURLOPT_FOLLOWLOCATION, 0L);
    InstallCertificateCheck(FCurl, &FCheck);
}

THttpClient::~THttpClient() {
    curl_easy_cleanup(FCurl);
    curl_slist_free_all(FHeaders);
}

bool THttpClient::IsConnected() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    return curl_easy_getinfo(FCurl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
           socket != CURL_SOCKET_BAD;
}

THttpResult THttpClient::Perform(const THttpRequest& request) {
    THttpResult result;
    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // The certificate check context gets this request's host before the transfer starts.
    FCheck.host = HostOfURL(request.url);
    curl_easy_setopt(FCurl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    // The read time-out: no byte for that long ends the request (whole seconds, at least one).
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds: 30000 ms gives 30 s, 1500 ms gives 2 s, and 0 gives the minimum
    // of 1 s.
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1, (request.readTimeoutMs + 999) / 1000)));
    if (request.post) {
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.formBody.size()));
        curl_easy_setopt(FCurl, CURLOPT_COPYPOSTFIELDS, request.formBody.c_str());
    } else {
        // Sets the handle back to GET, since a reused handle would otherwise keep the POST mode of
        // an earlier request.
        curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
    }
    CURLcode code = curl_easy_perform(FCurl);
    // These pointed at locals of this call; clearing them leaves the handle with no dangling
    // pointers between requests.
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, nullptr);
    if (code != CURLE_OK) {
        // curl's detailed text when it wrote one, else the generic text for the code.
        result.errorMessage = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return result;
    }
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &result.status);
    if (result.status >= 400) {
        // Without a captured status line the text is made from the code, e.g. a 404 gives
        // "HTTP/1.1 404".
        result.errorMessage = transfer.statusLine.empty()
                                  ? "HTTP/1.1 " + std::to_string(result.status)
                                  : transfer.statusLine;
        return result;
    }
    result.ok = true;
    result.body = std::move(transfer.body);
    return result;
}

}  // namespace varolan
