#pragma once
// One request of a connection as the HTTP library's stream: buffered reads and whole writes,
// a byte budget per request (request line, headers and body together) so that no request can
// grow without bound, and one deadline for the whole request: reads give up at the deadline
// whatever pace the client keeps. Reads and writes also give up once the server stops.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace varolan {

class ConnectionStream : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // buffered: bytes of the connection already received (at least the request's head).
    ConnectionStream(int sock, Clock::time_point deadline, int writeTimeoutMs, size_t requestBudget,
                     const std::atomic<bool>& stopping, std::string buffered);

    // Bytes received and not read by this request (the start of a pipelined one).
    std::string TakeBuffered();
    bool HasBuffered() const { return FBufPos < FBuf.size(); }
    // The request outgrew its budget: the rest of the connection is not a request to serve.
    bool Exhausted() const { return FExhausted; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return FSock; }

  private:
    // Waits for events until the deadline (or the server stops); true when they came.
    bool WaitFor(short events, Clock::time_point deadline) const;

    int FSock;
    Clock::time_point FDeadline;
    int FWriteTimeoutMs;
    size_t FBudgetLeft;
    const std::atomic<bool>& FStopping;
    bool FExhausted = false;
    std::string FBuf;
    size_t FBufPos = 0;
};

}  // namespace varolan
