#pragma once
// The user that owns the other end of a TCP connection on this computer.
#include <sys/types.h>

#include <optional>

namespace varolan {

// The owner of the peer's socket of an accepted loopback connection, as the kernel's socket
// table has it (NETLINK_SOCK_DIAG, the way `ss -e` finds it); nothing when the peer's socket
// is not in the table (it was closed already, or it is not on this computer).
std::optional<uid_t> SocketPeerOwner(int sock);

}  // namespace varolan
