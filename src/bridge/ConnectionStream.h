#pragma once
// One request of a connection as the HTTP library's stream. The request was gathered whole
// before a worker took it, so reads come from those bytes only and never wait for the client;
// a byte budget per request (request line, headers and body together) bounds what the library
// reads. Replies are written whole, each write within its time-out; writes give up soon once
// the server stops.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace varolan {

class ConnectionStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // gathered: the connection's bytes received so far (at least the whole request).
    ConnectionStream(int sock, int writeTimeoutMs, size_t requestBudget,
                     const std::atomic<bool>& stopping, std::string gathered);

    // Bytes gathered and not read by this request (the start of a pipelined one).
    std::string TakeBuffered();
    bool HasBuffered() const { return FBufPos < FBuf.size(); }
    // The request outgrew its budget: the rest of the connection is not a request to serve.
    bool Exhausted() const { return FExhausted; }
    // The library read past the gathered bytes (a body whose length the head did not give):
    // what the client sends next is no request of its own.
    bool RanDry() const { return FRanDry; }

    bool is_readable() const override { return HasBuffered(); }
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return FSock; }

  private:
    // Waits until the socket takes bytes, until the deadline (or shortly after a stop).
    bool WaitWritable(Clock::time_point deadline) const;

    int FSock;
    int FWriteTimeoutMs;
    size_t FBudgetLeft;
    const std::atomic<bool>& FStopping;
    bool FExhausted = false;
    bool FRanDry = false;
    std::string FBuf;
    size_t FBufPos = 0;
};

}  // namespace varolan
