/*
 * Client side of the line-based control protocol. It connects to the card's Unix socket, sends one
 * request ended by a newline, reads up to the first newline, and returns the text before it.
 */
#include "sim/cardsim/ControlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace varolan::sim {

std::string sendControlRequest(const std::string& socketPath, const std::string& request) {
    sockaddr_un addr{};
    // The size must be strictly less, leaving room for the terminating NUL that memcpy copies.
    if (socketPath.size() >= sizeof addr.sun_path)
        throw std::runtime_error("path too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("cannot create a socket");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("no card answers at " + socketPath);
    }
    const std::string line = request + "\n";
    std::string reply;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A short or failed send leaves the
    // reply empty, which ends in the no-answer error below.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buf[4096];
        ssize_t n;
        // Reads until a newline has arrived or the peer closes. Anything after the first newline
        // is dropped.
        while (reply.find('\n') == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
            reply.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    const size_t nl = reply.find('\n');
    if (nl == std::string::npos)
        throw std::runtime_error("the card closed without an answer");
    return reply.substr(0, nl);
}

int runControlCommand(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        std::cerr << "usage: varolan-cardsim control SOCKET REQUEST...\n";
        return 2;
    }
    std::string request;
    for (size_t i = 1; i < args.size(); ++i)
        request += (i > 1 ? " " : "") + args[i];
    try {
        const std::string reply = sendControlRequest(args[0], request);
        std::cout << reply << "\n";
        // rfind from position 0 is a prefix test for "OK".
        return reply.rfind("OK", 0) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "varolan-cardsim control: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace varolan::sim
