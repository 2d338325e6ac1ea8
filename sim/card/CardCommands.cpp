// The card's command table: Read/Write User Zone, Set User Zone, Send Checksum, Read
// Configuration Zone, Verify Crypto and Verify Password, with the card's status words.
#include "sim/card/CardModel.h"
#include "sim/card/CipherModel.h"

namespace varolan::sim {
namespace {

// Decodes each APDU's class and instruction bytes and hands it to one handler per command. Each
// handler checks length, parameters, zone selection and access, then reads or changes the
// persistent card state (state_) or the volatile session (session_), and answers with any data
// followed by a status word. Authentication goes through verifyCrypto in two stages: stage 1
// checks the host's response and rolls the key set's cryptogram, and stage 2 turns on encryption
// with a session key. While encryption is on, every user-zone read and write advances the session
// step, and a write is only staged until Send Checksum confirms it. A failed verification clears a
// bit of an attempts counter in the configuration zone, and a counter of 00 refuses further tries.
constexpr uint8_t kInsWriteUserZone = 0xB0;
constexpr uint8_t kInsReadUserZone = 0xB2;
constexpr uint8_t kInsSystemWrite = 0xB4;
constexpr uint8_t kInsReadConfig = 0xB6;
constexpr uint8_t kInsVerifyCrypto = 0xB8;
constexpr uint8_t kInsVerifyPassword = 0xBA;
constexpr uint8_t kSysSetUserZone = 0x03;
constexpr uint8_t kSysChecksum = 0x02;
// A length byte of 0 is rejected rather than read as 256.
constexpr int kMaxReadLength = 128;
// Writes stay inside one 16-byte page: address 0x0E with length 4 gives 14 + 4 = 18, which is
// refused.
constexpr int kWritePage = 16;

uint8_t at(const Bytes& b, size_t i) {
    return static_cast<uint8_t>(b[i]);
}

// Attempts counters lose one bit per failed attempt: key sets FF FE FC ... 00, passwords
// FF EE CC 88 00.
uint8_t keyCounterAfterFailure(uint8_t c) {
    // FF, FE, FC and so on to 80, then 00: eight failures in a row block the key set.
    return static_cast<uint8_t>((c << 1) & 0xFF);
}
uint8_t passwordCounterAfterFailure(uint8_t c) {
    // The mask keeps bits 4 and 0 clear: FF becomes EE, then CC, 88 and 00, so four failures block
    // the password.
    return static_cast<uint8_t>((c << 1) & 0xEE);
}

}  // namespace

Bytes CardModel::dispatch(const Bytes& apdu) {
    // This check lets every handler read P1 and P2 at offsets 2 and 3 without its own check;
    // systemWrite depends on it.
    if (apdu.size() < 4)
        return sw::kWrongLength;
    if (at(apdu, 0) != 0x00)
        return sw::kWrongClass;
    const uint8_t ins = at(apdu, 1);
    // A pending encrypted write waits only for its checksum; any other command drops it.
    if (!(ins == kInsSystemWrite && at(apdu, 2) == kSysChecksum))
        session_.pending.reset();
    switch (ins) {
        case kInsReadConfig:
            return readConfigZone(apdu);
        case kInsReadUserZone:
            return readUserZone(apdu);
        case kInsWriteUserZone:
            return writeUserZone(apdu);
        case kInsSystemWrite:
            return systemWrite(apdu);
        case kInsVerifyCrypto:
            return verifyCrypto(apdu);
        case kInsVerifyPassword:
            return verifyPassword(apdu);
        default:
            return sw::kUnknownInstruction;
    }
}

int CardModel::zoneKeySet(int zone) const {
    // Each zone has two access register bytes, and the top two bits of the second byte name its
    // key set. The factory's 0x40 gives 0x40 >> 6 = 1.
    return state_.configByte(kAddrAccessRegisters + 2 * zone + 1) >> 6;
}

bool CardModel::zoneAccessible(int zone, bool write) const {
    if (zone == 0 && !write)
        return true;  // the directory zone is readable by anyone
    // Writes to zone 0 and every access to other zones need a stage 1 success with the zone's own
    // key set. The >= 0 test keeps the unauthenticated value -1 from ever matching.
    return session_.authKeySet >= 0 && session_.authKeySet == zoneKeySet(zone);
}

void CardModel::clearAuthentication() {
    // The selected zone survives the reset. Authentication, encryption, session key, step and any
    // pending write are dropped.
    const int zone = session_.selectedZone;
    session_ = Session{};
    session_.selectedZone = zone;
}

Bytes CardModel::readConfigZone(const Bytes& apdu) {
    if (apdu.size() != 5)
        return sw::kWrongLength;
    // The address is P2 alone, so only the first 256 configuration bytes can be reached this way,
    // and P1 must be 00.
    const int address = at(apdu, 3);
    const int length = at(apdu, 4);
    if (length == 0)
        return sw::kWrongLength;
    if (at(apdu, 2) != 0x00 || address + length > kConfigZoneSize)
        return sw::kWrongParameters;
    return state_.config.substr(address, length) + sw::kOk;
}

Bytes CardModel::readUserZone(const Bytes& apdu) {
    if (apdu.size() != 5)
        return sw::kWrongLength;
    // User-zone addresses are 16 bits, P1 high and P2 low.
    const int address = at(apdu, 2) << 8 | at(apdu, 3);
    const int length = at(apdu, 4);
    if (length == 0 || length > kMaxReadLength)
        return sw::kWrongLength;
    const int zone = session_.selectedZone;
    if (zone < 0)
        return sw::kConditions;
    // The range is checked before access, so an out-of-range read reports wrong parameters even
    // without authentication.
    if (address + length > state_.pageSize())
        return sw::kWrongParameters;
    if (!zoneAccessible(zone, false))
        return sw::kNotAuthenticated;
    Bytes data = state_.zones[zone].substr(address, length);
    if (session_.encryption) {
        // The keystream depends on the session key, direction, step and address. Because step then
        // advances, the host must count every encrypted read and write in the same order as the
        // card.
        data = cipher::applyKeystream(
            data, cipher::keystream(session_.sessionKey, cipher::Direction::kRead, session_.step,
                                    address, data.size()));
        ++session_.step;
    }
    return data + sw::kOk;
}

Bytes CardModel::writeUserZone(const Bytes& apdu) {
    if (apdu.size() < 5)
        return sw::kWrongLength;
    const int length = at(apdu, 4);
    // The length byte must match the data actually sent: a header plus length bytes, no more and
    // no less.
    if (apdu.size() != static_cast<size_t>(5 + length))
        return sw::kWrongLength;
    if (length == 0 || length > kWritePage)
        return sw::kWrongLength;
    const int address = at(apdu, 2) << 8 | at(apdu, 3);
    const int zone = session_.selectedZone;
    if (zone < 0)
        return sw::kConditions;
    if (address + length > state_.pageSize() || address % kWritePage + length > kWritePage) {
        return sw::kWrongParameters;
    }
    if (!zoneAccessible(zone, true))
        return sw::kNotAuthenticated;
    Bytes data = apdu.substr(5);
    if (session_.encryption) {
        // Encrypted writes wait for the checksum that proves the host knew the data.
        data = cipher::applyKeystream(
            data, cipher::keystream(session_.sessionKey, cipher::Direction::kWrite, session_.step,
                                    address, data.size()));
        Bytes checksum = cipher::writeChecksum(session_.sessionKey, session_.step, address, data);
        ++session_.step;
        session_.pending = PendingWrite{zone, address, data, checksum};
        return sw::kChecksumNeeded;
    }
    state_.zones[zone].replace(address, data.size(), data);
    // dirty_ makes transmit save the image after this command.
    dirty_ = true;
    return sw::kOk;
}

Bytes CardModel::systemWrite(const Bytes& apdu) {
    const uint8_t p1 = at(apdu, 2);
    const uint8_t p2 = at(apdu, 3);
    if (p1 == kSysSetUserZone) {
        if (apdu.size() != 4)
            return sw::kWrongLength;
        if (p2 >= kUserZoneCount)
            return sw::kWrongParameters;
        // Selecting a zone keeps any authentication and encryption already in place.
        session_.selectedZone = p2;
        return sw::kOk;
    }
    if (p1 == kSysChecksum) {
        // Send Checksum is exactly 00 B4 02 00 02 followed by two checksum bytes.
        if (apdu.size() != 7 || at(apdu, 4) != 2)
            return sw::kWrongLength;
        if (p2 != 0x00)
            return sw::kWrongParameters;
        if (!session_.pending)
            return sw::kConditions;
        // The pending write is taken and cleared before the comparison, so a wrong checksum
        // discards it. The host then has to send the whole write again.
        const PendingWrite write = *session_.pending;
        session_.pending.reset();
        if (apdu.substr(5, 2) != write.checksum)
            return sw::kVerifyFailed;
        state_.zones[write.zone].replace(write.address, write.data.size(), write.data);
        dirty_ = true;
        return sw::kOk;
    }
    // P1 00 and 01 answer not authenticated, and any other unknown P1 answers wrong parameters.
    if (p1 == 0x00 || p1 == 0x01)
        return sw::kNotAuthenticated;  // configuration is locked
    return sw::kWrongParameters;
}

Bytes CardModel::verifyCrypto(const Bytes& apdu) {
    if (apdu.size() == 4) {
        // The bare header resets authentication and encryption.
        if (at(apdu, 2) != 0x00 || at(apdu, 3) != 0x00)
            return sw::kWrongLength;
        clearAuthentication();
        return sw::kOk;
    }
    // The full form is a 5-byte header, then the challenge Q and the response C, each
    // kChallengeLength bytes.
    if (apdu.size() != 5 + 2 * cipher::kChallengeLength ||
        at(apdu, 4) != 2 * cipher::kChallengeLength) {
        return sw::kWrongLength;
    }
    const uint8_t p1 = at(apdu, 2);
    // P1 splits as key set in bits 3-0, stage 2 in bit 4, and bits 7-5 must be zero. For example,
    // 0x11 is stage 2 with key set 1.
    const int keySet = p1 & 0x0F;
    const bool stage2 = (p1 & 0x10) != 0;
    if ((p1 & 0xE0) != 0 || keySet >= kKeySetCount || at(apdu, 3) != 0x00) {
        return sw::kWrongParameters;
    }
    const int counterAddr = keySetCounterAddr(keySet);
    const uint8_t counter = state_.configByte(counterAddr);
    // This is read before the session is wiped just below. Every verifyCrypto, including a failing
    // or blocked one, ends the previous authentication and encryption.
    const bool stage2Allowed = session_.stage2Ready && session_.authKeySet == keySet;
    const int zone = session_.selectedZone;
    session_ = Session{};
    session_.selectedZone = zone;
    if (counter == 0x00)
        return sw::kBlocked;
    // Stage 2 needs a stage 1 success of the same key set in the current session. Without it, the
    // counter is left alone.
    if (stage2 && !stage2Allowed)
        return sw::kConditions;

    const Bytes q = apdu.substr(5, cipher::kChallengeLength);
    const Bytes c = apdu.substr(5 + cipher::kChallengeLength, cipher::kChallengeLength);
    const Bytes& secret = state_.keySecrets[keySet];
    // Stage 2 reads the cryptogram again, so it sees the value that stage 1 stored.
    const Bytes cryptogram =
        state_.config.substr(keySetCryptogramAddr(keySet), cipher::kCryptogramLength);
    const Bytes expected = stage2 ? cipher::stage2Response(secret, cryptogram, q)
                                  : cipher::stage1Response(secret, cryptogram, q);
    if (c != expected) {
        // A wrong response clears one counter bit, for example FF to FE, and is saved at once.
        state_.setConfigByte(counterAddr, keyCounterAfterFailure(counter));
        dirty_ = true;
        return sw::kVerifyFailed;
    }
    // Success restores the counter to FF and writes only when it changed, so no save is needed
    // otherwise.
    if (counter != 0xFF) {
        state_.setConfigByte(counterAddr, 0xFF);
        dirty_ = true;
    }
    session_.authKeySet = keySet;
    if (!stage2) {
        // Stage 1 rolls the stored cryptogram forward from the old one and Q, so the same response
        // cannot succeed twice.
        state_.config.replace(keySetCryptogramAddr(keySet), cipher::kCryptogramLength,
                              cipher::nextCryptogram(secret, cryptogram, q));
        session_.stage2Ready = true;
        dirty_ = true;
    } else {
        // Stage 2 leaves stage2Ready false after the reset above, so a further stage 2 needs a new
        // stage 1.
        session_.encryption = true;
        session_.sessionKey = cipher::sessionKey(secret, cryptogram, q);
        session_.step = 0;
    }
    return sw::kOk;
}

Bytes CardModel::verifyPassword(const Bytes& apdu) {
    // The command is a 5-byte header, a length byte equal to kPasswordLength, then the password
    // itself.
    if (apdu.size() != 5 + kPasswordLength || at(apdu, 4) != kPasswordLength) {
        return sw::kWrongLength;
    }
    const uint8_t p1 = at(apdu, 2);
    // P1 has the password set in bits 2-0 and read or write in bit 4, and bits 7, 6, 5 and 3 must
    // be zero. For example, 0x10 is the read password of set 0.
    if ((p1 & 0xE8) != 0 || at(apdu, 3) != 0x00)
        return sw::kWrongParameters;
    const int set = p1 & 0x07;
    const bool read = (p1 & 0x10) != 0;
    const int counterAddr = read ? readPasswordCounterAddr(set) : writePasswordCounterAddr(set);
    const uint8_t counter = state_.configByte(counterAddr);
    if (counter == 0x00)
        return sw::kBlocked;
    const Bytes& password = read ? state_.readPasswords[set] : state_.writePasswords[set];
    if (apdu.substr(5) != password) {
        state_.setConfigByte(counterAddr, passwordCounterAfterFailure(counter));
        dirty_ = true;
        return sw::kVerifyFailed;
    }
    if (counter != 0xFF) {
        state_.setConfigByte(counterAddr, 0xFF);
        dirty_ = true;
    }
    // A correct password only restores its counter, and session_ is not touched, so zoneAccessible
    // never depends on it.
    return sw::kOk;
}

}  // namespace varolan::sim
