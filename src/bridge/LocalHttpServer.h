#pragma once
// The HTTP library's server with the connection handling the agent needs: every accepted
// connection gets TCP_NODELAY (the library leaves Nagle on: a reply written in two pieces then
// waits for the client's delayed ACK, about 40 ms) and close-on-exec (the library accepts
// without it, so a browser the agent starts would inherit the connection); requests are
// bounded in size and in time (one deadline for the whole request); a request gets a worker
// only once it has arrived whole, head and body, and gives it back after the reply, so slow or
// idle clients hold no worker (ConnectionPool); the listening socket is close-on-exec
// and takes SO_REUSEADDR only (the library's default SO_REUSEPORT would let a second server
// bind a port that is taken).
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <httplib.h>

#include "bridge/ConnectionPool.h"

namespace varolan {

struct LocalServerLimits {
    size_t workers = 16;           // requests served at once
    size_t maxConnections = 256;   // connections waiting for a request or for a worker
    size_t requestBudget = 65536;  // request line, headers and body of one request
    size_t maxHeaders = 64;
    size_t maxBody = 16384;
    int keepAliveTimeoutMs = 5000;    // idle between two requests
    size_t keepAliveMaxCount = 1000;  // requests per connection
    int requestTimeoutMs = 5000;      // from a request's first byte to the end of its body
    int writeTimeoutMs = 5000;
};

class LocalHttpServer : public httplib::Server {
  public:
    explicit LocalHttpServer(const LocalServerLimits& limits = {});
    ~LocalHttpServer() override;

    // Binds host:port as the library does, with a listening queue deep enough for a burst of
    // connections (the library's is 5: a browser opening more connections at once would see
    // some of them dropped and retried a second later).
    bool BindToPort(const std::string& host, int port);

    // Requests in flight end their reads and writes, kept-alive connections close (Stop of
    // the owner).
    void BeginStop() { FStopping = true; }

  private:
    // The library's accept loop hands each accepted connection to the pool here.
    bool process_and_close_socket(socket_t sock) override;
    // The whole request at the front of a connection's gathered bytes (worker thread); true
    // when the connection stays open.
    bool ServeRequest(PooledConnection& connection);

    LocalServerLimits FLimits;
    std::atomic<bool> FStopping{false};
    std::atomic<ConnectionPool*> FPool{nullptr};
};

// Sets close-on-exec, and for a TCP socket TCP_NODELAY.
void PrepareSocket(int sock, bool tcpNoDelay);

}  // namespace varolan
