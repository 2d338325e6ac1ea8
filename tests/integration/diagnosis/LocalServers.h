#pragma once
// Outside servers a diagnosis test starts on 127.0.0.1: a child program (tinyproxy, openssl
// s_server) writing to a file and stopped by its PID, a port that accepts TCP and never answers,
// and the proxy variables of the environment set for one test.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varolan::test {

// A free TCP port on 127.0.0.1 (bound and released: the caller binds it again soon).
int FreePort();
// True once something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs = 5000);

class ChildProcess {
  public:
    // Starts argv with stdout and stderr going to logFile; Running() false when it failed.
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
    ~ChildProcess();  // SIGTERM, then SIGKILL, and waited for
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool Running() const { return FPid > 0; }

  private:
    int FPid = -1;
};

// A listening socket that takes connections into its backlog and never reads or writes.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return FPort; }

  private:
    int FSocket = -1;
    int FPort = 0;
};

// Sets (or, with nullopt, unsets) environment variables and puts every old value back.
// Starts with every proxy variable libcurl reads unset.
class ProxyEnvironmentScope {
  public:
    ProxyEnvironmentScope();
    ~ProxyEnvironmentScope();
    void Set(const std::string& name, const std::optional<std::string>& value);

  private:
    std::map<std::string, std::optional<std::string>> FSaved;
};

// tinyproxy on a free port of 127.0.0.1, in the foreground, with a generated configuration; no
// ConnectPort line, so CONNECT reaches any port. With a user, Basic authentication is required.
class TinyProxy {
  public:
    TinyProxy(const std::string& folder, const std::string& user = "",
              const std::string& password = "");
    bool Running() const { return FChild && FChild->Running() && FReady; }
    int Port() const { return FPort; }
    std::string Address(const std::string& user = "", const std::string& password = "") const;

  private:
    int FPort = 0;
    bool FReady = false;
    std::optional<ChildProcess> FChild;
};

}  // namespace varolan::test
