/*
 * Builds a new CardState from a CardConfig. It checks the config, fills the configuration zone
 * with FF and then overwrites the fixed fields, identification, access registers, issuer code,
 * counters and key-set cryptograms. Key-set secrets and passwords other than the configured read
 * password come from cipher::keySetSecret over the seed and serial, so the same seed and serial
 * give the same card. Helpers convert serial numbers to and from the seven identification bytes,
 * and attempt counts to counter bytes.
 */
#include "sim/card/CardFactory.h"

#include <cctype>
#include <cstdio>

namespace varolan::sim {

Bytes encodeSerial(const std::string& given) {
    // Nine digits alone stand for a card whose first identification byte is a space.
    const std::string serial =
        given.size() == 9 && std::isdigit(static_cast<unsigned char>(given[0])) ? " " + given
                                                                                : given;
    // After padding, a serial is 10 or 11 characters: a first character that is a space or a code
    // above 0x20, then 9 or 10 digits.
    if (serial.size() < 10 || serial.size() > 11 ||
        (static_cast<unsigned char>(serial[0]) <= 0x20 && serial[0] != ' ')) {
        throw CardConfigError("serial number must be one character and 9 or 10 digits: " + serial);
    }
    uint64_t number = 0;
    for (size_t i = 1; i < serial.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(serial[i]))) {
            throw CardConfigError("serial number digits expected after the first character: " +
                                  serial);
        }
        number = number * 10 + static_cast<uint64_t>(serial[i] - '0');
    }
    // Ten digits can exceed 32 bits; 4294967295 is the largest number accepted.
    if (number > 0xFFFFFFFFull) {
        throw CardConfigError("serial number beyond 32 bits: " + serial);
    }
    // For "A123456789", byte 0 is 'A', bytes 1 and 2 are 00, and 123456789 = 0x075BCD15 is stored
    // as 15 CD 5B 07.
    Bytes id(7, '\0');
    id[0] = serial[0];
    for (int i = 0; i < 4; ++i) {
        id[3 + i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    }
    return id;
}

std::string decodeSerial(const Bytes& id) {
    if (id.size() < 7) {
        return "";
    }
    uint32_t number = 0;
    // Reassembles the little-endian number by reading byte 6 first and shifting left.
    for (int i = 3; i >= 0; --i) {
        number = (number << 8) | static_cast<uint8_t>(id[3 + i]);
    }
    char buf[32];
    // The number is zero-padded to at least nine digits, so id[0] ' ' with 5 gives " 000000005".
    std::snprintf(buf, sizeof buf, "%c%9.9u", id[0], number);
    std::string s = buf;
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    size_t e = s.size();
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    // Edge spaces and control bytes are trimmed, inner spaces removed and letters uppercased: a
    // first byte 'a' reads back as "A...".
    std::string out;
    for (char c : s.substr(b, e - b)) {
        if (c != ' ')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

uint8_t counterForAttempts(int attemptsLeft) {
    if (attemptsLeft < 0 || attemptsLeft > 8) {
        throw CardConfigError("attempts left must be 0 to 8");
    }
    // With n attempts left, the low 8 - n bits are cleared: 5 gives 0xFF << 3 = 0x7F8, masked to
    // F8.
    return static_cast<uint8_t>((0xFF << (8 - attemptsLeft)) & 0xFF);
}

Bytes emptyDirectoryZone(CardSize size) {
    const int page = pageSizeOf(size);
    // Everything past the first four size-dependent bytes stays FF.
    Bytes zone(page, '\xFF');
    switch (size) {
        case CardSize::k2K:
            zone.replace(0, 4, "\x7F\x20\xF3\x00", 4);
            break;
        case CardSize::k16K:
            zone.replace(0, 4, "\xFE\x40\xFF\x00", 4);
            break;
        case CardSize::k32K:
            zone.replace(0, 4, "\xFE\x80\xFF\x00", 4);
            break;
    }
    return zone;
}

CardState makeCardState(const CardConfig& c) {
    // Each check throws CardConfigError before anything is built.
    if (c.issuerCode.size() > 16)
        throw CardConfigError("issuer code is at most 16 bytes");
    if (c.manufacturerCode.size() != 2)
        throw CardConfigError("manufacturer code is 2 bytes");
    if (c.readPassword.size() != static_cast<size_t>(kPasswordLength)) {
        throw CardConfigError("read password is 3 bytes");
    }
    if (c.seed.empty())
        throw CardConfigError("the simulator seed must not be empty");

    CardState s;
    s.size = c.size;
    Bytes& cfg = s.config;
    cfg.assign(kConfigZoneSize, '\xFF');
    // Answer-to-reset bytes, the size indicator in their last two.
    cfg.replace(0, 6, "\x3B\xB2\x11\x00\x10\x80", 6);
    const uint16_t indicator = sizeIndicatorOf(c.size);
    // This comes after the six fixed bytes, which would otherwise overwrite it.
    s.setConfigByte(kAddrSizeIndicator, indicator >> 8);
    s.setConfigByte(kAddrSizeIndicator + 1, indicator & 0xFF);
    cfg.replace(0x08, 2, "\x10\x10", 2);  // fab code
    cfg.replace(kAddrManufacturerCode, 2, c.manufacturerCode);
    cfg.replace(0x0E, 10, Bytes(10, '\0'));  // lot history
    cfg.replace(kAddrIdentification, 7, encodeSerial(c.serial));
    // Access registers: every zone's pointer byte names key set 1 (bits 7-6) and password set 0.
    for (int z = 0; z < kUserZoneCount; ++z) {
        s.setConfigByte(kAddrAccessRegisters + 2 * z, 0x57);
        s.setConfigByte(kAddrAccessRegisters + 2 * z + 1, 0x40);
    }
    Bytes issuer = c.issuerCode;
    issuer.resize(16, '\0');
    cfg.replace(kAddrIssuerCode, 16, issuer);

    for (int k = 0; k < kKeySetCount; ++k) {
        s.keySecrets[k] = cipher::keySetSecret(c.seed, c.serial, k);
        // Only key set 1 takes the configured counter; the others start at FF.
        s.setConfigByte(keySetCounterAddr(k), k == 1 ? c.accessCounter : 0xFF);
        cfg.replace(keySetCryptogramAddr(k), cipher::kCryptogramLength,
                    cipher::initialCryptogram(s.keySecrets[k], k));
    }
    for (int p = 0; p < kPasswordSetCount; ++p) {
        // Passwords other than the read password of set 0 are unknown to everybody.
        s.writePasswords[p] = cipher::keySetSecret(c.seed, c.serial, 0x40 + p).substr(0, 3);
        s.readPasswords[p] = cipher::keySetSecret(c.seed, c.serial, 0x50 + p).substr(0, 3);
    }
    // Set 0's read password replaces its derived value after the loop.
    s.readPasswords[0] = c.readPassword;
    if (c.terminated)
        s.setConfigByte(readPasswordCounterAddr(0), 0xEE);

    for (int z = 0; z < kUserZoneCount; ++z) {
        s.zones[z].assign(pageSizeOf(c.size), '\xFF');
    }
    if (!c.blank)
        s.zones[0] = emptyDirectoryZone(c.size);
    return s;
}

}  // namespace varolan::sim
