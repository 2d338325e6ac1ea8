#pragma once
// The persistent contents of a simulated VarolanCard: what survives power-off and what the image
// file holds.
#include <array>
#include <cstdint>
#include <string>

#include "common/Bytes.h"

namespace varolan::sim {

enum class CardSize { k2K, k16K, k32K };

inline constexpr int kConfigZoneSize = 0xF0;
inline constexpr int kUserZoneCount = 16;
inline constexpr int kKeySetCount = 4;
inline constexpr int kPasswordSetCount = 8;
inline constexpr int kPasswordLength = 3;
inline constexpr int kSecretLength = 32;

// Configuration-zone addresses.
inline constexpr int kAddrSizeIndicator = 0x06;
inline constexpr int kAddrManufacturerCode = 0x0C;
inline constexpr int kAddrIdentification = 0x19;
inline constexpr int kAddrAccessRegisters = 0x20;
inline constexpr int kAddrIssuerCode = 0x40;
inline constexpr int kAddrKeySets = 0x50;       // + 16 * k: attempts counter, 7-byte cryptogram
inline constexpr int kAddrPasswordSets = 0xB0;  // + 8 * p: write counter, -, read counter, -

inline constexpr int keySetCounterAddr(int k) {
    return kAddrKeySets + 16 * k;
}
inline constexpr int keySetCryptogramAddr(int k) {
    return kAddrKeySets + 16 * k + 1;
}
inline constexpr int writePasswordCounterAddr(int p) {
    return kAddrPasswordSets + 8 * p;
}
inline constexpr int readPasswordCounterAddr(int p) {
    return kAddrPasswordSets + 8 * p + 4;
}

int pageSizeOf(CardSize size);
uint16_t sizeIndicatorOf(CardSize size);
std::string sizeName(CardSize size);  // "2K", "16K", "32K"
// Parses "2K", "16K" or "32K" (case-insensitive); false for anything else.
bool parseCardSize(const std::string& text, CardSize& size);

struct CardState {
    CardSize size = CardSize::k16K;
    Bytes config = Bytes(kConfigZoneSize, '\xFF');
    std::array<Bytes, kUserZoneCount> zones;
    std::array<Bytes, kKeySetCount> keySecrets;
    std::array<Bytes, kPasswordSetCount> writePasswords;
    std::array<Bytes, kPasswordSetCount> readPasswords;

    int pageSize() const { return pageSizeOf(size); }
    uint8_t configByte(int addr) const { return static_cast<uint8_t>(config[addr]); }
    void setConfigByte(int addr, uint8_t value) { config[addr] = static_cast<char>(value); }
    // Empty when the state is consistent, else what is wrong.
    std::string validate() const;
};

}  // namespace varolan::sim
