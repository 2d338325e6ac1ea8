#include "bridge/ConnectionStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varolan {

namespace {

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int sock, int readTimeoutMs, int writeTimeoutMs,
                                   size_t requestBudget)
    : FSock(sock),
      FReadTimeoutMs(readTimeoutMs),
      FWriteTimeoutMs(writeTimeoutMs),
      FRequestBudget(requestBudget),
      FBudgetLeft(requestBudget) {}

bool ConnectionStream::WaitFor(short events, int timeoutMs) const {
    pollfd p{FSock, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP)) != 0;
}

bool ConnectionStream::is_readable() const {
    return HasBuffered() || WaitFor(POLLIN, FReadTimeoutMs);
}

bool ConnectionStream::is_writable() const {
    return WaitFor(POLLOUT, FWriteTimeoutMs);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (FBudgetLeft == 0) {
        FExhausted = true;  // the request is larger than we serve
        return -1;
    }
    if (!HasBuffered()) {
        if (!WaitFor(POLLIN, FReadTimeoutMs))
            return -1;
        ssize_t n;
        do {
            n = ::recv(FSock, FBuf, sizeof FBuf, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        FBufPos = 0;
        FBufEnd = static_cast<size_t>(n);
    }
    size_t count = std::min({size, FBufEnd - FBufPos, FBudgetLeft});
    std::memcpy(ptr, FBuf + FBufPos, count);
    FBufPos += count;
    FBudgetLeft -= count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (!WaitFor(POLLOUT, FWriteTimeoutMs))
            return -1;
        ssize_t n = ::send(FSock, ptr + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, ip, port);
}

}  // namespace varolan
