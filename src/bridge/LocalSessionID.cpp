/*
 * Draws 32 random bytes, hashes them with SHA-1 and returns the 20-byte digest as hexadecimal
 * text; throws when the generator yields no bytes.
 */
#include "bridge/LocalSessionID.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "common/ByteConv.h"

namespace varolan {

std::string MakeLocalSessionID() {
    unsigned char key[32];
    if (RAND_bytes(key, sizeof key) != 1)
        throw std::runtime_error("No random bytes for the local session ID.");
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(key, sizeof key, digest);
    return BytesToHex(Bytes(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace varolan
