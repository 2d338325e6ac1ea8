/*
 * Runs the simulator's listeners: the endpoint table is served on an HTTP listener and, when
 * certificates were loaded, on an HTTPS one, with an optional control server for the inspection
 * routes. Each request becomes a RequestRecord, goes through ServiceState::Arrive for the fault
 * switches, and is then answered by the endpoint's respond function, a scripted reply or its
 * handler. HTTPS chooses its certificate set at every handshake through a callback that reads the
 * current set, so SetCertificate takes effect without restarting. Start, Stop and SetRefusing
 * start and join the listener threads under FLock.
 */
#include "sim/service/ServiceSim.h"
#include "sim/service/TransactionSideState.h"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>

namespace varolan::sim {

// Owns one leaf certificate, its private key and the extra chain certificates; the destructor
// frees all three, so a set that fails halfway through loading is released when its shared_ptr
// goes.
struct ServiceSim::CertSet {
    X509* leaf = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509) * chain = nullptr;
    ~CertSet() {
        X509_free(leaf);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
};

namespace {

const char* const kCertNames[] = {"localhost", "wildcard",  "wrongname",
                                  "nocn",      "untrusted", "deepchain"};

// Reads "<dir>/<name>.pem" and "<dir>/<name>.key"; returns nullptr if either file cannot be opened
// or if no leaf or no key could be parsed.
std::shared_ptr<ServiceSim::CertSet> LoadCertSet(const std::string& dir, const std::string& name) {
    auto set = std::make_shared<ServiceSim::CertSet>();
    BIO* pem = BIO_new_file((dir + "/" + name + ".pem").c_str(), "r");
    if (!pem)
        return nullptr;
    set->leaf = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
    set->chain = sk_X509_new_null();
    // Every certificate after the first in the PEM file goes into the chain: a file holding leaf,
    // intermediate and root yields a chain of two.
    while (X509* extra = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr)) {
        sk_X509_push(set->chain, extra);
    }
    ERR_clear_error();  // the end of the file reads as an error
    BIO_free(pem);
    BIO* keyFile = BIO_new_file((dir + "/" + name + ".key").c_str(), "r");
    if (!keyFile)
        return nullptr;
    set->key = PEM_read_bio_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    BIO_free(keyFile);
    return set->leaf && set->key ? set : nullptr;
}

// OpenSSL certificate callback run at each handshake: returning 0 fails the handshake when no set
// is current, and the final argument 1 lets the set replace what the context already had.
int SelectCertificate(SSL* ssl, void* arg) {
    auto cert = static_cast<ServiceSim*>(arg)->CurrentCertificate();
    if (!cert)
        return 0;
    return SSL_use_cert_and_key(ssl, cert->leaf, cert->key, cert->chain, 1) == 1 ? 1 : 0;
}

}  // namespace

ServiceSim::ServiceSim(ServiceSimOptions options)
    : FOptions(std::move(options)), FEndpoints(AllEndpoints()) {}

ServiceSim::~ServiceSim() {
    Stop();
}

// Returns a copy of the shared_ptr under the lock, so a handshake keeps its set alive even if
// SetCertificate switches sets meanwhile.
std::shared_ptr<ServiceSim::CertSet> ServiceSim::CurrentCertificate() {
    std::lock_guard lock(FCertLock);
    return FCurrentCert;
}

bool ServiceSim::SetCertificate(const std::string& name) {
    std::lock_guard lock(FCertLock);
    auto it = FCerts.find(name);
    if (it == FCerts.end())
        return false;
    FCurrentCert = it->second;
    return true;
}

