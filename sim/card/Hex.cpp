/*
 * Converts bytes to and from hexadecimal text. Encoding writes two upper-case digits per byte.
 * Decoding accepts either case and ignores spaces.
 */
#include "sim/card/Hex.h"

namespace varolan::sim {
namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

Bytes fromHex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    // The count is taken after spaces are dropped, so "0 A" decodes to one byte while "0A 1"
    // fails. Tabs and other characters are not skipped and fail in nibble.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    Bytes out;
    out.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]);
        const int lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("not hexadecimal: " + text);
        // For "3f": 3*16 + 15 = 63.
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace varolan::sim
