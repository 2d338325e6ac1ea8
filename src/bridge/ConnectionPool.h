#pragma once
// The local server's connections and workers. Accepted connections wait in one gathering
// thread until their next request has arrived whole (head, and body by its Content-Length);
// only then does the request join the ready queue, where a worker takes it and serves it from
// the gathered bytes. So a client that sends slowly, or keeps an idle connection open, holds
// no worker: it holds a place among the gathered connections, until its deadline. After a
// reply, a kept-alive connection goes back to be gathered again; a request that had already
// arrived behind the one served (pipelining) goes to the end of the ready queue.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bridge/PooledConnection.h"

namespace varolan {

struct ConnectionPoolLimits {
    size_t workers = 16;
    // Connections waiting for their request, or with a whole request waiting for a worker.
    size_t maxConnections = 256;
    size_t requestBudget = 65536;  // bytes gathered before a worker is asked to refuse them
    int requestTimeoutMs = 5000;   // from a request's first byte to its whole body
    int keepAliveTimeoutMs = 5000;
    // Over the cap, connections that sent no byte for this long are closed first.
    int silentMs = 1000;
};

class ConnectionPool : public httplib::TaskQueue {
  public:
    // Serves the whole request at the front of a connection's gathered bytes (worker thread),
    // leaving in them what follows; true when the connection stays open for another request.
    using Serve = std::function<bool(PooledConnection&)>;

    ConnectionPool(const ConnectionPoolLimits& limits, Serve serve);
    ~ConnectionPool() override;

    // The server's accept loop hands each accepted connection over through a job that calls
    // Add; the job runs at once, on the accepting thread.
    void enqueue(std::function<void()> fn) override { fn(); }
    // Closes every waiting connection, lets running requests end (their writes give up once
    // Stopping) and joins every thread.
    void shutdown() override;

    // A newly accepted connection: its request must arrive whole within the request time-out.
    // Waits while the ready queue is full (the accept loop then accepts no more).
    void Add(int sock);
    // Stop was asked for: no more requests start, writes end.
    const std::atomic<bool>& Stopping() const { return FStop; }
    // Connections waiting for their request (or idle between requests).
    size_t Gathering() const { return FGatheringCount; }

  private:
    using ConnectionPtr = std::unique_ptr<PooledConnection>;

    void Gather();
    // Reads what a gathered connection sent; false when the client closed it.
    bool Read(PooledConnection& connection, PooledConnection::Clock::time_point now);
    // Closes gathered connections while more are held than the cap allows.
    void Evict(std::vector<ConnectionPtr>& gathering, size_t ready,
               PooledConnection::Clock::time_point now);
    // Holds the cap, and hands the whole requests found (`ready`) to the workers.
    void Admit(std::vector<ConnectionPtr>& gathering, std::vector<ConnectionPtr>& ready,
               PooledConnection::Clock::time_point now);
    void Work();
    // Hands a served connection back: to the ready queue when its next request is whole
    // already, else to the gathering thread.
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
    std::condition_variable FRoom;         // for the accept loop (Add)
    std::vector<ConnectionPtr> FIncoming;  // to the gathering thread
    std::deque<ConnectionPtr> FReady;      // request whole, for a worker
    bool FShutDown = false;

    std::thread FGatherer;
    std::vector<std::thread> FWorkers;
};

}  // namespace varolan
