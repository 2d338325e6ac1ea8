/*
 * Derives the hardware key that ties renewal settings to one computer and user, and makes random
 * renewal keys from OpenSSL's generator.
 */
#include "autorenew/RenewalKeys.h"
#include "common/AsciiCase.h"
#include "common/Sha1.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "platform/HostIdentity.h"

namespace varolan {

std::string MakeHardwareKey(const std::string& computerName, const std::string& userName) {
    // The names are joined without a separator before hashing.
    return LowerCaseAscii(Sha1Hex(computerName + userName));
}

std::string MakeHardwareKey() {
    return MakeHardwareKey(ComputerName(), UserName());
}

Bytes MakeRandomKey() {
    Bytes key;
    unsigned char pool[32];
    // One round of 32 bytes usually fills the key. Another round runs only when too many bytes
    // were 255 and dropped.
    while (key.size() < 16) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            throw std::runtime_error("Failed to make a random key.");
        // 255 is not a value of the key: dropping it keeps the others uniform.
        for (unsigned char b : pool) {
            if (b != 255 && key.size() < 16)
                key.push_back(static_cast<char>(b));
        }
    }
    return key;
}

}  // namespace varolan
