/*
 * Derives every value of the simulated card cipher as HMAC-SHA-256 under a key, over a message
 * that starts with a label per purpose followed by inputs and binary fields. Key-set secrets come
 * from a seed and a serial. The authentication stages chain from a secret and the current
 * cryptogram, and stage 2 ends in a session key. That key then feeds the keystream and the write
 * checksum of each numbered step. Results are cut to the fixed lengths the header declares.
 */
#include "sim/card/CipherModel.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace varolan::sim::cipher {
namespace {

Bytes hmac(const Bytes& key, const Bytes& message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
             &len) == nullptr) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return Bytes(reinterpret_cast<const char*>(out), len);
}

// Big-endian, filled from the last byte backwards: 0x0102 gives 00 00 00 00 00 00 01 02.
Bytes be64(uint64_t v) {
    Bytes b(8, '\0');
    for (int i = 7; i >= 0; --i) {
        b[i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    return b;
}

// Only the low 16 bits are kept: 0x1234 gives bytes 12 34.
Bytes be16(int v) {
    return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

}  // namespace

Bytes keySetSecret(const Bytes& seed, const std::string& serial, int keySet) {
    // The key set number goes in as a single raw byte between the label and the serial.
    return hmac(seed, "key-set" + Bytes(1, static_cast<char>(keySet)) + serial);
}

Bytes initialCryptogram(const Bytes& secret, int keySet) {
    return hmac(secret, "initial" + Bytes(1, static_cast<char>(keySet)))
        .substr(0, kCryptogramLength);
}

Bytes stage1Response(const Bytes& secret, const Bytes& cryptogram, const Bytes& q) {
    return hmac(secret, "stage1" + cryptogram + q).substr(0, kChallengeLength);
}

Bytes nextCryptogram(const Bytes& secret, const Bytes& cryptogram, const Bytes& q) {
    return hmac(secret, "next" + cryptogram + q).substr(0, kCryptogramLength);
}

Bytes stage2Response(const Bytes& secret, const Bytes& cryptogram, const Bytes& q) {
    return hmac(secret, "stage2" + cryptogram + q).substr(0, kChallengeLength);
}

Bytes sessionKey(const Bytes& secret, const Bytes& cryptogram, const Bytes& q) {
    return hmac(secret, "session" + cryptogram + q);
}

Bytes keystream(const Bytes& key, Direction dir, uint64_t step, int address, size_t length) {
    Bytes stream;
    // The prefix binds direction, step, address and length, so a change in any of them gives an
    // unrelated stream. This is why both sides must count steps alike.
    const Bytes prefix = Bytes(1, static_cast<char>(dir)) + be64(step) + be16(address) +
                         be16(static_cast<int>(length));
    // Each block is one 32-byte HMAC over the prefix plus a one-byte block number. For length 40,
    // two blocks (64 bytes) are made and cut to 40.
    for (int block = 0; stream.size() < length; ++block) {
        stream += hmac(key, prefix + Bytes(1, static_cast<char>(block)));
    }
    return stream.substr(0, length);
}

Bytes applyKeystream(const Bytes& data, const Bytes& stream) {
    Bytes out = data;
    // Stops at the shorter input, so bytes beyond the stream's length stay as they were.
    for (size_t i = 0; i < out.size() && i < stream.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ stream[i]);
    }
    return out;
}

Bytes writeChecksum(const Bytes& key, uint64_t step, int address, const Bytes& plain) {
    return hmac(key, "C" + be64(step) + be16(address) + plain).substr(0, kChecksumLength);
}

Bytes randomBytes(size_t count) {
    Bytes out(count, '\0');
    // OpenSSL is not called for zero bytes, and an empty string comes back.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return out;
}

}  // namespace varolan::sim::cipher
