/*
 * Keeps issued tokens in a map from token to target and issue time, all under one mutex. Issue
 * sweeps out expired tokens, and Use removes the token it finds. Both feed a bounded list of spent
 * tokens, so that a repeated or late use is reported once.
 */
#include "bridge/LaunchAddresses.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "common/ByteConv.h"

namespace varolan {

LaunchAddresses::LaunchAddresses(std::function<Clock::time_point()> now, Clock::duration lifetime)
    : FNow(std::move(now)), FLifetime(lifetime) {}

std::string LaunchAddresses::Issue(const std::string& target) {
    // Drawn before the lock is taken; 16 bytes give a 32-digit hex token.
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("No random bytes for a launch address.");
    const std::string token =
        BytesToHex(Bytes(reinterpret_cast<const char*>(random), sizeof random));
    const Clock::time_point now = FNow();
    std::lock_guard<std::mutex> lock(FLock);
    // Tokens nobody used are dead once they are too old; a late use is still told of.
    for (auto it = FTokens.begin(); it != FTokens.end();) {
        if (now - it->second.issued > FLifetime) {
            RememberSpent(it->first);
            it = FTokens.erase(it);
        } else {
            ++it;
        }
    }
    FTokens[token] = Entry{target, now};
    return token;
}

void LaunchAddresses::RememberSpent(const std::string& token) {
    FSpent.push_back(token);
    // At most 64 are kept; the 65th spent token pushes out the oldest, and a later use of that one
    // reads as never issued.
    if (FSpent.size() > kRememberedSpent)
        FSpent.pop_front();
}

LaunchUse LaunchAddresses::Use(const std::string& token) {
    const Clock::time_point now = FNow();
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FTokens.find(token);
    if (it == FTokens.end()) {
        auto spent = std::find(FSpent.begin(), FSpent.end(), token);
        if (spent == FSpent.end())
            return {};
        // Erased, so asking for the same token again reports nothing.
        FSpent.erase(spent);
        return {std::nullopt, true};
    }
    Entry entry = std::move(it->second);
    FTokens.erase(it);
    // An expired token is not remembered again, so its late use is reported only this once.
    if (now - entry.issued > FLifetime)
        return {std::nullopt, true};
    RememberSpent(token);
    return {entry.target, false};
}

}  // namespace varolan
