#pragma once
// The HTTP library's server with the connection handling the agent needs: every accepted
// connection gets TCP_NODELAY (the library leaves Nagle on: a reply written in two pieces then
// waits for the client's delayed ACK, about 40 ms) and close-on-exec (the library accepts
// without it, so a browser the agent starts would inherit the connection); requests are
// bounded; an idle keep-alive connection gives its worker up when other connections wait; the
// listening socket is close-on-exec and takes SO_REUSEADDR only (the library's default
// SO_REUSEPORT would let a second server bind a port that is taken).
#include <atomic>
#include <cstddef>
#include <memory>

#include <httplib.h>

#include "bridge/ConnectionPool.h"

namespace varolan {

struct LocalServerLimits {
    size_t workers = 16;           // a browser keeps about 6 connections per host open
    size_t maxWaiting = 64;        // accepted connections waiting for a worker
    size_t requestBudget = 65536;  // request line, headers and body of one request
    size_t maxHeaders = 64;
    size_t maxBody = 16384;
    int keepAliveTimeoutMs = 5000;
    size_t keepAliveMaxCount = 1000;  // requests per connection
    int readTimeoutMs = 5000;
    int writeTimeoutMs = 5000;
};

class LocalHttpServer : public httplib::Server {
  public:
    explicit LocalHttpServer(const LocalServerLimits& limits = {});
    ~LocalHttpServer() override;

    // Connections may end: their keep-alive waits return (Stop of the owner).
    void BeginStop() { FStopping = true; }

  private:
    bool process_and_close_socket(socket_t sock) override;
    // Waits for the next request of a connection; false when the connection should end.
    bool WaitForRequest(int sock, bool buffered);

    LocalServerLimits FLimits;
    std::atomic<bool> FStopping{false};
    std::atomic<ConnectionPool*> FPool{nullptr};
};

// Sets close-on-exec, and for a TCP socket TCP_NODELAY.
void PrepareSocket(int sock, bool tcpNoDelay);

}  // namespace varolan
