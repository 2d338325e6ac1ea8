/*
 * Maps each CardSize to its page size, its size indicator and its printed name, parses a name
 * back, and checks that a CardState's buffers have the lengths the rest of the simulator indexes
 * by. Each switch covers every enumerator, so the trailing returns run only for a value outside
 * the enum.
 */
#include "sim/card/CardState.h"

#include <algorithm>
#include <cctype>

namespace varolan::sim {

int pageSizeOf(CardSize size) {
    switch (size) {
        case CardSize::k2K:
            return 128;
        case CardSize::k16K:
            return 1024;
        case CardSize::k32K:
            return 2048;
    }
    return 0;
}

uint16_t sizeIndicatorOf(CardSize size) {
    switch (size) {
        case CardSize::k2K:
            return 0x0016;
        case CardSize::k16K:
            return 0x0128;
        case CardSize::k32K:
            return 0x0256;
    }
    return 0;
}

std::string sizeName(CardSize size) {
    switch (size) {
        case CardSize::k2K:
            return "2K";
        case CardSize::k16K:
            return "16K";
        case CardSize::k32K:
            return "32K";
    }
    return "";
}

bool parseCardSize(const std::string& text, CardSize& size) {
    std::string t = text;
    // The copy is upper-cased so "16k" matches too. Matching goes through sizeName, so the
    // accepted spellings are exactly the printed names. On no match, size is left untouched.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::toupper(c); });
    for (CardSize s : {CardSize::k2K, CardSize::k16K, CardSize::k32K}) {
        if (t == sizeName(s)) {
            size = s;
            return true;
        }
    }
    return false;
}

// Returns only the first problem found. It checks the configuration zone, then every user zone
// against the page size of the current size, then each secret, then the password pairs.
std::string CardState::validate() const {
    if (config.size() != static_cast<size_t>(kConfigZoneSize)) {
        return "configuration zone must be 240 bytes";
    }
    for (const Bytes& z : zones) {
        if (z.size() != static_cast<size_t>(pageSize())) {
            return "every user zone must be " + std::to_string(pageSize()) + " bytes";
        }
    }
    for (const Bytes& s : keySecrets) {
        if (s.size() != static_cast<size_t>(kSecretLength)) {
            return "every key-set secret must be 32 bytes";
        }
    }
    for (int p = 0; p < kPasswordSetCount; ++p) {
        if (writePasswords[p].size() != static_cast<size_t>(kPasswordLength) ||
            readPasswords[p].size() != static_cast<size_t>(kPasswordLength)) {
            return "every password must be 3 bytes";
        }
    }
    return "";
}

}  // namespace varolan::sim
