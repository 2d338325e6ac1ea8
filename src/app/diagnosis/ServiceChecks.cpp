#include "app/diagnosis/ServiceChecks.h"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "app/diagnosis/ProxyEnvironment.h"
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "server/HttpClient.h"
#include "server/UrlRules.h"

namespace varolan {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The agent's own limits for the request, cut to what is left until the deadline.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kReadTimeoutMs = 30000;

void Fail(DiagnosisCheck& check, const char* code, std::string cause, std::string next) {
    check.verdict = CheckVerdict::Fail;
    check.code = code;
    check.cause = std::move(cause);
    check.next = std::move(next);
}

// A reply the agent stores as its fail-over list: addresses separated by the record separator
// (empty entries allowed), at least one of them.
bool IsFailOverList(const std::string& reply, int& entries) {
    entries = 0;
    for (const std::string& entry : SplitFields(kRecordSeparator, reply)) {
        if (entry.empty())
            continue;
        const std::string lowered = LowerCaseAscii(entry);
        if (lowered.rfind("https://", 0) != 0 && lowered.rfind("http://", 0) != 0)
            return false;
        if (std::any_of(entry.begin(), entry.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
            return false;
        }
        ++entries;
    }
    return entries > 0;
}

std::string PrintableStart(const std::string& reply) {
    std::string start;
    for (char c : reply.substr(0, 60))
        start += (c >= ' ' && c <= '~') ? c : ' ';
    return start;
}

std::string AddressOf(const HttpResult& result) {
    const bool v6 = result.primaryIp.find(':') != std::string::npos;
    return (v6 ? "[" + result.primaryIp + "]" : result.primaryIp) + ":" +
           std::to_string(result.primaryPort);
}

void TlsVerdict(DiagnosisCheck& check, const HttpResult& result, const std::string& caFile,
                const std::string& host, const std::string& error) {
    switch (result.tlsFailure) {
        case TlsFailure::UnknownIssuer:
            Fail(check, "tls-unknown-issuer",
                 "The server's certificate is from an unknown issuer (" + error + ").",
                 caFile.empty()
                     ? "If the service uses its own CA, put its certificate (PEM) into a file "
                       "and name that file as CAFile in deployment.ini."
                     : "The CA file " + caFile +
                           " (CAFile of deployment.ini) does not hold the CA that issued the "
                           "server's certificate: add that CA's certificate to it.");
            return;
        case TlsFailure::WrongName:
            Fail(check, "tls-wrong-name",
                 "The server's certificate is for another name than " + host + " (" +
                     (result.ownCheckError.empty() ? error : result.ownCheckError) + ").",
                 "Use the server address the certificate was issued for, or have the server's "
                 "certificate replaced.");
            return;
        case TlsFailure::Version:
            Fail(check, "tls-version",
                 "The server offers only TLS versions older than 1.2 (" + error + ").",
                 "Have the server (or the device in front of it) allow TLS 1.2 or later.");
            return;
        case TlsFailure::OwnCheck:
            Fail(check, "tls-own-check",
                 "The program's own certificate check rejected the server's certificate: " +
                     result.ownCheckError + ".",
                 "Have the server's certificate name its host in the common name (CN).");
            return;
        case TlsFailure::None:
        case TlsFailure::Other:
            break;
    }
    Fail(check, "tls-other", "The TLS handshake failed (" + error + ").",
         "Check that the address is the service's HTTPS address (not a plain HTTP port) and "
         "that its certificate is valid.");
}

// The verdict of a request that went wrong: the first hop on the way that failed.
void FailureVerdict(DiagnosisCheck& check, const HttpResult& result, const ProxySetting& proxy,
                    const std::string& caFile, const std::string& host, bool pastDeadline) {
    const auto code = static_cast<CURLcode>(result.curlCode);
    const std::string error = ScrubCredentials(result.errorMessage, proxy);
    const std::string viaProxy = proxy.InUse() ? " through the proxy " + proxy.shown : "";
    const std::string proxyNext = "Check the proxy set in " + proxy.variable +
                                  ", or name the server in no_proxy if it is to be reached "
                                  "directly.";
    // A CONNECT answered 401 comes from the proxy too (tinyproxy answers wrong credentials so).
    if (proxy.InUse() &&
        (result.connectCode == 407 || result.connectCode == 401 || result.status == 407)) {
        const long status = result.connectCode ? result.connectCode : result.status;
        Fail(check, "proxy-auth",
             "The proxy " + proxy.shown +
                 (proxy.password.empty() ? " asks for a user and password and none is given"
                                         : " refused the user and password given") +
                 " (" +
                 (status == 407 ? "407 Proxy Authentication Required"
                                : "answered " + std::to_string(status)) +
                 ").",
             "Put the proxy's user and password into " + proxy.variable +
                 " (http://user:password@host:port).");
        return;
    }
    if (proxy.InUse() && result.connectCode >= 300) {
        Fail(check, "proxy",
             "The proxy " + proxy.shown + " refused to connect to the server (CONNECT answered " +
                 std::to_string(result.connectCode) + ").",
             "The proxy cannot reach " + host + " or does not allow it; " + proxyNext);
        return;
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
        Fail(check, "bad-address", "The server address cannot be used (" + error + ").",
             "Correct the server address: it must begin with https:// (or http://).");
        return;
    }
    if (code == CURLE_COULDNT_RESOLVE_PROXY || (proxy.InUse() && code == CURLE_COULDNT_CONNECT)) {
        Fail(check, "proxy", "The proxy " + proxy.shown + " cannot be reached (" + error + ").",
             proxyNext);
        return;
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST) {
        Fail(check, "dns", "The name " + host + " cannot be resolved (" + error + ").",
             "Check the server address and this computer's DNS settings.");
        return;
    }
    if (code == CURLE_COULDNT_CONNECT) {
        if (result.osErrno == ECONNREFUSED) {
            Fail(check, "connect-refused",
                 "The connection to " + AddressOf(result) + " was refused: nothing listens there.",
                 "Check that the server runs and that the address and port are right; a "
                 "firewall may also refuse it.");
        } else if (result.osErrno == ETIMEDOUT) {
            Fail(check, "connect-timeout", "No TCP connection to " + host + " (" + error + ").",
                 "A firewall may drop the traffic, or the server is down.");
        } else {
            Fail(check, "connect-failed", "No TCP connection to " + host + " (" + error + ").",
                 "Check this computer's network connection and route to the server.");
        }
        return;
    }
    if (result.tlsFailure != TlsFailure::None) {
        TlsVerdict(check, result, caFile, host, error);
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        const std::string limit = pastDeadline ? "before the diagnosis's deadline" : "in time";
        if (!result.nameResolved) {
            Fail(check, "dns", "The name " + host + " was not resolved " + limit + ".",
                 "Check this computer's DNS settings.");
        } else if (!result.tcpConnected) {
            Fail(check, proxy.InUse() ? "proxy" : "connect-timeout",
                 (proxy.InUse() ? "No TCP connection to the proxy " + proxy.shown
                                : "No TCP connection to " + host) +
                     " " + limit + ".",
                 proxy.InUse() ? proxyNext
                               : "A firewall may drop the traffic, or the server is down.");
        } else {
            Fail(check, "timeout",
                 "Connected to " + AddressOf(result) + viaProxy + ", but no complete reply came " +
                     limit + ".",
                 "The server (or something between) holds the connection without answering; "
                 "check the server's load and any proxy or firewall in between.");
        }
        return;
    }
    if (code == CURLE_OK && result.status >= 400) {
        Fail(check, "http-status",
             "The server answered " + error + " to /sc/failoverlist" + viaProxy + ".",
             result.status >= 500
                 ? "The service has a fault: tell its operators."
                 : "Check the server address: its path must be where the service's /sc/ "
                   "pages are.");
        return;
    }
    Fail(check, "other", "The request failed (" + error + ").",
         "Check the network connection to the server.");
}

DiagnosisCheck CheckOne(const ServiceTarget& target, HttpClient& client,
                        SteadyClock::time_point deadline, const std::string& caFile) {
    DiagnosisCheck check;
    check.key = "server";
    const std::string shownUrl = MaskedAddress(target.url);
    check.title = (target.role == "fail-over" ? "Fail-over server " : "Server ") + shownUrl;
    const ProxySetting proxy = ProxyForUrl(target.url);
    check.facts["url"] = shownUrl;
    check.facts["role"] = target.role;
    check.facts["proxy"] = proxy.shown;
    if (proxy.InUse())
        check.facts["proxy-variable"] = proxy.variable;
    check.facts["http-status"] = 0;
    check.facts["tls-version"] = "";
    check.facts["elapsed-ms"] = 0;
    check.facts["curl-code"] = 0;

    const SteadyClock::time_point start = SteadyClock::now();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start);
    if (left.count() <= 0) {
        Fail(check, "timeout", "Not checked: no time was left before the diagnosis's deadline.",
             "Run the diagnosis again.");
        return check;
    }
    const int leftMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    HttpRequest request;
    // The address exactly as the agent builds it to prove a server.
    request.url = target.url + "/sc/failoverlist";
    request.connectTimeoutMs = std::min(kConnectTimeoutMs, leftMs);
    request.readTimeoutMs = std::min(kReadTimeoutMs, leftMs);
    request.totalTimeoutMs = leftMs;
    const HttpResult result = client.Perform(request);
    const SteadyClock::time_point end = SteadyClock::now();

    check.facts["elapsed-ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    check.facts["http-status"] = result.status;
    check.facts["tls-version"] = result.tlsVersion;
    check.facts["curl-code"] = result.curlCode;
    if (proxy.InUse() && result.connectCode != 0)
        check.facts["proxy-connect-status"] = result.connectCode;
    if (!result.primaryIp.empty())
        check.facts["address"] = AddressOf(result);
    if (result.tlsFailure != TlsFailure::None && result.verifyResult != X509_V_OK) {
        check.facts["verify-result"] = X509_verify_cert_error_string(result.verifyResult);
    }
    if (!result.ownCheckError.empty())
        check.facts["certificate-check"] = result.ownCheckError;
    if (!result.errorMessage.empty())
        check.facts["error"] = ScrubCredentials(result.errorMessage, proxy);

    const std::string host = HostOfURL(target.url);
    if (!result.ok) {
        FailureVerdict(check, result, proxy, caFile, host.empty() ? shownUrl : host,
                       end >= deadline);
        return check;
    }
    if (result.status < 200 || result.status >= 300) {
        Fail(check, "http-status",
             "The server answered HTTP " + std::to_string(result.status) +
                 " to /sc/failoverlist instead of the list.",
             "Check the server address: its path must be where the service's /sc/ pages are.");
        return check;
    }
    int entries = 0;
    if (!IsFailOverList(result.body, entries)) {
        check.facts["reply-start"] = PrintableStart(result.body);
        Fail(check, "not-failover-list",
             result.body.empty()
                 ? std::string("The server's reply to /sc/failoverlist is empty: the agent "
                               "counts that as a failed connection.")
                 : "The reply to /sc/failoverlist is not a fail-over list (it begins \"" +
                       PrintableStart(result.body.substr(0, 30)) + "\").",
             "The address reaches a web server that is not the service (a network's login "
             "page, a wrong path?): check the server address and the network.");
        return check;
    }
    check.facts["failover-entries"] = entries;
    check.verdict = CheckVerdict::Pass;
    check.code = "ok";
    check.cause = "Answers with a fail-over list of " + std::to_string(entries) +
                  (entries == 1 ? " address" : " addresses") +
                  (result.tlsVersion.empty() ? "" : " over " + result.tlsVersion) +
                  (proxy.InUse() ? " through the proxy " + proxy.shown : "") + ".";
    return check;
}

}  // namespace

std::vector<DiagnosisCheck> CheckServices(const std::vector<ServiceTarget>& targets,
                                          const std::string& caFile,
                                          std::chrono::steady_clock::time_point deadline) {
    std::vector<DiagnosisCheck> checks(targets.size());
    // Made here, before any thread: the first curl handle sets up the library for the process.
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (size_t i = 0; i < targets.size(); ++i) {
        auto client = std::make_unique<HttpClient>();
        client->SetCAFile(caFile);
        client->SetPostsCertificateErrors(false);
        clients.push_back(std::move(client));
    }
    {
        // Declared after what they use: leaving the block joins every thread first.
        std::vector<std::jthread> threads;
        threads.reserve(targets.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            threads.emplace_back([&checks, &targets, &clients, &caFile, deadline, i] {
                checks[i] = CheckOne(targets[i], *clients[i], deadline, caFile);
            });
        }
    }
    return checks;
}

}  // namespace varolan
