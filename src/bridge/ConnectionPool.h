#pragma once
// The local server's connections and workers. Accepted connections wait in one gathering
// thread until the head of their next request (request line and headers) has arrived whole;
// only then does a worker take the connection and serve the request. So a client that sends
// its request slowly, or keeps an idle connection open, holds no worker: it holds a place in
// the gathering list, until its deadline. After a reply, a kept-alive connection goes back to
// the gathering thread to wait for its next request.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace varolan {

struct PooledConnection {
    using Clock = std::chrono::steady_clock;

    int sock = -1;
    // Bytes received and not yet read by a request: the head gathered so far (and anything a
    // client sent past it).
    std::string buffered;
    // The head has to be complete by then; after it, the rest of the request (its body) too.
    Clock::time_point deadline;
    // No byte of the next request yet: a kept-alive connection between requests.
    bool idle = false;
    // Requests served on this connection.
    size_t served = 0;
};

struct ConnectionPoolLimits {
    size_t workers = 16;
    size_t maxConnections = 256;  // connections in the gathering list (waiting for a head)
    size_t headBudget = 65536;    // bytes gathered before a worker is asked to refuse them
    int requestTimeoutMs = 5000;  // from a request's first byte to its whole body
    int keepAliveTimeoutMs = 5000;
};

// The head of the next request is complete in these bytes.
bool HeadComplete(const std::string& buffered);

class ConnectionPool : public httplib::TaskQueue {
  public:
    // Serves requests of one connection whose head is complete (worker thread); true when the
    // connection stays open for another request.
    using Serve = std::function<bool(PooledConnection&)>;

    ConnectionPool(const ConnectionPoolLimits& limits, Serve serve);
    ~ConnectionPool() override;

    // The server's accept loop hands each accepted connection over through a job that calls
    // Add; the job runs at once, on the accepting thread.
    void enqueue(std::function<void()> fn) override { fn(); }
    // Closes every waiting connection, lets running requests end (their reads and writes give
    // up once Stopping) and joins every thread.
    void shutdown() override;

    // A newly accepted connection: its request head must arrive within the request time-out.
    void Add(int sock);
    // Stop was asked for: no more requests start, reads and writes end.
    const std::atomic<bool>& Stopping() const { return FStop; }
    // Connections in the gathering list (waiting for a head, or idle between requests).
    size_t Gathering() const { return FGatheringCount; }

  private:
    using ConnectionPtr = std::unique_ptr<PooledConnection>;

    void Gather();
    void Work();
    // Hands a connection (from a worker) back to the gathering thread.
    void Return(ConnectionPtr connection);
    void Wake();
    static void Close(ConnectionPtr& connection);

    const ConnectionPoolLimits FLimits;
    const Serve FServe;
    std::atomic<bool> FStop{false};
    std::atomic<size_t> FGatheringCount{0};
    int FWakeFd = -1;

    std::mutex FLock;
    std::condition_variable FReadyWake;
    std::vector<ConnectionPtr> FIncoming;  // to the gathering thread
    std::deque<ConnectionPtr> FReady;      // head complete, for a worker
    bool FShutDown = false;

    std::thread FGatherer;
    std::vector<std::thread> FWorkers;
};

}  // namespace varolan
