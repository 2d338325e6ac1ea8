/*
 * Hooks the program's own server-certificate check into curl's OpenSSL handshake.
 * InstallCertificateCheck sets curl's TLS options and registers SetUpSslContext, which curl calls
 * with the handle's SSL_CTX: it adds the optional CA file, sets TLS 1.2 as the minimum, stores the
 * CertificateCheckContext pointer in an ex-data slot and installs VerifyPeer. VerifyPeer runs for
 * each certificate of the chain, finds the context through the SSL object, asks
 * CheckServerCertificate and records the TLS version, chain trust and any rejection in the context
 * for its owner to read after the request. LoadCaFile and ReportUnusableCaFile test a CA file
 * outside any connection; a failing file is posted at most once per path and process, through a
 * set all callers share.
 */
#include "server/CertificateCheck.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "common/AsciiCase.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

// The slot is allocated on the first call only, so every SSL_CTX stores and reads the context
// pointer at the same index.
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
    // Without an SSL object or a stored context, the certificate is rejected.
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
    // The version is recorded on each call, so the last certificate checked decides it.
    if (const char* version = SSL_get_version(ssl))
        context->tlsVersion = version;
    // Only the server's own certificate sets chainTrusted, from OpenSSL's verdict at depth 0.
    if (depth == 0)
        context->chainTrusted = preverifyOk == 1;
    // CheckServerCertificate sets an error only at depth 0, so the rejection always concerns the
    // server's own certificate.
    if (!verdict.error.empty()) {
        context->rejection = verdict;
        if (context->postErrors) {
            PostErrorLog(verdict.error);
            PostShortStatusText("Error");
        }
    }
    return verdict.accept ? 1 : 0;
}

// The reason of the newest error in OpenSSL's queue, for people.
std::string OpenSslReason() {
    // The error is peeked, not removed; callers clear the queue afterwards.
    const unsigned long error = ERR_peek_last_error();
    if (error == 0)
        return "unknown reason";
    if (const char* reason = ERR_reason_error_string(error))
        return reason;
    // ERR_error_string_n truncates the text to fit the 256 bytes.
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

// Posts the CA file's failure unless this process already did for this file.
void PostUnusableCaFileOnce(const std::string& path, const std::string& reason) {
    // The mutex and set are static, shared by every connection and thread. insert fails for a path
    // already reported, so the second caller returns before posting; the posting itself happens
    // outside the lock.
    static std::mutex lock;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!reported.insert(path).second)
            return;
    }
    PostErrorLog("The CA file " + path + " (CAFile of deployment.ini) cannot be used: " + reason +
                 ". Server certificates are checked against the system's trusted certificates "
                 "only.");
}

CURLcode SetUpSslContext(CURL*, void* sslContext, void* data) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    auto* context = static_cast<CertificateCheckContext*>(data);
    // tlsStarted is set first, before anything here can fail.
    context->tlsStarted = true;
    // The deployment's CA file adds to the system trust store curl already loaded.
    // One that fails to load is named once; the connection goes on without it.
    if (!context->caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, context->caFile.c_str(), nullptr) != 1) {
        if (context->postErrors)
            PostUnusableCaFileOnce(context->caFile, OpenSslReason());
        // The error is cleared so that it does not linger in the queue, where a later
        // OpenSslReason would read it.
        ERR_clear_error();
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // VerifyPeer reads this pointer back through the same ContextIndex during the handshake.
    SSL_CTX_set_ex_data(ctx, ContextIndex(), context);
    SSL_CTX_set_verify(ctx,
                       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE,
                       VerifyPeer);
    // verifyDepth bounds how many intermediate certificates the chain may hold.
    SSL_CTX_set_verify_depth(ctx, context->verifyDepth);
    return CURLE_OK;
}

}  // namespace

CertificateVerdict CheckServerCertificate(int depth, bool preverifyOk, const std::string& subject,
                                          const std::string& host) {
    CertificateVerdict verdict;
    // An issuer certificate stands or falls with OpenSSL's chain verdict.
    if (depth != 0) {
        // An issuer certificate gets no error text; it simply takes OpenSSL's verdict.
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
    // The common name runs to the next '/' or to the end of the subject.
    size_t end = lowered.find('/', start);
    std::string commonName =
        lowered.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string lowHost = LowerCaseAscii(host);
    bool passes;
    std::string shown = commonName;
    // Only a leading '*' is stripped, and the rest must end the host, so "a.b.example.com" also
    // matches "*.example.com".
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
    // A matching name never overrides OpenSSL: accept stays false whenever the chain failed.
    verdict.accept = preverifyOk;
    return verdict;
}

CaFileLoad LoadCaFile(const std::string& path) {
    CaFileLoad load;
    // Whether the bytes can be read at all (a folder in its place opens but cannot be read).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        load.reason = std::strerror(errno);
        return load;
    }
    char byte = 0;
    const ssize_t got = ::read(fd, &byte, 1);
    // errno is saved before close, which may change it.
    const int readError = errno;
    ::close(fd);
    if (got < 0) {
        load.reason = std::strerror(readError);
        return load;
    }
    // readable is set even for an empty file, where read returns 0.
    load.readable = true;
    // The same file lookup as SSL_CTX_load_verify_locations, into a store of its own.
    X509_STORE* store = X509_STORE_new();
    ERR_clear_error();
    if (X509_STORE_load_file(store, path.c_str()) != 1) {
        load.reason = OpenSslReason();
    } else {
        STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
        // Only X509 entries are counted, so a file holding just CRLs still ends with no
        // certificate and a reason.
        for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
            if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509)
                ++load.certificates;
        }
        if (load.certificates == 0)
            load.reason = "it holds no certificate";
    }
    X509_STORE_free(store);
    ERR_clear_error();
    return load;
}

bool ReportUnusableCaFile(const std::string& path) {
    // An empty path means no CA file at all, so there is nothing to report.
    if (path.empty())
        return true;
    const CaFileLoad load = LoadCaFile(path);
    if (load.certificates > 0)
        return true;
    PostUnusableCaFileOnce(path, load.reason);
    return false;
}

// curl's own peer and host-name checks (VERIFYHOST 2) stay on, alongside the callback. The context
// pointer is handed to SetUpSslContext for every connection of the handle.
void InstallCertificateCheck(CURL* curl, CertificateCheckContext* context) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, SetUpSslContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, context);
}

}  // namespace varolan
