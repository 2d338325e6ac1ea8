#pragma once
// The shared byte and text conversions of the card, directory and server code.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Bytes.h"

namespace varolan {

// Raised where a conversion fails in a way the caller must see (a non-hexadecimal pair).
class ConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Record separator and field separator of server replies and list-valued request fields.
inline constexpr char kRecordSeparator = '\x1E';
inline constexpr char kFieldSeparator = '\x1F';

// Every byte as two upper-case hexadecimal digits, no separators.
std::string BytesToHex(const Bytes& bytes);

// Pairs of hexadecimal digits to bytes; every "$" is skipped, a final unpaired digit is dropped,
// a pair that is not hexadecimal throws ConvertError.
Bytes HexToBytes(const std::string& text);

// Splits at every separator byte. Empty text gives no piece; a trailing separator gives an empty
// last piece.
std::vector<std::string> SplitFields(char separator, const std::string& text);

// The bytes (up to 8) as a big-endian unsigned integer; with reverse, little-endian.
uint64_t BytesToInt(const Bytes& bytes, bool reverse = false);

// The low 32 bits as 4 bytes, least significant first when littleEndian.
Bytes IntToBytes(uint32_t value, bool littleEndian = false);

inline uint8_t HiNibble(uint8_t b) {
    return static_cast<uint8_t>(b >> 4);
}
inline uint8_t LoNibble(uint8_t b) {
    return static_cast<uint8_t>(b & 0x0F);
}

// Every " " removed (serial numbers sent to servers).
std::string RemoveSpaces(const std::string& text);

// Bit i of the byte to item i, and back.
std::array<bool, 8> ByteToBits(uint8_t b);
uint8_t BitsToByte(const std::array<bool, 8>& bits);

// The text extended with fill up to length (never shortened).
std::string RightFill(const std::string& text, char fill, size_t length);

}  // namespace varolan
