#pragma once
// The server certificate check. It runs inside OpenSSL's verification, after the chain check
// against the system trust store (plus the deployment CA file) and in addition to curl's own
// host-name check, and never accepts what OpenSSL rejected.
#include <string>

#include <curl/curl.h>

namespace varolan {

struct CertificateVerdict {
    bool accept = false;
    std::string error;  // posted when not empty
};

// depth: the certificate's place in the chain (0 = the server's own); preverifyOk: OpenSSL's
// verdict; subject: the one-line subject ("/O=.../CN=..."); host: the requested host.
CertificateVerdict CheckServerCertificate(int depth, bool preverifyOk, const std::string& subject,
                                          const std::string& host);

// What the verification callback of one client needs: the host of the request being made.
struct CertificateCheckContext {
    std::string host;    // lower-cased
    std::string caFile;  // extra trusted certificates (deployment), may be empty
    // Intermediate CA certificates allowed between the server's certificate and a trusted root.
    int verifyDepth = 2;
};

// Sets TLS 1.2 or later, peer and host verification, and the check above on a curl handle.
// The context must outlive every connection of the handle.
void InstallCertificateCheck(CURL* curl, CertificateCheckContext* context);

}  // namespace varolan
