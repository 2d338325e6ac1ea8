#include "LocalServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/Polling.h"

namespace varolan::test {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool WaitForPort(int port, int timeoutMs) {
    return WaitFor(
        [port] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = Loopback(port);
            const bool ok =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return ok;
        },
        std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(20));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(log);
    FPid = pid;
}

ChildProcess::~ChildProcess() {
    if (FPid <= 0)
        return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    const bool ended = WaitFor([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; },
                               std::chrono::milliseconds(3000));
    if (!ended) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
    }
}

SilentServer::SilentServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(FSocket, 16) == 0 &&
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        FPort = ntohs(address.sin_port);
    }
}

SilentServer::~SilentServer() {
    ::close(FSocket);
}

ProxyEnvironmentScope::ProxyEnvironmentScope() {
    for (const char* name : kProxyVariables)
        Set(name, std::nullopt);
}

ProxyEnvironmentScope::~ProxyEnvironmentScope() {
    for (const auto& [name, value] : FSaved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ProxyEnvironmentScope::Set(const std::string& name, const std::optional<std::string>& value) {
    if (!FSaved.count(name)) {
        const char* old = std::getenv(name.c_str());
        FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

TinyProxy::TinyProxy(const std::string& folder, const std::string& user,
                     const std::string& password) {
    FPort = FreePort();
    const std::string config = folder + "/tinyproxy.conf";
    std::ofstream out(config);
    out << "Port " << FPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
        << "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" << folder << "/tinyproxy.log\"\n";
    if (!user.empty())
        out << "BasicAuth " << user << " " << password << "\n";
    out.close();
    FChild.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", config},
                   folder + "/tinyproxy.out");
    FReady = FChild->Running() && WaitForPort(FPort);
}

std::string TinyProxy::Address(const std::string& user, const std::string& password) const {
    const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
    return "http://" + credentials + "127.0.0.1:" + std::to_string(FPort);
}

}  // namespace varolan::test
