#include "bridge/LaunchAddresses.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "common/ByteConv.h"

namespace varolan {

LaunchAddresses::LaunchAddresses(std::function<Clock::time_point()> now, Clock::duration lifetime)
    : FNow(std::move(now)), FLifetime(lifetime) {}

std::string LaunchAddresses::Issue(const std::string& target) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("No random bytes for a launch address.");
    const std::string token =
        BytesToHex(Bytes(reinterpret_cast<const char*>(random), sizeof random));
    const Clock::time_point now = FNow();
    std::lock_guard<std::mutex> lock(FLock);
    // Tokens nobody used are forgotten once they are too old.
    for (auto it = FTokens.begin(); it != FTokens.end();) {
        if (now - it->second.issued > FLifetime)
            it = FTokens.erase(it);
        else
            ++it;
    }
    FTokens[token] = Entry{target, now};
    return token;
}

std::optional<std::string> LaunchAddresses::Use(const std::string& token) {
    const Clock::time_point now = FNow();
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FTokens.find(token);
    if (it == FTokens.end())
        return std::nullopt;
    Entry entry = std::move(it->second);
    FTokens.erase(it);
    if (now - entry.issued > FLifetime)
        return std::nullopt;
    return entry.target;
}

}  // namespace varolan
