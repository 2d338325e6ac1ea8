#pragma once
// The service simulator: the service's web server on 127.0.0.1 over HTTP and HTTPS (test CA
// certificates from scripts/make-test-ca), with real state, fault switches and an inspection
// API. Tests run it in-process; varolan-servicesim runs it as a process.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/service/Endpoints.h"
#include "sim/service/ServiceState.h"

namespace httplib {
class Server;
}

namespace varolan::sim {

struct ServiceSimOptions {
    std::string certDir;                 // folder made by make-test-ca; empty: no HTTPS listener
    std::string certName = "localhost";  // certificate HTTPS presents first
    int httpPort = 0;                    // 0: any free port
    int httpsPort = 0;
    int controlPort = -1;  // inspection API over HTTP: -1 none, 0 any free port
};

class ServiceSim {
  public:
    explicit ServiceSim(ServiceSimOptions options = {});
    ~ServiceSim();
    ServiceSim(const ServiceSim&) = delete;
    ServiceSim& operator=(const ServiceSim&) = delete;

    // Binds and starts every listener; false when a port cannot be bound or a certificate
    // cannot be loaded.
    bool Start();
    void Stop();

    int HttpPort() const { return FHttpPort; }
    int HttpsPort() const { return FHttpsPort; }
    int ControlPort() const { return FControlPort; }
    // "http://127.0.0.1:<port>" + basePath, "https://<host>:<port>" + basePath.
    std::string HttpURL(const std::string& basePath = "/lbs") const;
    std::string HttpsURL(const std::string& host = "localhost",
                         const std::string& basePath = "/lbs") const;

    // Refusing: the service listeners are closed (connections are refused) until turned off;
    // the same ports are bound again.
    bool SetRefusing(bool refusing);
    // The certificate (set) HTTPS presents from the next handshake on: "localhost",
    // "wildcard", "wrongname", "nocn" or "untrusted" (a chain from an untrusted root).
    bool SetCertificate(const std::string& name);

    ServiceState& State() { return FState; }

    struct CertSet;

  private:
    bool StartListeners();
    void StopListeners();
    std::unique_ptr<httplib::Server> BuildServer(const std::string& listener, bool tls);
    bool Listen(httplib::Server& server, int& port);
    void AllowServicePages(httplib::Server& control);

    ServiceSimOptions FOptions;
    ServiceState FState;
    EndpointTable FEndpoints;
    std::map<std::string, std::shared_ptr<CertSet>> FCerts;
    std::mutex FCertLock;
    std::shared_ptr<CertSet> FCurrentCert;

    std::mutex FLock;  // listener start and stop
    bool FRefusing = false;
    int FHttpPort = 0;
    int FHttpsPort = 0;
    int FControlPort = -1;
    struct Listener {
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
    };
    std::vector<Listener> FListeners;  // service listeners
    Listener FControl;

  public:
    // The certificate set of the next handshake (TLS callback).
    std::shared_ptr<CertSet> CurrentCertificate();
};

// The inspection API served on the control port: GET /_sim/state (JSON), POST /_sim/fault,
// /_sim/refuse, /_sim/certificate, /_sim/script, /_sim/failover, /_sim/card, /_sim/transaction,
// /_sim/clear.
void AddInspectionRoutes(httplib::Server& server, ServiceSim& sim);

}  // namespace varolan::sim
