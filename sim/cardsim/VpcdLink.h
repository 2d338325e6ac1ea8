#pragma once
// The card's end of vsmartcard's vpcd protocol: the card is the TCP client; every message is a
// 2-byte big-endian length and its bytes. A 1-byte message is a control code (0 power off,
// 1 power on, 2 reset, 4 get ATR), anything longer an APDU. Closing the socket removes the card.
#include <cstdint>
#include <optional>
#include <string>

#include "common/Bytes.h"

namespace varolan::sim {

class VpcdLink {
  public:
    VpcdLink(std::string host, uint16_t port);
    ~VpcdLink();
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    bool connect();  // one attempt; false while the reader is not listening
    void close();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads one message (call when fd() is readable); nullopt when the reader went away.
    std::optional<Bytes> receive();
    // Sends one message in a single write, so the reader never waits for a second segment.
    bool send(const Bytes& message);

  private:
    std::string host_;
    uint16_t port_;
    int fd_ = -1;
};

}  // namespace varolan::sim