// All six names must load from certDir and certName must be one of them, or Start fails before any
// port is bound; with an empty certDir FCerts stays empty and no HTTPS listener is built.
bool ServiceSim::Start() {
    if (!FOptions.certDir.empty()) {
        for (const char* name : kCertNames) {
            auto set = LoadCertSet(FOptions.certDir, name);
            if (!set)
                return false;
            FCerts[name] = set;
        }
        if (!SetCertificate(FOptions.certName))
            return false;
    }
    FState.ResetStop();
    std::lock_guard lock(FLock);
    // A port of 0 is replaced by the bound port inside Listen, so after StartListeners these
    // fields hold the real ports.
    FHttpPort = FOptions.httpPort;
    FHttpsPort = FOptions.httpsPort;
    if (!StartListeners())
        return false;
    if (FOptions.controlPort >= 0) {
        FControl.server = std::make_unique<httplib::Server>();
        AddInspectionRoutes(*FControl.server, *this);
        int port = FOptions.controlPort;
        if (!Listen(*FControl.server, port))
            return false;
        FControlPort = port;
        FState.SetControlPort(port);
        AllowServicePages(*FControl.server);
        httplib::Server* server = FControl.server.get();
        FControl.thread = std::thread([server] { server->listen_after_bind(); });
        // As with the service listeners, waits until the accept loop runs so that a later stop()
        // takes effect.
        while (!server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ServiceSim::Stop() {
    // Stalled handlers are woken before the listeners are stopped and joined, so a Stall fault
    // does not hold up the joins.
    FState.WakeStalls();
    std::lock_guard lock(FLock);
    StopListeners();
    if (FControl.server) {
        FControl.server->stop();
        if (FControl.thread.joinable())
            FControl.thread.join();
        FControl.server.reset();
    }
}

bool ServiceSim::SetRefusing(bool refusing) {
    std::lock_guard lock(FLock);
    // Asking for the state already in force changes nothing and reports success.
    if (refusing == FRefusing)
        return true;
    FRefusing = refusing;
    if (refusing) {
        FState.WakeStalls();
        StopListeners();
        // The stop state raised by WakeStalls is reset once the listeners are down, as Start does
        // before binding.
        FState.ResetStop();
        return true;
    }
    // The listeners are bound again on FHttpPort and FHttpsPort, which hold the ports bound
    // earlier: an HTTP port first given as 0 and bound to 40123 is bound again as 40123.
    return StartListeners();
}

// The web application page (served over HTTPS) queues transactions through the inspection API:
// its origin may read the replies, no other page's may.
void ServiceSim::AllowServicePages(httplib::Server& control) {
    control.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string origin = req.get_header_value("Origin");
        const std::string port = ":" + std::to_string(FHttpsPort);
        if (origin == "https://localhost" + port || origin == "https://127.0.0.1" + port)
            res.set_header("Access-Control-Allow-Origin", origin);
    });
}

std::string ServiceSim::HttpURL(const std::string& basePath) const {
    return "http://127.0.0.1:" + std::to_string(FHttpPort) + basePath;
}

std::string ServiceSim::HttpsURL(const std::string& host, const std::string& basePath) const {
    return "https://" + host + ":" + std::to_string(FHttpsPort) + basePath;
}

bool ServiceSim::Listen(httplib::Server& server, int& port) {
    // Port 0 asks for any free port and writes the bound one back through port; a failed bind
    // gives a value that is not positive.
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        return port > 0;
    }
    return server.bind_to_port("127.0.0.1", port);
}

