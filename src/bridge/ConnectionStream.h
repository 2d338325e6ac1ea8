#pragma once
// One accepted connection as the HTTP library's stream: buffered reads and whole writes with
// time-outs, and a byte budget per request (request line, headers and body together), so that
// no request can grow without bound.
#include <cstddef>
#include <string>

#include <httplib.h>

namespace varolan {

class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int sock, int readTimeoutMs, int writeTimeoutMs, size_t requestBudget);

    // A new request starts: the budget is full again.
    void StartRequest() { FBudgetLeft = FRequestBudget; }
    // Bytes already received and not yet read (a pipelined request waiting).
    bool HasBuffered() const { return FBufPos < FBufEnd; }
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
    bool WaitFor(short events, int timeoutMs) const;

    int FSock;
    int FReadTimeoutMs;
    int FWriteTimeoutMs;
    size_t FRequestBudget;
    size_t FBudgetLeft;
    bool FExhausted = false;
    char FBuf[4096];
    size_t FBufPos = 0;
    size_t FBufEnd = 0;
};

}  // namespace varolan
