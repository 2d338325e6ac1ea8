#pragma once
// One connection of the local server while its next request is gathered: the bytes received
// and when they came, so that a request's deadline always counts from its own first byte, even
// when that byte arrived behind an earlier request of the same connection (pipelining).
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace varolan {

// The next request in these bytes can go to a worker: its head and its body (by
// Content-Length, or up to the last chunk) are all here, or it is one a worker refuses without
// reading more: budget bytes or more without a whole request, a Content-Length that is no
// number.
bool RequestReady(const std::string& buffered, size_t budget);

struct PooledConnection {
    using Clock = std::chrono::steady_clock;

    int sock = -1;
    // Bytes received and not yet served: the next request, and anything a client sent past it.
    std::string buffered;
    Clock::time_point accepted;
    // The last time a byte came (or the accept, before the first one).
    Clock::time_point lastByte;
    // The next request has to be whole by then (for a kept-alive connection with no byte of
    // it yet: its first byte has to come by then).
    Clock::time_point deadline;
    // Between two requests: no byte of the next one yet.
    bool idle = false;
    // Requests served on this connection.
    size_t served = 0;

    // size bytes came at now; the first byte of a request starts its deadline.
    void Received(const char* data, size_t size, Clock::time_point now, int requestTimeoutMs);
    // A worker served the request at the front of `before` bytes and left `buffered` behind:
    // what is left is the start of the next request, whose deadline counts from its first
    // byte's arrival; with nothing left, the connection waits for one within keepAliveMs.
    void Served(size_t before, Clock::time_point now, int requestTimeoutMs, int keepAliveMs);

  private:
    struct Arrival {
        size_t end;  // offset in `buffered` just past the bytes that came at `at`
        Clock::time_point at;
    };
    std::vector<Arrival> FArrivals;
};

}  // namespace varolan
