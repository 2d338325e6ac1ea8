#include "bridge/ConnectionPool.h"

namespace varolan {

namespace {
thread_local bool tRefusedJob = false;
}

ConnectionPool::ConnectionPool(size_t workers, size_t maxWaiting) : FMaxWaiting(maxWaiting) {
    for (size_t i = 0; i < workers; ++i)
        FThreads.emplace_back([this] { Work(); });
}

ConnectionPool::~ConnectionPool() {
    shutdown();
}

bool ConnectionPool::RefusedJob() {
    return tRefusedJob;
}

void ConnectionPool::enqueue(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FShutdown && FJobs.size() < FMaxWaiting) {
            FJobs.push_back(std::move(fn));
            FWake.notify_one();
            return;
        }
    }
    // Full (or shutting down): the job runs here and only closes its connection.
    tRefusedJob = true;
    fn();
    tRefusedJob = false;
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FShutdown = true;
    }
    FWake.notify_all();
    for (std::thread& t : FThreads) {
        if (t.joinable())
            t.join();
    }
    FThreads.clear();
}

size_t ConnectionPool::Waiting() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FJobs.size();
}

void ConnectionPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(FLock);
            FWake.wait(lock, [this] { return FShutdown || !FJobs.empty(); });
            if (FJobs.empty())
                return;  // shut down and nothing left
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        job();
    }
}

}  // namespace varolan
