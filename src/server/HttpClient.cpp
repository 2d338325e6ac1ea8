/*
 * Sends HTTP(S) requests over one reused libcurl easy handle. Perform buffers a reply in memory,
 * and Download streams a GET reply to a file descriptor. Each of them installs its own body and
 * header callbacks, with a local transfer record as their user data. Run then sets the per-request
 * options, performs the transfer and disarms the handle so that no pointer to those locals stays
 * on it. ReadOutcome and ClassifyTls turn curl's info and the certificate check's record in FCheck
 * into a result that can be diagnosed; Run resets that record before every transfer.
 */
#include "server/HttpClient.h"

#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <algorithm>
#include <cerrno>

#include "common/AsciiCase.h"
#include "runtime/Deployment.h"
#include "runtime/Version.h"
#include "server/UrlRules.h"

namespace varolan {

namespace {

// Built once during static initialisation. The constructor hands curl its c_str(), which stays
// valid for the life of the program.
const std::string kUserAgent = std::string("Varolan Card Utility ") + kProgramVersion;

// The error text of a reply with an error status: its status line as the server sent it, or
// one made from the status when the server sent none.
std::string StatusError(const std::string& statusLine, long status) {
    // Example: status 404 with a captured line "HTTP/1.1 404 Not Found" gives that line; with no
    // line captured it gives "HTTP/1.1 404".
    return statusLine.empty() ? "HTTP/1.1 " + std::to_string(status) : statusLine;
}

// The user data of WriteBody and ReadHeader during one Perform: the body collected so far, the
// last status line, and the size limit with its overflow flag.
struct Transfer {
    std::string body;
    std::string statusLine;
    long long maxBytes = kMaxReplyBytes;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // Example with the default 16 MiB limit (16777216 bytes): 16777000 bytes held plus a 500-byte
    // block makes 16777500, which is past the limit, so the block is refused and none of it is
    // kept.
    if (static_cast<long long>(transfer->body.size() + length) > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // stops the transfer
    }
    transfer->body.append(data, length);
    return length;
}

// Keeps the status line of the (last) response: the failure text of an HTTP error status.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    // Only lines that start with "HTTP/" are status lines. Each one overwrites the previous, so
    // after an interim reply the final one is kept.
    if (line.rfind("HTTP/", 0) == 0) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        static_cast<Transfer*>(user)->statusLine = line;
    }
    return size * count;
}

// Stops a transfer once the owner's abort flag is set.
int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK. The flag is read on each
    // progress call, so a stop takes effect at the next call.
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// The user data of WriteDownload and ReadDownloadHeader during one Download. curl is kept so the
// write callback can ask for the status, and onProgress points at the caller's function, which is
// valid only for that call.
struct DownloadTransfer {
    CURL* curl = nullptr;
    int fd = -1;
    long long maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    std::string statusLine;
    HttpProgress progress;
    const std::function<void(const HttpProgress&)>* onProgress = nullptr;
};

// Matches "Name:" without regard to case, with the colon right after the name, and returns
// everything after the colon, leading space included. Example: "content-length: 1234" gives "
// 1234", while "Content-Length-X: 1" fails because the character after the name is not a colon.
bool HeaderNamed(const std::string& line, const char* name, std::string& value) {
    size_t length = std::char_traits<char>::length(name);
    if (line.size() <= length || line[length] != ':' ||
        strncasecmp(line.c_str(), name, length) != 0) {
        return false;
    }
    value = line.substr(length + 1);
    return true;
}

size_t ReadDownloadHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<DownloadTransfer*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::string value;
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after an interim one): its own headers count.
        transfer->statusLine = line;
        transfer->progress.contentLength = -1;
        transfer->progress.chunked = false;
    } else if (HeaderNamed(line, "Content-Length", value)) {
        try {
            // stoll skips the leading space. An empty or non-numeric value throws and leaves the
            // length unknown (-1).
            transfer->progress.contentLength = std::stoll(value);
        } catch (const std::exception&) {
            transfer->progress.contentLength = -1;
        }
    } else if (HeaderNamed(line, "Transfer-Encoding", value)) {
        value = LowerCaseAscii(value);
        // A substring search of the lowered value finds "chunked" among several codings, so "gzip,
        // Chunked" counts as chunked.
        transfer->progress.chunked = value.find("chunked") != std::string::npos;
    }
    return size * count;
}

