#pragma once
// The service's side of the simulator's cipher model: what the service simulator computes for
// "/sc/fullauth", "/sc/decryptstring" and "/sc/encryptstring". It keeps its own copy of the
// cipher state and moves it once per cipher answer, as the card moves its own once per encrypted
// command. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/Bytes.h"

namespace varolan::sim {

class ServiceCipher {
  public:
    // The secrets of the card with this serial number, derived from the simulator seed.
    ServiceCipher(Bytes seed, std::string serial);

    struct Challenges {
        Bytes q1, c1;  // stage 1: Verify Crypto P1 = key set
        Bytes q2, c2;  // stage 2: P1 = key set OR 0x10, computed from the moved cryptogram
    };
    // Both stages for key set k from the 8 bytes Ci read from the card (counter + cryptogram).
    // Turns the service's encryption state on for the session the card will start.
    // Throws std::invalid_argument for a Ci that is not 8 bytes or a key set outside 0-3.
    Challenges fullAuth(int keySet, const Bytes& ci);

    // Plain data of one encrypted Read User Zone answer (one step).
    Bytes decrypt(int address, const Bytes& cipherData);

    struct WriteRecord {
        int address;
        Bytes data;      // encrypted bytes for Write User Zone
        Bytes checksum;  // 2 bytes for Send Checksum
    };
    // Splits plain data at address into records of at most 16 bytes inside one 16-byte page,
    // each encrypted for the next step.
    std::vector<WriteRecord> encrypt(int address, const Bytes& plain);

    void clear();  // encryption off
    bool active() const;
    uint64_t step() const;

  private:
    mutable std::mutex mutex_;
    Bytes seed_;
    std::string serial_;
    bool active_ = false;
    Bytes sessionKey_;
    uint64_t step_ = 0;
};

}  // namespace varolan::sim
