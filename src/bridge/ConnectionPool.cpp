#include "bridge/ConnectionPool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varolan {

namespace {

constexpr int kMaxPollMs = 1000;

std::chrono::milliseconds Ms(int ms) {
    return std::chrono::milliseconds(ms);
}

}  // namespace

bool HeadComplete(const std::string& buffered) {
    return buffered.find("\r\n\r\n") != std::string::npos;
}

ConnectionPool::ConnectionPool(const ConnectionPoolLimits& limits, Serve serve)
    : FLimits(limits), FServe(std::move(serve)) {
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FGatherer = std::thread([this] { Gather(); });
    for (size_t i = 0; i < FLimits.workers; ++i)
        FWorkers.emplace_back([this] { Work(); });
}

ConnectionPool::~ConnectionPool() {
    shutdown();
    if (FWakeFd >= 0)
        ::close(FWakeFd);
}

void ConnectionPool::Close(ConnectionPtr& connection) {
    if (!connection)
        return;
    ::shutdown(connection->sock, SHUT_RDWR);
    ::close(connection->sock);
    connection.reset();
}

void ConnectionPool::Wake() {
    if (FWakeFd < 0)
        return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

void ConnectionPool::Add(int sock) {
    auto connection = std::make_unique<PooledConnection>();
    connection->sock = sock;
    connection->deadline = PooledConnection::Clock::now() + Ms(FLimits.requestTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FShutDown) {
            FIncoming.push_back(std::move(connection));
            Wake();
            return;
        }
    }
    Close(connection);
}

void ConnectionPool::Return(ConnectionPtr connection) {
    const auto now = PooledConnection::Clock::now();
    connection->idle = connection->buffered.empty();
    connection->deadline =
        now + Ms(connection->idle ? FLimits.keepAliveTimeoutMs : FLimits.requestTimeoutMs);
    std::lock_guard<std::mutex> lock(FLock);
    if (FShutDown) {
        Close(connection);
        return;
    }
    FIncoming.push_back(std::move(connection));
    Wake();
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FShutDown && !FGatherer.joinable() && FWorkers.empty())
            return;
        FShutDown = true;
        FStop = true;
    }
    Wake();
    FReadyWake.notify_all();
    if (FGatherer.joinable())
        FGatherer.join();
    for (std::thread& t : FWorkers) {
        if (t.joinable())
            t.join();
    }
    FWorkers.clear();
    std::lock_guard<std::mutex> lock(FLock);
    for (ConnectionPtr& c : FIncoming)
        Close(c);
    FIncoming.clear();
    for (ConnectionPtr& c : FReady)
        Close(c);
    FReady.clear();
}

void ConnectionPool::Gather() {
    std::vector<ConnectionPtr> gathering;
    std::vector<pollfd> polled;
    while (!FStop) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (ConnectionPtr& c : FIncoming)
                gathering.push_back(std::move(c));
            FIncoming.clear();
        }
        // Too many: idle keep-alive connections go first (a browser opens a new one when it
        // needs it), then the newest.
        while (gathering.size() > FLimits.maxConnections) {
            auto idle = std::find_if(gathering.begin(), gathering.end(),
                                     [](const ConnectionPtr& c) { return c->idle; });
            auto victim = idle != gathering.end() ? idle : gathering.end() - 1;
            Close(*victim);
            gathering.erase(victim);
        }
        FGatheringCount = gathering.size();

        auto now = PooledConnection::Clock::now();
        auto wait = Ms(kMaxPollMs);
        polled.assign(1, pollfd{FWakeFd, POLLIN, 0});
        for (const ConnectionPtr& c : gathering) {
            polled.push_back(pollfd{c->sock, POLLIN, 0});
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      c->deadline - now + Ms(1)));
        }
        int n = ::poll(polled.data(), polled.size(),
                       static_cast<int>(std::max<long long>(0, wait.count())));
        if (n < 0 && errno != EINTR)
            break;
        if (polled[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(FWakeFd, &count, sizeof count);
        }
        if (FStop)
            break;

        now = PooledConnection::Clock::now();
        std::vector<ConnectionPtr> ready;
        for (size_t i = 0; i < gathering.size(); ++i) {
            ConnectionPtr& c = gathering[i];
            size_t room = FLimits.headBudget > c->buffered.size()
                              ? FLimits.headBudget - c->buffered.size()
                              : 0;
            if (room > 0 && (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                ssize_t got = ::recv(c->sock, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    Close(c);
                    continue;
                }
                if (got > 0) {
                    if (c->idle) {
                        // The next request began: its own deadline runs from its first byte.
                        c->idle = false;
                        c->deadline = now + Ms(FLimits.requestTimeoutMs);
                    }
                    c->buffered.append(buf, static_cast<size_t>(got));
                }
            }
            // A head larger than the budget goes to a worker too, which refuses it.
            if (HeadComplete(c->buffered) || c->buffered.size() >= FLimits.headBudget) {
                ready.push_back(std::move(c));
                continue;
            }
            if (now >= c->deadline)
                Close(c);
        }
        gathering.erase(std::remove(gathering.begin(), gathering.end(), nullptr), gathering.end());
        FGatheringCount = gathering.size();
        if (!ready.empty()) {
            std::lock_guard<std::mutex> lock(FLock);
            for (ConnectionPtr& c : ready)
                FReady.push_back(std::move(c));
            FReadyWake.notify_all();
        }
    }
    for (ConnectionPtr& c : gathering)
        Close(c);
    FGatheringCount = 0;
}

void ConnectionPool::Work() {
    for (;;) {
        ConnectionPtr connection;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FReadyWake.wait(lock, [this] { return FShutDown || !FReady.empty(); });
            if (FShutDown)
                return;  // shutdown closes what is left
            connection = std::move(FReady.front());
            FReady.pop_front();
        }
        bool keep = true;
        // Requests whose heads are already here (pipelined) are served at once.
        do {
            keep = FServe(*connection) && !FStop;
            if (keep && HeadComplete(connection->buffered))
                connection->deadline =
                    PooledConnection::Clock::now() + Ms(FLimits.requestTimeoutMs);
        } while (keep && HeadComplete(connection->buffered));
        if (keep)
            Return(std::move(connection));
        else
            Close(connection);
    }
}

}  // namespace varolan
