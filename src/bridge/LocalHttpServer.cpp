#include "bridge/LocalHttpServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "bridge/ConnectionStream.h"
#include "platform/SocketPeerOwner.h"
#include "runtime/MessageQueue.h"

namespace varolan {

namespace {

// Every user of this computer reaches 127.0.0.1: only the agent's own user's programs (its
// browser, Snap and Flatpak ones included, which run as that user) are served, and another
// user's connection is closed before a byte of it is read. Told once: another user could
// otherwise fill the status log.
bool PeerIsOwnUser(int sock) {
    static std::atomic<bool> told{false};
    const std::optional<uid_t> owner = SocketPeerOwner(sock);
    if (owner && *owner == ::geteuid())
        return true;
    if (!told.exchange(true)) {
        PostStatusLog(owner ? "The embedded server refused a connection of another user of this "
                              "computer (user ID " +
                                  std::to_string(*owner) + "); it serves only this user's programs."
                            : std::string("The embedded server refused a connection whose "
                                          "owner could not be found."),
                      false, true);
    }
    return false;
}

}  // namespace

void PrepareSocket(int sock, bool tcpNoDelay) {
    int flags = ::fcntl(sock, F_GETFD);
    if (flags >= 0)
        ::fcntl(sock, F_SETFD, flags | FD_CLOEXEC);
    if (tcpNoDelay) {
        int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

LocalHttpServer::LocalHttpServer(const LocalServerLimits& limits) : FLimits(limits) {
    set_socket_options([](socket_t sock) {
        int one = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        PrepareSocket(sock, true);
    });
    set_keep_alive_max_count(FLimits.keepAliveMaxCount);
    set_keep_alive_timeout(FLimits.keepAliveTimeoutMs / 1000);
    set_payload_max_length(FLimits.maxBody);
    new_task_queue = [this] {
        ConnectionPoolLimits pool;
        pool.workers = FLimits.workers;
        pool.maxConnections = FLimits.maxConnections;
        pool.requestBudget = FLimits.requestBudget;
        pool.requestTimeoutMs = FLimits.requestTimeoutMs;
        pool.keepAliveTimeoutMs = FLimits.keepAliveTimeoutMs;
        auto* made = new ConnectionPool(
            pool, [this](PooledConnection& connection) { return ServeRequest(connection); });
        FPool = made;
        return made;
    };
    const size_t maxHeaders = FLimits.maxHeaders;
    set_pre_routing_handler([maxHeaders](const httplib::Request& req, httplib::Response& res) {
        if (req.headers.size() > maxHeaders) {
            res.status = 431;
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::BindToPort(const std::string& host, int port) {
    if (!bind_to_port(host, port))
        return false;
    // A second listen on a listening socket sets its queue length.
    ::listen(svr_sock_, SOMAXCONN);
    return true;
}

bool LocalHttpServer::process_and_close_socket(socket_t sock) {
    PrepareSocket(sock, true);
    ConnectionPool* pool = FPool;
    if (!pool || FStopping || !PeerIsOwnUser(sock)) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }
    pool->Add(sock);
    return true;
}

bool LocalHttpServer::ServeRequest(PooledConnection& connection) {
    // The library reads the request from the gathered bytes, never from the socket.
    ConnectionStream stream(connection.sock, FLimits.writeTimeoutMs, FLimits.requestBudget,
                            FStopping, std::move(connection.buffered));
    ++connection.served;
    const bool last = connection.served >= FLimits.keepAliveMaxCount || FStopping;
    bool closed = false;
    bool ok = process_request(stream, last, closed, nullptr);
    connection.buffered = stream.TakeBuffered();
    return ok && !closed && !last && !stream.Exhausted() && !stream.RanDry();
}

}  // namespace varolan
