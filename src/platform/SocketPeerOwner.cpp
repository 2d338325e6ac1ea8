#include "platform/SocketPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varolan {

namespace {

struct Endpoint {
    sockaddr_storage address{};
    bool valid = false;
};

Endpoint LocalEnd(int sock) {
    Endpoint end;
    socklen_t length = sizeof end.address;
    end.valid = ::getsockname(sock, reinterpret_cast<sockaddr*>(&end.address), &length) == 0;
    return end;
}

Endpoint PeerEnd(int sock) {
    Endpoint end;
    socklen_t length = sizeof end.address;
    end.valid = ::getpeername(sock, reinterpret_cast<sockaddr*>(&end.address), &length) == 0;
    return end;
}

// One end as the kernel's table writes it for the given family: an IPv4 address in the first
// word, or in the last word behind ::ffff: for an IPv6 socket talking to an IPv4 address.
bool Fill(const sockaddr_storage& address, int family, __be32 words[4], __be16& port) {
    std::memset(words, 0, 4 * sizeof(__be32));
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        port = in.sin_port;
        if (family == AF_INET) {
            words[0] = in.sin_addr.s_addr;
        } else {
            words[2] = htonl(0xffff);
            words[3] = in.sin_addr.s_addr;
        }
        return true;
    }
    if (address.ss_family == AF_INET6 && family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = in6.sin6_port;
        std::memcpy(words, &in6.sin6_addr, 16);
        return true;
    }
    return false;
}

// Asks for the socket whose own end is `peer` and whose other end is `local`: the peer's.
std::optional<uid_t> Ask(int netlink, const Endpoint& local, const Endpoint& peer, int family) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!Fill(peer.address, family, message.request.id.idiag_src, message.request.id.idiag_sport) ||
        !Fill(local.address, family, message.request.id.idiag_dst, message.request.id.idiag_dport))
        return std::nullopt;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char reply[8192];
    ssize_t got;
    do {
        got = ::recv(netlink, reply, sizeof reply, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return std::nullopt;
    for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, got);
         header = NLMSG_NEXT(header, got)) {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;  // NLMSG_ERROR: no such socket
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // The kernel answers for the exact four addresses and ports asked for.
        if (found->id.idiag_sport != message.request.id.idiag_sport ||
            found->id.idiag_dport != message.request.id.idiag_dport)
            return std::nullopt;
        return static_cast<uid_t>(found->idiag_uid);
    }
    return std::nullopt;
}

}  // namespace

std::optional<uid_t> SocketPeerOwner(int sock) {
    const Endpoint local = LocalEnd(sock);
    const Endpoint peer = PeerEnd(sock);
    if (!local.valid || !peer.valid)
        return std::nullopt;
    const int netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0)
        return std::nullopt;
    // A client's dual-stack socket talking to 127.0.0.1 is in the table as IPv6, with the
    // address written ::ffff:127.0.0.1.
    std::optional<uid_t> owner = Ask(netlink, local, peer, AF_INET);
    if (!owner)
        owner = Ask(netlink, local, peer, AF_INET6);
    ::close(netlink);
    return owner;
}

}  // namespace varolan
