#pragma once
// The server certificate check. It runs inside OpenSSL's verification, after the chain check
// against the system trust store (plus the deployment CA file) and in addition to curl's own
// host-name check, and never accepts what OpenSSL rejected.
#include <string>

#include <curl/curl.h>

namespace varolan {

struct CertificateVerdict {
    bool accept = false;
    std::string error;       // posted when not empty
    bool wrongName = false;  // rejected for a common name that is not the host's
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
    // False: nothing is posted, neither the check's messages nor a CA file that fails to load
    // (a diagnosis reports what is recorded below itself).
    bool postErrors = true;
    // Of the handshake of the request in progress (the owner clears them before each request).
    CertificateVerdict rejection;  // the program's own check's rejection; error empty: none
    std::string tlsVersion;        // "TLSv1.3": the version the handshake agreed on
    bool tlsStarted = false;       // a TLS connection was set up (TCP was connected)
    bool chainTrusted = false;     // OpenSSL verified the server's chain to a trusted root
};

// A CA file as the TLS layer loads it (PEM certificates, OpenSSL's file lookup).
struct CaFileLoad {
    bool readable = false;  // the file exists and its bytes can be read
    int certificates = 0;   // certificates loaded; 0 with readable: not PEM, no certificate
    std::string reason;     // why it cannot be used (the system's or OpenSSL's reason)
};
CaFileLoad LoadCaFile(const std::string& path);

// Posts an error naming the CA file and the reason it cannot be used, once per file and
// process, however many connections find it so; nothing for a file that loads or an empty
// path. Connections then go on with the system trust store alone. True when the file loads.
bool ReportUnusableCaFile(const std::string& path);

// Sets TLS 1.2 or later, peer and host verification, and the check above on a curl handle.
// The context must outlive every connection of the handle.
void InstallCertificateCheck(CURL* curl, CertificateCheckContext* context);

}  // namespace varolan
