/*
 * Hashes the string's raw bytes with OpenSSL's SHA1 and returns the 20-byte digest as hexadecimal
 * text through BytesToHex.
 */
#include "common/Sha1.h"

#include <openssl/sha.h>

#include "common/ByteConv.h"

namespace varolan {

std::string Sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return BytesToHex(Bytes(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace varolan
