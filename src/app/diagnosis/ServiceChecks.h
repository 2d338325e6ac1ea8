#pragma once
// The service's servers as a diagnosis sees them: each fetched the way the agent proves a server
// (GET <address>/sc/failoverlist through the agent's own HTTPS client and certificate check),
// and the hop that failed named.
#include <chrono>
#include <string>
#include <vector>

#include "app/diagnosis/DiagnosisReport.h"

namespace varolan {

struct ServiceTarget {
    std::string url;   // the server address, as in the settings ("https://host/lbs")
    std::string role;  // "configured" or "fail-over"
};

// Checks every server in parallel (one thread each, all joined before returning), each done by
// the deadline; one DiagnosisCheck per target, key "server", in the targets' order. caFile: the
// deployment's extra trusted certificates (may be empty). Nothing is posted to the status log.
//
// Codes (PASS only with "ok"; every other one is a FAIL):
//   "ok"                 the reply is a fail-over list
//   "bad-address"        the address is not an http or https address curl can read
//   "dns"                the server's name cannot be resolved (or not in time)
//   "connect-refused"    nothing listens at the address and port
//   "connect-timeout"    no TCP connection in time
//   "connect-failed"     no TCP connection for another reason (host or network unreachable)
//   "proxy"              the proxy cannot be resolved or reached, or refused the CONNECT
//   "proxy-auth"         the proxy answered 407: its user and password are missing or wrong
//   "tls-unknown-issuer" the certificate chain leads to no trusted root (system plus CA file)
//   "tls-wrong-name"     the certificate is for another host name
//   "tls-version"        no TLS version of 1.2 or later offered by the server
//   "tls-own-check"      the program's own certificate check rejected it (no common name)
//   "tls-other"          any other TLS failure (a plain HTTP port, a damaged certificate ...)
//   "http-status"        the server answered with a status other than 2xx
//   "not-failover-list"  a 2xx reply that is empty or not a list of http(s) addresses
//   "timeout"            connected, but no complete reply before the time-out or the deadline
//   "other"              any other transfer failure (its text is in "error")
//
// Facts (always): "url" (user and password masked), "role", "proxy" (the proxy in use, user and
// password masked, or "none"), "http-status" (0: none), "tls-version" ("" without a TLS
// handshake), "elapsed-ms", "curl-code" (libcurl's result, 0 for none). When they apply:
// "proxy-variable" (the environment variable the proxy comes from), "proxy-connect-status"
// (the proxy's reply to CONNECT), "address" (IP:port connected to: the server's, or the proxy's
// when one is in use), "verify-result" (OpenSSL's chain verdict when not "ok"),
// "certificate-check" (the program's own check's message), "error" (curl's message),
// "failover-entries" (addresses in the list), "reply-start" (the first characters of a reply
// that is not a list, printable ASCII only).
std::vector<DiagnosisCheck> CheckServices(const std::vector<ServiceTarget>& targets,
                                          const std::string& caFile,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace varolan
