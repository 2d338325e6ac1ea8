#pragma once
// The simulator's model of the card cipher. It is NOT the card's real algorithm: it is a stand-in
// built from HMAC-SHA-256 that behaves the same way from the outside. The card model and the
// service simulator both compute with these functions, so they stay in step only while every
// authentication, read and write is relayed once and in order.
#include <cstdint>
#include <string>

#include "common/Bytes.h"

namespace varolan::sim::cipher {

// The seed that `varolan-cardsim new` and the service simulator use unless told otherwise.
inline constexpr const char* kDefaultSeed = "varolan-simulator-seed-1";

inline constexpr int kChallengeLength = 8;   // Q and C of each Verify Crypto stage
inline constexpr int kCryptogramLength = 7;  // Ci without its attempts counter
inline constexpr int kChecksumLength = 2;

// The secret of key set k of the card with this serial number.
Bytes keySetSecret(const Bytes& seed, const std::string& serial, int keySet);
// The cryptogram a new card starts with for key set k.
Bytes initialCryptogram(const Bytes& secret, int keySet);

// Stage 1: the C the card expects for host challenge Q, and the cryptogram it moves to on success.
Bytes stage1Response(const Bytes& secret, const Bytes& cryptogram, const Bytes& q);
Bytes nextCryptogram(const Bytes& secret, const Bytes& cryptogram, const Bytes& q);
// Stage 2 (from the moved cryptogram): the C the card expects, and the session key it turns on.
Bytes stage2Response(const Bytes& secret, const Bytes& cryptogram, const Bytes& q);
Bytes sessionKey(const Bytes& secret, const Bytes& cryptogram, const Bytes& q);

enum class Direction : char { kRead = 'R', kWrite = 'W' };

// Keystream for the encrypted command number `step` of a session, for `length` bytes at a zone
// byte address. XOR with it encrypts and decrypts.
Bytes keystream(const Bytes& sessionKey, Direction dir, uint64_t step, int address, size_t length);
Bytes applyKeystream(const Bytes& data, const Bytes& stream);
// The checksum that confirms the write number `step` of plain data at address.
Bytes writeChecksum(const Bytes& sessionKey, uint64_t step, int address, const Bytes& plain);

// Cryptographically random bytes (host challenges).
Bytes randomBytes(size_t count);

}  // namespace varolan::sim::cipher
