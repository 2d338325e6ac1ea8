/*
 * Carries vpcd frames over one TCP connection: connect resolves the host, tries each address until
 * one connects and tunes it for latency, receive reads the 2-byte length and then the body, and
 * send writes length and body as one buffer. The descriptor is the only state; close resets it to
 * -1, and receive and send check it first, so on a closed link they fail without touching the
 * network.
 */
#include "sim/cardsim/VpcdLink.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varolan::sim {
namespace {

// vpcd writes the length and the body separately; without quick ACKs the body waits for the
// delayed-ACK timer (~40 ms) on every APDU.
void quickAck(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Loops until exactly n bytes have arrived; EINTR retries, while a closed peer (0) or any other
// error returns false. Quick ACK is set again before each recv because the kernel does not keep
// TCP_QUICKACK on for good.
bool readFully(int fd, char* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        quickAck(fd);
        const ssize_t r = ::recv(fd, buf + done, n - done, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

VpcdLink::VpcdLink(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

VpcdLink::~VpcdLink() {
    close();
}

bool VpcdLink::connect() {
    // Drops any earlier connection first, so calling connect again reconnects rather than leaking
    // the old descriptor.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0) {
        return false;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            quickAck(fd);
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return fd_ >= 0;
}

void VpcdLink::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<Bytes> VpcdLink::receive() {
    if (fd_ < 0)
        return std::nullopt;
    unsigned char len[2];
    if (!readFully(fd_, reinterpret_cast<char*>(len), 2))
        return std::nullopt;
    // Big-endian length: bytes 0x01 0x02 give 258. A zero length yields an empty body with no
    // second read.
    Bytes body(static_cast<size_t>(len[0] << 8 | len[1]), '\0');
    if (!body.empty() && !readFully(fd_, body.data(), body.size()))
        return std::nullopt;
    quickAck(fd_);
    return body;
}

bool VpcdLink::send(const Bytes& message) {
    // The length field holds 16 bits, so a message over 65535 bytes cannot be framed and is
    // refused.
    if (fd_ < 0 || message.size() > 0xFFFF)
        return false;
    Bytes frame;
    frame.reserve(message.size() + 2);
    frame += static_cast<char>(message.size() >> 8);
    frame += static_cast<char>(message.size() & 0xFF);
    frame += message;
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t w = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace varolan::sim
