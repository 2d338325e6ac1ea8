// varolan-delayproxy: puts a loopback TCP service "far away" for measurements. Listens on
// 127.0.0.1, relays every connection to 127.0.0.1:TARGET and holds each chunk DELAY ms in each
// direction (a round trip of 2 x DELAY), plus one round trip before the client's first bytes
// go out (the TCP handshake). Counts the connections it relayed into the stats file. Bounded: at
// most --max-connections at once (more are refused), loopback only; stops on SIGTERM/SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "sim/delayproxy/DelayedPipe.h"

namespace {

using varolan::sim::DelayedPipe;

volatile sig_atomic_t gStop = 0;
void onSignal(int) {
    gStop = 1;
}

struct Relay {
    int client = -1, server = -1;
    std::unique_ptr<DelayedPipe> up, down;
    ~Relay() {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        up.reset();  // joins its threads
        down.reset();
        ::close(client);
        ::close(server);
    }
};

// A relay forwards each chunk when it is due; the kernel must not hold a small one back until
// the previous one is acknowledged (Nagle's rule meeting the peer's delayed ACK adds up to 40 ms
// that no network path of the simulated length would add).
void sendAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int loopbackSocket(uint16_t port, bool listen) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool ok =
        listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0
               : ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    if (!listen)
        sendAtOnce(fd);
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    int target = 0, delayMs = 25, maxConnections = 64, listenPort = 0;
    std::string portFile, statsFile;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            auto value = [&] {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                return args[++i];
            };
            if (args[i] == "--target")
                target = std::stoi(value());
            else if (args[i] == "--delay-ms")
                delayMs = std::stoi(value());
            else if (args[i] == "--port")
                listenPort = std::stoi(value());
            else if (args[i] == "--port-file")
                portFile = value();
            else if (args[i] == "--stats")
                statsFile = value();
            else if (args[i] == "--max-connections")
                maxConnections = std::stoi(value());
            else
                throw std::invalid_argument("unknown option " + args[i]);
        }
        if (target <= 0 || target > 65535 || delayMs < 0 || delayMs > 10000 ||
            maxConnections <= 0 || maxConnections > 1000 || listenPort < 0 || listenPort > 65535)
            throw std::invalid_argument("--target PORT (1-65535), --delay-ms 0-10000 needed");
    } catch (const std::exception& e) {
        std::cerr << "varolan-delayproxy: " << e.what()
                  << "\nusage: varolan-delayproxy --target PORT [--delay-ms 25] [--port 0]"
                     " [--port-file FILE] [--stats FILE] [--max-connections 64]\n";
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int listener = loopbackSocket(static_cast<uint16_t>(listenPort), true);
    if (listener < 0) {
        std::cerr << "varolan-delayproxy: cannot listen on 127.0.0.1\n";
        return 1;
    }
    const uint16_t port = boundPort(listener);
    if (!portFile.empty())
        std::ofstream(portFile) << "port=" << port << "\n";
    std::cerr << "varolan-delayproxy: 127.0.0.1:" << port << " -> 127.0.0.1:" << target << ", "
              << delayMs << " ms each way\n";

    const auto delay = std::chrono::milliseconds(delayMs);
    std::list<Relay> relays;
    long accepted = 0, refused = 0;
    auto writeStats = [&] {
        if (statsFile.empty())
            return;
        std::ofstream(statsFile + ".new")
            << "connections=" << accepted << " refused=" << refused << "\n";
        std::rename((statsFile + ".new").c_str(), statsFile.c_str());
    };
    writeStats();
    while (!gStop) {
        pollfd p{listener, POLLIN, 0};
        const int r = ::poll(&p, 1, 200);
        relays.remove_if([](const Relay& x) { return x.up->done() && x.down->done(); });
        if (r <= 0)
            continue;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        sendAtOnce(client);
        const int server = static_cast<int>(relays.size()) < maxConnections
                               ? loopbackSocket(static_cast<uint16_t>(target), false)
                               : -1;
        if (server < 0) {
            ++refused;
            ::close(client);
            writeStats();
            continue;
        }
        ++accepted;
        Relay& relay = relays.emplace_back();
        relay.client = client;
        relay.server = server;
        relay.up = std::make_unique<DelayedPipe>(client, server, delay, 2 * delay);
        relay.down =
            std::make_unique<DelayedPipe>(server, client, delay, std::chrono::milliseconds(0));
        writeStats();
    }
    relays.clear();
    ::close(listener);
    std::cerr << "varolan-delayproxy: stopped after " << accepted << " connections\n";
    return 0;
}
