/*
 * Holds the service half of the simulated cipher. fullAuth derives both challenge pairs from a
 * card's Ci and starts a session. Afterwards, decrypt and encrypt each use up steps of one shared
 * counter under the session key. Every method takes the mutex, so concurrent calls are serialised,
 * but callers must still issue them in the order the card receives the matching commands.
 */
#include "sim/card/ServiceCipher.h"

#include <algorithm>
#include <stdexcept>

#include "sim/card/CardState.h"
#include "sim/card/CipherModel.h"

namespace varolan::sim {

ServiceCipher::ServiceCipher(Bytes seed, std::string serial)
    : seed_(std::move(seed)), serial_(std::move(serial)) {}

ServiceCipher::Challenges ServiceCipher::fullAuth(int keySet, const Bytes& ci) {
    if (keySet < 0 || keySet >= kKeySetCount)
        throw std::invalid_argument("no such key set");
    if (ci.size() != 1 + cipher::kCryptogramLength)
        throw std::invalid_argument("Ci is 8 bytes");
    const Bytes secret = cipher::keySetSecret(seed_, serial_, keySet);
    // The first byte of Ci is the attempts counter and takes no part in the derivation.
    const Bytes cryptogram = ci.substr(1);
    Challenges out;
    out.q1 = cipher::randomBytes(cipher::kChallengeLength);
    out.c1 = cipher::stage1Response(secret, cryptogram, out.q1);
    // Stage 2 starts from the cryptogram the card moves to once stage 1 succeeds, not from the one
    // that was read.
    const Bytes moved = cipher::nextCryptogram(secret, cryptogram, out.q1);
    out.q2 = cipher::randomBytes(cipher::kChallengeLength);
    out.c2 = cipher::stage2Response(secret, moved, out.q2);
    // The lock is needed only here. The derivation above uses locals plus the seed and serial,
    // which are fixed at construction.
    std::lock_guard lock(mutex_);
    sessionKey_ = cipher::sessionKey(secret, moved, out.q2);
    step_ = 0;
    active_ = true;
    return out;
}

Bytes ServiceCipher::decrypt(int address, const Bytes& data) {
    std::lock_guard lock(mutex_);
    const Bytes stream =
        cipher::keystream(sessionKey_, cipher::Direction::kRead, step_, address, data.size());
    // One step per read answer, whatever its length.
    ++step_;
    return cipher::applyKeystream(data, stream);
}

std::vector<ServiceCipher::WriteRecord> ServiceCipher::encrypt(int address, const Bytes& plain) {
    std::lock_guard lock(mutex_);
    std::vector<WriteRecord> records;
    size_t done = 0;
    while (done < plain.size()) {
        const int at = address + static_cast<int>(done);
        // Records never cross a 16-byte boundary. For example, 20 bytes at address 10 become 6
        // bytes at 10, then 14 bytes at 16, and each takes its own step.
        const size_t n = std::min<size_t>(plain.size() - done, 16 - at % 16);
        const Bytes part = plain.substr(done, n);
        const Bytes stream =
            cipher::keystream(sessionKey_, cipher::Direction::kWrite, step_, at, n);
        records.push_back({at, cipher::applyKeystream(part, stream),
                           cipher::writeChecksum(sessionKey_, step_, at, part)});
        ++step_;
        done += n;
    }
    return records;
}

void ServiceCipher::clear() {
    std::lock_guard lock(mutex_);
    active_ = false;
    sessionKey_.clear();
    step_ = 0;
}

bool ServiceCipher::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

uint64_t ServiceCipher::step() const {
    std::lock_guard lock(mutex_);
    return step_;
}

}  // namespace varolan::sim
