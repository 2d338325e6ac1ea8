#include "server/CertificateCheck.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/AsciiCase.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

int ContextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int VerifyPeer(int preverifyOk, X509_STORE_CTX* store) {
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* context = ssl ? static_cast<CertificateCheckContext*>(
                              SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()))
                        : nullptr;
    if (!context)
        return 0;
    int depth = X509_STORE_CTX_get_error_depth(store);
    std::string subject;
    if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
        if (char* line = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0)) {
            subject = line;
            OPENSSL_free(line);
        }
    }
    CertificateVerdict verdict =
        CheckServerCertificate(depth, preverifyOk == 1, subject, context->host);
    if (const char* version = SSL_get_version(ssl))
        context->tlsVersion = version;
    if (depth == 0)
        context->chainTrusted = preverifyOk == 1;
    if (!verdict.error.empty()) {
        context->rejection = verdict;
        if (context->postErrors) {
            PostErrorLog(verdict.error);
            PostShortStatusText("Error");
        }
    }
    return verdict.accept ? 1 : 0;
}

CURLcode SetUpSslContext(CURL*, void* sslContext, void* data) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    auto* context = static_cast<CertificateCheckContext*>(data);
    context->tlsStarted = true;
    // The deployment's CA file adds to the system trust store curl already loaded.
    if (!context->caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, context->caFile.c_str(), nullptr) != 1) {
        ERR_clear_error();
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_ex_data(ctx, ContextIndex(), context);
    SSL_CTX_set_verify(ctx,
                       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE,
                       VerifyPeer);
    SSL_CTX_set_verify_depth(ctx, context->verifyDepth);
    return CURLE_OK;
}

}  // namespace

CertificateVerdict CheckServerCertificate(int depth, bool preverifyOk, const std::string& subject,
                                          const std::string& host) {
    CertificateVerdict verdict;
    // An issuer certificate stands or falls with OpenSSL's chain verdict.
    if (depth != 0) {
        verdict.accept = preverifyOk;
        return verdict;
    }
    std::string lowered = LowerCaseAscii(subject);
    size_t at = lowered.find("/cn=");
    if (at == std::string::npos) {
        verdict.error = "Invalid server certificate, missing common name: " + subject;
        return verdict;
    }
    size_t start = at + 4;
    size_t end = lowered.find('/', start);
    std::string commonName =
        lowered.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string lowHost = LowerCaseAscii(host);
    bool passes;
    std::string shown = commonName;
    if (!commonName.empty() && commonName[0] == '*') {
        shown = commonName.substr(1);
        passes = lowHost.size() >= shown.size() &&
                 lowHost.compare(lowHost.size() - shown.size(), shown.size(), shown) == 0;
    } else {
        passes = commonName == lowHost;
    }
    if (!passes) {
        verdict.error = "Invalid server certificate, invalid common name: " + lowHost + ":" + shown;
        verdict.wrongName = true;
        return verdict;
    }
    verdict.accept = preverifyOk;
    return verdict;
}

void InstallCertificateCheck(CURL* curl, CertificateCheckContext* context) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, SetUpSslContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, context);
}

}  // namespace varolan
