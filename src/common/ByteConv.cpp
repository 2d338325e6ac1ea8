/*
 * Implements the hexadecimal, integer, bit and field conversions declared in ByteConv.h. Each
 * works byte by byte on std::string data, reading bytes as unsigned char so that values above 0x7F
 * shift and index correctly.
 */
#include "common/ByteConv.h"

namespace varolan {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string BytesToHex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading as unsigned char keeps a byte such as 0xA5 from giving a negative index; it becomes
    // "A5".
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

Bytes HexToBytes(const std::string& text) {
    Bytes out;
    out.reserve(text.size() / 2);
    char pending = 0;
    bool havePending = false;
    for (char c : text) {
        // A "$" is skipped even between the two digits of a pair, so "$1F" and "1$F" both give
        // 0x1F. "ABC" gives only 0xAB.
        if (c == '$')
            continue;
        if (!havePending) {
            pending = c;
            havePending = true;
            continue;
        }
        int hi = HexValue(pending);
        int lo = HexValue(c);
        if (hi < 0 || lo < 0) {
            throw ConvertError("'" + std::string{pending, c} +
                               "' is not a valid hexadecimal value");
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        havePending = false;
    }
    return out;  // a final unpaired digit is dropped
}

std::vector<std::string> SplitFields(char separator, const std::string& text) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        // Every separator closes a piece, empty ones included: "a", separator, separator gives
        // "a", "" and "".
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

uint64_t BytesToInt(const Bytes& bytes, bool reverse) {
    uint64_t value = 0;
    // Only the first 8 bytes count. With reverse, they are read last to first, so 34 12 gives
    // 0x1234.
    size_t n = bytes.size() < 8 ? bytes.size() : 8;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = static_cast<unsigned char>(reverse ? bytes[n - 1 - i] : bytes[i]);
        value = (value << 8) | b;
    }
    return value;
}

Bytes IntToBytes(uint32_t value, bool littleEndian) {
    Bytes out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        char b = static_cast<char>((value >> (8 * i)) & 0xFF);
        // 0x01020304 becomes 04 03 02 01 little-endian and 01 02 03 04 otherwise.
        out[littleEndian ? i : 3 - i] = b;
    }
    return out;
}

std::string RemoveSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

std::array<bool, 8> ByteToBits(uint8_t b) {
    std::array<bool, 8> bits{};
    for (int i = 0; i < 8; ++i)
        bits[i] = (b >> i) & 1;
    return bits;
}

uint8_t BitsToByte(const std::array<bool, 8>& bits) {
    uint8_t b = 0;
    for (int i = 0; i < 8; ++i) {
        if (bits[i])
            b |= static_cast<uint8_t>(1u << i);
    }
    return b;
}

std::string RightFill(const std::string& text, char fill, size_t length) {
    if (text.size() >= length)
        return text;
    return text + std::string(length - text.size(), fill);
}

}  // namespace varolan
