#pragma once
// The local server's workers: a fixed pool of threads that each serve one connection at a
// time, with a bounded wait list. A connection that finds the list full is closed at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace varolan {

class ConnectionPool : public httplib::TaskQueue {
  public:
    ConnectionPool(size_t workers, size_t maxWaiting);
    ~ConnectionPool() override;

    // Called by the server's accept loop with the job that serves one accepted connection.
    void enqueue(std::function<void()> fn) override;
    // Runs the waiting jobs to their end and joins every worker.
    void shutdown() override;

    // Connections accepted and not yet taken by a worker.
    size_t Waiting() const;

    // True on a thread running a job that the pool refused (the list was full): the job only
    // closes its connection.
    static bool RefusedJob();

  private:
    void Work();

    const size_t FMaxWaiting;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    bool FShutdown = false;
    std::vector<std::thread> FThreads;
};

}  // namespace varolan
