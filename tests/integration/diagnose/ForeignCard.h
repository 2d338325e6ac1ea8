#pragma once
// A card of another kind in a vpcd reader: it answers the reader's ATR requests with its own ATR
// and every command with 6D 00 (instruction not supported). It stays in the reader for as long
// as the object lives.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "common/Bytes.h"

namespace varolan::test {

class ForeignCard {
  public:
    ForeignCard(uint16_t vpcdPort, Bytes atr);
    ~ForeignCard();
    ForeignCard(const ForeignCard&) = delete;
    ForeignCard& operator=(const ForeignCard&) = delete;
    bool connected() const { return FSocket >= 0; }

  private:
    void Serve();
    Bytes FAtr;
    int FSocket = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

}  // namespace varolan::test
