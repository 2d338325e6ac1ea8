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

namespace varolan {

namespace {
constexpr int kPollSliceMs = 50;
}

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
        auto* pool = new ConnectionPool(FLimits.workers, FLimits.maxWaiting);
        FPool = pool;
        return pool;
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

bool LocalHttpServer::WaitForRequest(int sock, bool buffered) {
    if (buffered)
        return true;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FLimits.keepAliveTimeoutMs);
    while (!FStopping && svr_sock_ != INVALID_SOCKET) {
        pollfd p{sock, POLLIN, 0};
        int n = ::poll(&p, 1, kPollSliceMs);
        if (n > 0)
            return (p.revents & POLLIN) != 0;
        if (n < 0 && errno != EINTR)
            return false;
        // Idle while other connections wait for a worker: make room for them.
        ConnectionPool* pool = FPool;
        if (pool && pool->Waiting() > 0)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

bool LocalHttpServer::process_and_close_socket(socket_t sock) {
    PrepareSocket(sock, true);
    bool ret = false;
    if (!ConnectionPool::RefusedJob() && !FStopping) {
        ConnectionStream stream(sock, FLimits.readTimeoutMs, FLimits.writeTimeoutMs,
                                FLimits.requestBudget);
        size_t count = FLimits.keepAliveMaxCount;
        while (count > 0 && WaitForRequest(sock, stream.HasBuffered())) {
            stream.StartRequest();
            bool closed = false;
            ret = process_request(stream, count == 1 || FStopping, closed, nullptr);
            if (!ret || closed || stream.Exhausted())
                break;
            --count;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ret;
}

}  // namespace varolan