size_t WriteDownload(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<DownloadTransfer*>(user);
    const size_t length = size * count;
    long status = 0;
    // The status is known before the first body byte arrives, so every block can be checked
    // against it.
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400)
        return length;  // an error page is not the file
    // received counts only bytes already written to fd, so this compares what fd would hold after
    // the block. Example: maxBytes 1000, 900 received and a 200-byte block give 1100, which is
    // past the limit, so the block is refused.
    if (transfer->progress.received + static_cast<long long>(length) > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // stops the transfer before a byte past the limit is written
    }
    size_t done = 0;
    // write may take only part of the block or be interrupted by a signal. The loop retries after
    // EINTR and continues after a partial write until the whole block is written; a zero or failed
    // write ends the transfer.
    while (done < length) {
        ssize_t written = ::write(transfer->fd, data + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            transfer->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(written);
    }
    // The block is counted and reported only once all of it is written, so received never exceeds
    // what fd holds.
    transfer->progress.received += static_cast<long long>(length);
    if (transfer->onProgress && *transfer->onProgress)
        (*transfer->onProgress)(transfer->progress);
    return length;
}

// The curl codes that count as a TLS failure; any other code makes ClassifyTls answer None.
bool IsTlsCode(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return true;
        default:
            return false;
    }
}

// The OpenSSL reason packed in curl's message ("... error:0A00042E:SSL routines::...").
int OpenSslReasonIn(const std::string& message) {
    // Reads the eight hex digits right after "error:" as OpenSSL's packed error code and takes its
    // reason with ERR_GET_REASON. A missing marker, fewer than eight hex digits or a parse failure
    // give 0.
    const size_t at = message.find("error:");
    if (at == std::string::npos)
        return 0;
    try {
        size_t used = 0;
        const unsigned long packed = std::stoul(message.substr(at + 6, 8), &used, 16);
        return used == 8 ? ERR_GET_REASON(packed) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The checks run in order and the first match wins: an untrusted chain, then the program's own
// check, then curl's name check, then the OpenSSL reason. Example: CURLE_PEER_FAILED_VERIFICATION
// with X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT gives UnknownIssuer whatever the own check found.
TlsFailure ClassifyTls(CURLcode code, const HttpResult& result, bool ownCheckWrongName) {
    if (!IsTlsCode(code))
        return TlsFailure::None;
    switch (result.verifyResult) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return TlsFailure::UnknownIssuer;
        default:
            break;
    }
    if (!result.ownCheckError.empty())
        return ownCheckWrongName ? TlsFailure::WrongName : TlsFailure::OwnCheck;
    // With the chain trusted and our check passed, curl's host-name check is what is left.
    if (code == CURLE_PEER_FAILED_VERIFICATION && result.verifyResult == X509_V_OK)
        return TlsFailure::WrongName;
    // The protocol-version reasons mean no TLS version is shared. Any other reason, or none found,
    // is reported as Other.
    switch (OpenSslReasonIn(result.errorMessage)) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_VERSION_TOO_LOW:
            return TlsFailure::Version;
        default:
            return TlsFailure::Other;
    }
}

}  // namespace

std::string TlsFailureCause(TlsFailure failure) {
    switch (failure) {
        case TlsFailure::None:
            return "";
        case TlsFailure::UnknownIssuer:
            return "the server's certificate is from an unknown issuer";
        case TlsFailure::WrongName:
            return "the server's certificate is for another name";
        case TlsFailure::Version:
            return "the server offers no TLS version of 1.2 or later";
        case TlsFailure::OwnCheck:
            return "the program's own certificate check rejected the server's certificate";
        case TlsFailure::Other:
            return "the TLS handshake failed";
    }
    // Reached only for a value outside the named enumerators, such as one made by a cast.
    return "";
}

