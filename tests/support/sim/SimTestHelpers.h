#pragma once
// Small helpers for driving a model card with APDUs written as hexadecimal text.
#include <string>

#include "common/ByteConv.h"
#include "sim/card/CardModel.h"
#include "sim/card/ServiceCipher.h"

namespace varolan::sim::test {

inline Bytes H(const std::string& hex) {
    return HexToBytes(hex);
}
inline std::string SW(const Bytes& response) {
    return response.size() < 2 ? "" : BytesToHex(response.substr(response.size() - 2));
}
inline Bytes Data(const Bytes& response) {
    return response.size() < 2 ? Bytes() : response.substr(0, response.size() - 2);
}

// Verify Crypto with Q and C of one stage.
inline Bytes VerifyCrypto(int p1, const Bytes& q, const Bytes& c) {
    return Bytes{'\x00', '\xB8', static_cast<char>(p1), '\x00', '\x10'} + q + c;
}

inline Bytes ReadCi(CardModel& card, int keySet) {
    const Bytes r =
        card.transmit(Bytes{'\x00', '\xB6', '\x00', static_cast<char>(0x50 + 16 * keySet), '\x08'});
    return Data(r);
}

// Runs both stages of the exchange the way the agent relays them; returns the two status words.
inline std::string Authenticate(CardModel& card, ServiceCipher& service, int keySet = 1) {
    const ServiceCipher::Challenges ch = service.fullAuth(keySet, ReadCi(card, keySet));
    const std::string s1 = SW(card.transmit(VerifyCrypto(keySet, ch.q1, ch.c1)));
    const std::string s2 = SW(card.transmit(VerifyCrypto(keySet | 0x10, ch.q2, ch.c2)));
    return s1 + s2;
}

inline Bytes ReadUserZone(int address, int length) {
    return Bytes{'\x00', '\xB2', static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
                 static_cast<char>(length)};
}

inline Bytes WriteUserZone(int address, const Bytes& data) {
    return Bytes{'\x00', '\xB0', static_cast<char>(address >> 8), static_cast<char>(address & 0xFF),
                 static_cast<char>(data.size())} +
           data;
}

inline Bytes SetUserZone(int zone) {
    return Bytes{'\x00', '\xB4', '\x03', static_cast<char>(zone)};
}

inline Bytes SendChecksum(const Bytes& checksum) {
    return H("00B4020002") + checksum;
}

}  // namespace varolan::sim::test
