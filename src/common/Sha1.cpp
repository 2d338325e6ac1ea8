#include "common/Sha1.h"

#include <openssl/sha.h>

#include "common/ByteConv.h"

namespace varolan {

std::string Sha1Hex(const std::string& text) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return BytesToHex(Bytes(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string LowerCaseAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace varolan