// The header list must outlive the handle's transfers, since curl does not copy it. With
// FOLLOWLOCATION off, a redirect (3xx) reply comes back as it is, and because it is below 400
// Perform counts it as a success.
HttpClient::HttpClient() : FCurl(curl_easy_init()) {
    FCheck.caFile = Deployment().caFile;
    FHeaders = curl_slist_append(FHeaders, "Connection: keep-alive");
    FHeaders = curl_slist_append(
        FHeaders, "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    FHeaders = curl_slist_append(FHeaders, "Expect:");  // no 100-continue round trip
    // Keeps curl from raising or handling signals, as libcurl requires when it is used from
    // several threads.
    curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FCurl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(FCurl, CURLOPT_USERAGENT, kUserAgent.c_str());
    curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
    // Only http and https addresses are accepted. Download narrows this to https for its own
    // transfer and then restores it.
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(FCurl, CURLOPT_FOLLOWLOCATION, 0L);
    InstallCertificateCheck(FCurl, &FCheck);
}

HttpClient::~HttpClient() {
    // The handle is cleaned up before the header list it refers to is freed.
    curl_easy_cleanup(FCurl);
    curl_slist_free_all(FHeaders);
}

bool HttpClient::IsConnected() const {
    // ACTIVESOCKET reports the socket of the last transfer, or CURL_SOCKET_BAD when the cached
    // connection has closed or none was made.
    curl_socket_t socket = CURL_SOCKET_BAD;
    return curl_easy_getinfo(FCurl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
           socket != CURL_SOCKET_BAD;
}

CURLcode HttpClient::Run(const HttpRequest& request, char* errorBuffer) {
    // The check's per-request record is cleared so that a result never carries the verdict or TLS
    // version of an earlier request on this handle.
    FCheck.host = HostOfURL(request.url);
    FCheck.rejection = {};
    FCheck.tlsVersion.clear();
    FCheck.tlsStarted = false;
    FCheck.chainTrusted = false;
    curl_easy_setopt(FCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeoutMs));
    curl_easy_setopt(FCurl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(FCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
    // The read time-out: no byte for that long ends the request (whole seconds, at least one).
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Example: readTimeoutMs 30000 gives 30 seconds, 1500 rounds up to 2, and 0 or less becomes 1.
    curl_easy_setopt(FCurl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1, (request.readTimeoutMs + 999) / 1000)));
    // Without a flag the progress callback is never armed; setting NOPROGRESS to 0 is what makes
    // curl call it.
    if (FAbort) {
        curl_easy_setopt(FCurl, CURLOPT_XFERINFOFUNCTION, CheckAbort);
        curl_easy_setopt(FCurl, CURLOPT_XFERINFODATA, FAbort);
        curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(FCurl);
    // Nothing of this transfer stays armed on the handle.
    curl_easy_setopt(FCurl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, nullptr);
    return code;
}

HttpResult HttpClient::Perform(const HttpRequest& request) {
    HttpResult result;
    Transfer transfer;
    transfer.maxBytes = request.maxReplyBytes;
    // Zero-filled so that errorBuffer[0] later tells whether curl wrote a message of its own.
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, &transfer);
    if (request.post) {
        // The size is set before the body so that curl copies exactly that many bytes.
        curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.formBody.size()));
        curl_easy_setopt(FCurl, CURLOPT_COPYPOSTFIELDS, request.formBody.c_str());
    } else {
        // Switches the handle back to GET after a POST made by an earlier request.
        curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
    }
    CURLcode code = Run(request, errorBuffer);
    // 0 when the request reused the cached connection.
    curl_easy_getinfo(FCurl, CURLINFO_NUM_CONNECTS, &result.newConnections);
    // Read before any early return, so every result carries the transfer's codes and addresses,
    // including a failed one.
    ReadOutcome(code, result);
    // Checked before the curl code because WriteBody's refusal surfaces as a curl write error;
    // this names the real cause.
    if (transfer.tooLarge) {
        result.errorMessage =
            "The reply is larger than " + std::to_string(request.maxReplyBytes) + " bytes";
        return result;
    }
    if (code != CURLE_OK) {
        result.errorMessage = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        result.tlsFailure = ClassifyTls(code, result, FCheck.rejection.wrongName);
        // This code covers the connect, total and low-speed limits alike, and the connect or
        // handshake time tells them apart. Example: for https, an APPCONNECT time of 0 means the
        // handshake never finished, which gives connectTimeout.
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // Connected means the TLS handshake (for https) or the TCP connect was done.
            curl_off_t connected = 0;
            curl_easy_getinfo(FCurl,
                              request.url.rfind("https:", 0) == 0 ? CURLINFO_APPCONNECT_TIME_T
                                                                  : CURLINFO_CONNECT_TIME_T,
                              &connected);
            result.readTimeout = connected > 0;
            result.connectTimeout = connected <= 0;
        }
        return result;
    }
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &result.status);
    // Replies below 400, redirects included, fall through as a success.
    if (result.status >= 400) {
        result.errorMessage = StatusError(transfer.statusLine, result.status);
        return result;
    }
    result.ok = true;
    result.body = std::move(transfer.body);
    return result;
}

