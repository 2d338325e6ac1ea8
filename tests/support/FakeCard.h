#pragma once
// A card for the fake PC/SC: its answer to reset and its answers to APDUs.
#include <deque>
#include <mutex>
#include <vector>

#include "common/Bytes.h"

namespace varolan::test {

class FakeCard {
  public:
    virtual ~FakeCard() = default;
    virtual Bytes atr() const = 0;
    virtual Bytes transmit(const Bytes& apdu) = 0;
    virtual void powerOff() {}
    virtual void reset() {}
};

// A card that answers from a script (90 00 once the script is used up) and records every APDU.
class ScriptedCard : public FakeCard {
  public:
    explicit ScriptedCard(Bytes atr);
    Bytes atr() const override { return FAtr; }
    Bytes transmit(const Bytes& apdu) override;
    void reset() override;

    void QueueAnswer(const Bytes& answer);
    std::vector<Bytes> Received() const;
    int Resets() const;

  private:
    mutable std::mutex FLock;
    Bytes FAtr;
    std::deque<Bytes> FAnswers;
    std::vector<Bytes> FReceived;
    int FResets = 0;
};

}  // namespace varolan::test
