/*
 * Relays one socket direction with two threads that share a queue under one mutex. The reader
 * stamps each received chunk with its due time and appends it, and the writer sleeps until the
 * front chunk is due and then sends it. An empty chunk marks end of stream or a read error and
 * makes the writer shut down the far socket's write side. The destructor stops and then joins both
 * threads.
 */
#include "sim/delayproxy/DelayedPipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace varolan::sim {

DelayedPipe::DelayedPipe(int from, int to, Clock::duration delay, Clock::duration firstExtra)
    : from_(from), to_(to), delay_(delay), firstExtra_(firstExtra) {
    reader_ = std::thread([this] { readLoop(); });
    writer_ = std::thread([this] { writeLoop(); });
}

DelayedPipe::~DelayedPipe() {
    stop();
    reader_.join();
    writer_.join();
}

bool DelayedPipe::done() const {
    std::lock_guard lock(mutex_);
    return readDone_ && writeDone_;
}

void DelayedPipe::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void DelayedPipe::readLoop() {
    char buf[16384];
    bool first = true;
    for (;;) {
        const ssize_t n = ::recv(from_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex_);
        auto due = Clock::now() + delay_;
        // Only the very first chunk gets firstExtra: with a 25 ms delay and 50 ms extra it is due
        // 75 ms after arrival, and later chunks 25 ms after theirs.
        if (first) {
            due += firstExtra_;
            first = false;
        }
        queue_.push_back({due, n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string()});
        wake_.notify_all();
        if (n <= 0 || stopped_) {
            readDone_ = true;
            return;
        }
    }
}

void DelayedPipe::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        if (stopped_)
            break;
        const Clock::time_point due = queue_.front().due;
        // wait_until returns true only once stopped_ is set, so a stop during the wait abandons
        // the queued chunk instead of sending it.
        if (wake_.wait_until(lock, due, [&] { return stopped_; }))
            break;
        Chunk chunk = std::move(queue_.front());
        queue_.pop_front();
        if (chunk.bytes.empty()) {
            ::shutdown(to_, SHUT_WR);  // end of stream, after the same delay as the data
            break;
        }
        // The lock is released while sending so the reader can keep queuing while a slow peer
        // blocks the writer.
        lock.unlock();
        size_t sent = 0;
        bool failed = false;
        while (sent < chunk.bytes.size()) {
            const ssize_t n =
                ::send(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            sent += static_cast<size_t>(n);
        }
        lock.lock();
        if (failed) {
            ::shutdown(from_, SHUT_RD);  // the reader ends too
            break;
        }
    }
    writeDone_ = true;
}

}  // namespace varolan::sim