void HttpClient::ReadOutcome(CURLcode code, HttpResult& result) {
    result.curlCode = static_cast<int>(code);
    result.ownCheckError = FCheck.rejection.error;
    result.tlsVersion = FCheck.tlsVersion;
    long osErrno = 0;
    curl_easy_getinfo(FCurl, CURLINFO_OS_ERRNO, &osErrno);
    result.osErrno = static_cast<int>(osErrno);
    curl_easy_getinfo(FCurl, CURLINFO_HTTP_CONNECTCODE, &result.connectCode);
    curl_easy_getinfo(FCurl, CURLINFO_SSL_VERIFYRESULT, &result.verifyResult);
    // curl reads OpenSSL's verdict only after its own host-name check has passed; what the
    // handshake itself found counts.
    if (FCheck.chainTrusted)
        result.verifyResult = X509_V_OK;
    char* ip = nullptr;
    if (curl_easy_getinfo(FCurl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip)
        result.primaryIp = ip;
    curl_easy_getinfo(FCurl, CURLINFO_PRIMARY_PORT, &result.primaryPort);
    curl_off_t lookup = 0, connect = 0;
    curl_easy_getinfo(FCurl, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(FCurl, CURLINFO_CONNECT_TIME_T, &connect);
    // curl times the connect only when TLS is done too; a TLS set-up means TCP was connected.
    result.tcpConnected = connect > 0 || FCheck.tlsStarted;
    // A made connection counts as resolved even when the lookup timer reads zero.
    result.nameResolved = lookup > 0 || result.tcpConnected;
}

void HttpClient::SetCAFile(const std::string& caFile) {
    FCheck.caFile = caFile;
}

void HttpClient::SetVerifyDepth(int depth) {
    FCheck.verifyDepth = depth;
}

HttpDownloadResult HttpClient::Download(
    const HttpRequest& request, int fd, long long maxBytes,
    const std::function<void(const HttpProgress&)>& onProgress) {
    HttpDownloadResult result;
    DownloadTransfer transfer;
    transfer.curl = FCurl;
    transfer.fd = fd;
    transfer.maxBytes = maxBytes;
    transfer.onProgress = &onProgress;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // Limited to https for this transfer only; restored right after Run so that a later Perform
    // accepts http again.
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, WriteDownload);
    curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(FCurl, CURLOPT_HEADERFUNCTION, ReadDownloadHeader);
    curl_easy_setopt(FCurl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(FCurl, CURLOPT_HTTPGET, 1L);
    CURLcode code = Run(request, errorBuffer);
    curl_easy_setopt(FCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Read before the checks so that even a failed download reports how much was written and the
    // status.
    result.received = transfer.progress.received;
    result.tooLarge = transfer.tooLarge;
    curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &result.status);
    // tooLarge and writeFailed both come from WriteDownload returning 0, which curl reports as a
    // write error. They are checked first so the message names the actual cause.
    if (transfer.tooLarge) {
        result.errorMessage = "The reply is larger than " + std::to_string(maxBytes) + " bytes";
        return result;
    }
    if (transfer.writeFailed) {
        result.errorMessage = "Unable to write the downloaded file";
        return result;
    }
    if (code != CURLE_OK) {
        result.errorMessage = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return result;
    }
    // WriteDownload dropped every block of such a reply, so none of the error page is in fd.
    if (result.status >= 400) {
        result.errorMessage = StatusError(transfer.statusLine, result.status);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace varolan
