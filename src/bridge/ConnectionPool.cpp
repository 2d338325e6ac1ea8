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
    std::unique_lock<std::mutex> lock(FLock);
    // While the queue of whole requests is full, or the gathering thread has not yet taken the
    // last burst, the accept loop waits here: the next connections wait in the kernel's
    // listening queue, which holds no descriptor of ours, and none is accepted to be dropped.
    FRoom.wait_for(lock, Ms(FLimits.requestTimeoutMs), [this] {
        return FShutDown || FIncoming.size() + FReady.size() < FLimits.maxConnections;
    });
    if (FShutDown) {
        lock.unlock();
        Close(connection);
        return;
    }
    connection->accepted = connection->lastByte = PooledConnection::Clock::now();
    connection->deadline = connection->accepted + Ms(FLimits.requestTimeoutMs);
    // Still no room (workers that do not finish): the oldest of the burst goes.
    if (FIncoming.size() >= FLimits.maxConnections) {
        Close(FIncoming.front());
        FIncoming.erase(FIncoming.begin());
    }
    FIncoming.push_back(std::move(connection));
    Wake();
}

void ConnectionPool::Return(ConnectionPtr connection) {
    const bool ready = RequestReady(connection->buffered, FLimits.requestBudget);
    std::lock_guard<std::mutex> lock(FLock);
    if (FShutDown) {
        Close(connection);
    } else if (ready) {
        FReady.push_back(std::move(connection));
        FReadyWake.notify_one();
    } else {
        FIncoming.push_back(std::move(connection));
        Wake();
    }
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
    FRoom.notify_all();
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

bool ConnectionPool::Read(PooledConnection& connection, PooledConnection::Clock::time_point now) {
    // A budget's worth is ready for a worker (which refuses it): it is not gathered further.
    if (connection.buffered.size() >= FLimits.requestBudget)
        return true;
    const size_t room = FLimits.requestBudget - connection.buffered.size();
    char buf[4096];
    ssize_t got = ::recv(connection.sock, buf, std::min(room, sizeof buf), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (got > 0)
        connection.Received(buf, static_cast<size_t>(got), now, FLimits.requestTimeoutMs);
    return true;
}

void ConnectionPool::Evict(std::vector<ConnectionPtr>& gathering, size_t ready,
                           PooledConnection::Clock::time_point now) {
    // Whole requests are never closed. Of the rest, connections that have gone silent go
    // first (a client holding many of them, or idle keep-alive: a browser opens a new one when
    // it needs it), then the oldest: a new connection, which sends its request at once, is
    // not pushed out by connections opened before it.
    auto silent = [&](const ConnectionPtr& c) { return now - c->lastByte >= Ms(FLimits.silentMs); };
    while (!gathering.empty() && gathering.size() + ready > FLimits.maxConnections) {
        auto victim = std::min_element(gathering.begin(), gathering.end(),
                                       [&](const ConnectionPtr& a, const ConnectionPtr& b) {
                                           if (silent(a) != silent(b))
                                               return silent(a);
                                           return a->accepted < b->accepted;
                                       });
        Close(*victim);
        gathering.erase(victim);
    }
}

void ConnectionPool::Admit(std::vector<ConnectionPtr>& gathering, std::vector<ConnectionPtr>& ready,
                           PooledConnection::Clock::time_point now) {
    size_t waiting;
    {
        std::lock_guard<std::mutex> lock(FLock);
        waiting = FReady.size();
    }
    // Whole requests are never closed: their count is held down by the accept loop, which
    // waits while the ready queue is full (Add).
    Evict(gathering, waiting + ready.size(), now);
    if (ready.empty())
        return;
    std::lock_guard<std::mutex> lock(FLock);
    for (ConnectionPtr& c : ready)
        FReady.push_back(std::move(c));
    FReadyWake.notify_all();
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
        FRoom.notify_all();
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
            if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) && !Read(*c, now)) {
                Close(c);
                continue;
            }
            if (RequestReady(c->buffered, FLimits.requestBudget))
                ready.push_back(std::move(c));
            else if (now >= c->deadline)
                Close(c);
        }
        gathering.erase(std::remove(gathering.begin(), gathering.end(), nullptr), gathering.end());
        Admit(gathering, ready, now);
        FGatheringCount = gathering.size();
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
        FRoom.notify_all();
        // One request per turn: one that arrived behind it waits its turn like any other.
        const size_t before = connection->buffered.size();
        if (!FServe(*connection) || FStop) {
            Close(connection);
            continue;
        }
        connection->Served(before, PooledConnection::Clock::now(), FLimits.requestTimeoutMs,
                           FLimits.keepAliveTimeoutMs);
        Return(std::move(connection));
    }
}

}  // namespace varolan
