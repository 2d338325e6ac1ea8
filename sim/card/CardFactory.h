#pragma once
// Making a fresh simulated card: identity, counters, secrets and the empty directory that card
// initialisation writes into user zone 0.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sim/card/CardState.h"
#include "sim/card/CipherModel.h"

namespace varolan::sim {

class CardConfigError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The read password of password set 0 a new card gets unless told otherwise (test value).
inline const Bytes kDefaultReadPassword = "\x56\x43\x31";  // "VC1"
inline const Bytes kDefaultIssuerCode = Bytes("VAROLANCARD") + Bytes(5, '\0');
inline const Bytes kDefaultManufacturerCode = "\x56\x4C";  // "VL"

struct CardConfig {
    CardSize size = CardSize::k16K;
    std::string serial = "A123456789";
    Bytes issuerCode = kDefaultIssuerCode;              // up to 16 bytes, padded with 00
    Bytes manufacturerCode = kDefaultManufacturerCode;  // exactly 2 bytes
    uint8_t accessCounter = 0xFF;                       // attempts counter byte of key set 1
    bool terminated = false;  // read password of set 0 shows a failed attempt
    bool blank = false;       // zone 0 left all FF (no directory)
    Bytes seed = cipher::kDefaultSeed;
    Bytes readPassword = kDefaultReadPassword;  // read password of password set 0
};

// The 7 identification bytes for a serial number: the first character's code, two zero bytes
// and the number as 32-bit little-endian. Throws CardConfigError when the serial cannot be
// encoded (not one character and 9 or 10 digits, or a number beyond 32 bits).
Bytes encodeSerial(const std::string& serial);
// The serial number as a reader of the card builds it from the identification bytes.
std::string decodeSerial(const Bytes& identification);

// The attempts counter byte for n attempts left (8 -> FF, 5 -> F8, 0 -> 00).
uint8_t counterForAttempts(int attemptsLeft);

// The empty directory image of a card of this size (as initialisation leaves zone 0).
Bytes emptyDirectoryZone(CardSize size);

CardState makeCardState(const CardConfig& config);

}  // namespace varolan::sim