bool ServiceSim::StartListeners() {
    struct Wanted {
        const char* name;
        bool tls;
        int* port;
    };
    // HTTP always, HTTPS only when certificates were loaded; each entry points at the port field
    // Listen updates.
    std::vector<Wanted> wanted{{"http", false, &FHttpPort}};
    if (!FCerts.empty())
        wanted.push_back({"https", true, &FHttpsPort});
    for (const Wanted& w : wanted) {
        Listener listener;
        listener.server = BuildServer(w.name, w.tls);
        if (!Listen(*listener.server, *w.port))
            return false;
        httplib::Server* server = listener.server.get();
        listener.thread = std::thread([server] { server->listen_after_bind(); });
        // stop() only takes effect once the accept loop runs.
        while (!server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FListeners.push_back(std::move(listener));
    }
    return true;
}

void ServiceSim::StopListeners() {
    // Every server is told to stop before any thread is joined, so they shut down together instead
    // of one after another.
    for (Listener& listener : FListeners)
        listener.server->stop();
    for (Listener& listener : FListeners) {
        if (listener.thread.joinable())
            listener.thread.join();
    }
    FListeners.clear();
}

std::unique_ptr<httplib::Server> ServiceSim::BuildServer(const std::string& listener, bool tls) {
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        // Every TLS context gets SelectCertificate with this simulator as its argument, which is
        // how CurrentCertificate reaches the handshake.
        server = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
            SSL_CTX_set_cert_cb(&ctx, SelectCertificate, this);
            return true;
        });
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let two
    // simulators share a port.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_tcp_nodelay(true);  // replies go out in several writes
    // Up to 1000000 requests per kept-alive connection, which closes after 5 idle seconds; each
    // listener gets its own pool of 16 worker threads.
    server->set_keep_alive_max_count(1000000);
    server->set_keep_alive_timeout(5);
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };

    for (const Endpoint& endpoint : FEndpoints) {
        auto handler = [this, endpoint, listener](const httplib::Request& req,
                                                  httplib::Response& res) {
            RequestRecord r;
            r.listener = listener;
            r.method = req.method;
            r.path = endpoint.path;
            r.target = req.target;
            r.body = req.body;
            r.userAgent = req.get_header_value("User-Agent");
            r.connectionHeader = req.get_header_value("Connection");
            r.contentType = req.get_header_value("Content-Type");
            r.remoteAddr = req.remote_addr;
            r.remotePort = req.remote_port;
            // Query parameters come first, then a form POST's body pairs are appended, so a name
            // present in both appears twice with the query value first.
            size_t query = req.target.find('?');
            if (query != std::string::npos)
                r.params = DecodeForm(req.target.substr(query + 1));
            // rfind at position 0 is a prefix test, so "application/x-www-form-urlencoded;
            // charset=UTF-8" also counts as a form.
            if (req.method == "POST" &&
                r.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
                auto form = DecodeForm(req.body);
                r.params.insert(r.params.end(), form.begin(), form.end());
            }
            // Arrive yields the fault for this request: HttpError and EmptyBody reply without
            // running the handler, while Stall waits and then goes on as normal.
            Fault fault = FState.Arrive(r);
            switch (fault.kind) {
                case FaultKind::HttpError:
                    res.status = fault.status;
                    res.set_content("Simulated failure", "text/plain");
                    return;
                case FaultKind::EmptyBody:
                    res.status = 200;
                    res.set_content("", "text/plain");
                    return;
                case FaultKind::Stall:
                    FState.StallFor(fault.stallMs);
                    break;
                case FaultKind::None:
                    break;
            }
            // A respond function builds the whole response and bypasses scripted replies.
            if (endpoint.respond)
                return endpoint.respond(r, FState, res);
            // When a reply is scripted for this endpoint path it is sent instead, and the handler
            // is not called at all.
            auto scripted = FState.TakeScriptedReply(endpoint.path);
            res.set_content(scripted ? *scripted : endpoint.handler(r, FState), "text/plain");
        };
        // Any base path before the endpoint path.
        std::string pattern = "(.*)" + endpoint.path;
        if (endpoint.method == "GET") {
            server->Get(pattern, handler);
        } else {
            server->Post(pattern, handler);
        }
    }
    return server;
}

// Builds the table once per simulator in the constructor; every listener built later registers the
// same entries.
EndpointTable AllEndpoints() {
    EndpointTable table;
    AddFailOverEndpoints(table);
    AddSessionEndpoints(table);
    AddCardEndpoints(table);
    AddTransactionEndpoints(table);
    AddBrowserCheckEndpoints(table);
    AddUpdateEndpoints(table);
    AddWebAppEndpoints(table);
    return table;
}

}  // namespace varolan::sim
