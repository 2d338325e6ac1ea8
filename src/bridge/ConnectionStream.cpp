/*
 * Serves one already gathered request to the HTTP library. Reads copy from the bytes handed in at
 * construction, and each byte counts against the request's budget. Writes push the reply to the
 * socket. WaitWritable is the wait shared by write and is_writable; it polls in short slices and
 * checks the shared stop flag between them. Once the library is done, TakeBuffered returns the
 * unread tail to the caller.
 */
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

// Waits for a slow reader are cut into slices this long, so that a stop is seen at once.
constexpr long long kStopSliceMs = 50;
// How long a reply may still take to go out once the server stops.
constexpr long long kStopWriteMs = 250;

// Fills ip and port from an IPv4 or IPv6 address; for any other family ip becomes empty and port
// keeps its old value.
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

ConnectionStream::ConnectionStream(int sock, int writeTimeoutMs, size_t requestBudget,
                                   const std::atomic<bool>& stopping, std::string gathered)
    : FSock(sock),
      FWriteTimeoutMs(writeTimeoutMs),
      FBudgetLeft(requestBudget),
      FStopping(stopping),
      FBuf(std::move(gathered)) {}

std::string ConnectionStream::TakeBuffered() {
    std::string rest = FBuf.substr(FBufPos);
    FBuf.clear();
    FBufPos = 0;
    return rest;
}

bool ConnectionStream::WaitWritable(Clock::time_point deadline) const {
    for (;;) {
        // Once the server stops, a reply still gets a short while to go out (a handler
        // released by the stop answers its client).
        if (FStopping)
            deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kStopWriteMs));
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{FSock, POLLOUT, 0};
        // Each poll lasts at most 50 ms, so a stop raised meanwhile shortens the wait within one
        // slice; with 180 ms left, the slices are 50, 50, 50 and 30.
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kStopSliceMs)));
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            return (p.revents & (POLLOUT | POLLHUP)) != 0;
    }
}

bool ConnectionStream::is_writable() const {
    return WaitWritable(Clock::now() + std::chrono::milliseconds(FWriteTimeoutMs));
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // Checked before the buffer, so a request that used up exactly its budget fails on its next
    // read even with bytes still gathered.
    if (FBudgetLeft == 0) {
        FExhausted = true;  // the request is larger than we serve
        return -1;
    }
    if (!HasBuffered()) {
        FRanDry = true;
        return 0;
    }
    // A 4096-byte read with 300 bytes gathered and 200 left in the budget copies 200; the read
    // after it returns -1.
    size_t count = std::min({size, FBuf.size() - FBufPos, FBudgetLeft});
    std::memcpy(ptr, FBuf.data() + FBufPos, count);
    FBufPos += count;
    FBudgetLeft -= count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    // One deadline covers every partial send of this reply, so a reader taking a few bytes at a
    // time cannot stretch it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(FWriteTimeoutMs);
    size_t done = 0;
    while (done < size) {
        if (!WaitWritable(deadline))
            return -1;
        // MSG_NOSIGNAL makes a closed peer give an error instead of raising SIGPIPE.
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
