#include "bridge/PooledConnection.h"

#include <algorithm>
#include <cstdint>

#include "common/AsciiCase.h"

namespace varolan {

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";

std::string Trimmed(const std::string& text) {
    size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return {};
    return text.substr(from, text.find_last_not_of(" \t") + 1 - from);
}

}  // namespace

bool RequestReady(const std::string& buffered, size_t budget) {
    if (buffered.size() >= budget)
        return true;
    const size_t headEnd = buffered.find(kHeadEnd);
    if (headEnd == std::string::npos)
        return false;
    const size_t headSize = headEnd + 4;
    uint64_t length = 0;
    bool chunked = false;
    // Header lines, after the request line.
    for (size_t at = buffered.find("\r\n") + 2; at < headSize - 2;) {
        const size_t end = buffered.find("\r\n", at);
        const std::string line = buffered.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = LowerCaseAscii(Trimmed(line.substr(0, colon)));
        const std::string value = Trimmed(line.substr(colon + 1));
        if (name == "transfer-encoding") {
            // Another coding has no end the worker could find: it is refused as it stands.
            if (LowerCaseAscii(value) != "chunked")
                return true;
            chunked = true;
        }
        if (name != "content-length")
            continue;
        // Not a plain length: the worker judges the request as it stands.
        if (value.empty() || value.size() > 18 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            return true;
        length = std::stoull(value);
    }
    // A chunked body is whole at its last chunk (one that carries trailers waits for the
    // budget or the deadline).
    if (chunked) {
        return buffered.compare(headSize, 5, "0\r\n\r\n") == 0 ||
               buffered.find("\r\n0\r\n\r\n", headSize) != std::string::npos;
    }
    // A length past the budget waits for the budget's worth; the worker then refuses it.
    return buffered.size() - headSize >= length;
}

void PooledConnection::Received(const char* data, size_t size, Clock::time_point now,
                                int requestTimeoutMs) {
    if (idle) {
        // The next request began: its own deadline runs from this byte.
        idle = false;
        deadline = now + std::chrono::milliseconds(requestTimeoutMs);
    }
    buffered.append(data, size);
    FArrivals.push_back({buffered.size(), now});
    lastByte = now;
}

void PooledConnection::Served(size_t before, Clock::time_point now, int requestTimeoutMs,
                              int keepAliveMs) {
    const size_t consumed = before > buffered.size() ? before - buffered.size() : 0;
    // Arrivals of bytes that were served go; the first one left holds the next request's
    // first byte.
    FArrivals.erase(FArrivals.begin(),
                    std::find_if(FArrivals.begin(), FArrivals.end(),
                                 [consumed](const Arrival& a) { return a.end > consumed; }));
    for (Arrival& a : FArrivals)
        a.end -= consumed;
    idle = buffered.empty();
    if (idle) {
        FArrivals.clear();
        deadline = now + std::chrono::milliseconds(keepAliveMs);
    } else {
        const Clock::time_point first = FArrivals.empty() ? now : FArrivals.front().at;
        deadline = first + std::chrono::milliseconds(requestTimeoutMs);
    }
}

}  // namespace varolan
