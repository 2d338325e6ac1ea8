// Zone authentication, zone selection and the cipher: the service computes with the simulator's
// cipher model and keeps its own copy of each card's cipher state, moved once per cipher answer,
// so data comes out right only when the agent relays every command and request once and in
// order.
#include <charconv>
#include <cstdio>

#include "common/ByteConv.h"
#include "sim/service/CardSideState.h"
#include "sim/service/Endpoints.h"

namespace varolan::sim {

namespace {

// Prefix of every error answer: ERR and the field separator, followed by the message.
const std::string kErr = std::string("ERR") + kFieldSeparator;

// Reads a decimal parameter; a missing, empty or partly numeric value such as "12a" gives nullopt,
// as does one beyond int range.
std::optional<int> Number(const RequestRecord& r, const char* name) {
    const std::string text = r.param(name).value_or("");
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The card's page size as the service knows it (the test's setting, else the page size of the
// directory uploaded with this session).
std::optional<int> PageSize(const RequestRecord& r, ServiceState& state,
                            const std::string& serial) {
    // A page size set for the card wins over the session's uploaded directory; the directory map
    // is keyed by SID, and the first member of its pair is taken as the page size.
    if (auto size = state.CardSide().PageSizeFor(serial))
        return size;
    auto dirs = state.Directories();
    auto it = dirs.find(r.param("SID").value_or(""));
    if (it != dirs.end())
        return it->second.first;
    return std::nullopt;
}

// With no known page size, any BigPage value passes; otherwise BigPage must read "True" for pages
// above 256 bytes, so a 256-byte page needs "False".
bool BigPageMatches(const RequestRecord& r, ServiceState& state, const std::string& serial) {
    auto size = PageSize(r, state, serial);
    if (!size)
        return true;
    return r.param("BigPage").value_or("") == (*size > 256 ? "True" : "False");
}

// Validation only: a zone outside 0 to 15 or a mode other than 0 or 1 gets an error, and the
// service state is never consulted.
std::string KeyIndex(const RequestRecord& r, ServiceState&) {
    auto zone = Number(r, "Zone");
    auto mode = Number(r, "AccessMode");
    if (!zone || *zone < 0 || *zone > 15 || !mode || (*mode != 0 && *mode != 1))
        return kErr + "Invalid key index request";
    // Every zone of the card is protected by key set 1, whoever asks.
    return "1";
}

std::string FullAuth(const RequestRecord& r, ServiceState& state) {
    auto serial = state.CardSide().SerialFor(r, state);
    if (!serial)
        return kErr + "Invalid session";
    auto index = Number(r, "Index");
    auto zone = Number(r, "Zone");
    // AccessMode must be exactly "1" here, stricter than the key index request, which also takes
    // 0; a missing parameter compares unequal and fails.
    if (!index || !zone || *zone < 0 || *zone > 15 || r.param("AccessMode") != "1")
        return kErr + "Invalid authentication request";
    // Any exception, whether from hex decoding or from fullAuth, is answered as an invalid Ci. A
    // good answer is two records, each a q and a c value in hex.
    try {
        const Bytes ci = HexToBytes(r.param("Ci").value_or(""));
        const auto c = state.CardSide().CipherFor(*serial)->fullAuth(*index, ci);
        return BytesToHex(c.q1) + kFieldSeparator + BytesToHex(c.c1) + kRecordSeparator +
               BytesToHex(c.q2) + kFieldSeparator + BytesToHex(c.c2);
    } catch (const std::exception&) {
        return kErr + "Invalid Ci";
    }
}

std::string SetUserZone(const RequestRecord& r, ServiceState& state) {
    auto serial = state.CardSide().SerialFor(r, state);
    if (!serial)
        return kErr + "Invalid session";
    auto zone = Number(r, "UserZone");
    if (!zone || *zone < 0 || *zone > 15)
        return kErr + "Invalid zone";
    // Only records the zone; zone selection leaves the cipher state untouched.
    state.CardSide().SetSelectedZone(*serial, *zone);
    return "SetUserZoneOK";
}

std::string DecryptString(const RequestRecord& r, ServiceState& state) {
    auto serial = state.CardSide().SerialFor(r, state);
    if (!serial)
        return kErr + "Invalid session";
    auto lower = Number(r, "LowerAddress");
    auto upper = Number(r, "UpperAddress");
    // The address comes as two bytes: LowerAddress 16 and UpperAddress 1 combine below into
    // address 0x0110.
    if (!lower || !upper || *lower < 0 || *lower > 255 || *upper < 0 || *upper > 255)
        return kErr + "Invalid address";
    if (!BigPageMatches(r, state, *serial))
        return kErr + "Wrong page size";
    auto cipher = state.CardSide().CipherFor(*serial);
    // Decryption and encryption both refuse to run until a full authentication has made the card's
    // cipher active.
    if (!cipher->active())
        return kErr + "No authentication in force";
    try {
        const Bytes data = HexToBytes(r.param("Data").value_or(""));
        if (data.empty())
            return kErr + "No data";
        return BytesToHex(cipher->decrypt(*upper << 8 | *lower, data));
    } catch (const ConvertError&) {
        return kErr + "Invalid data";
    }
}

std::string EncryptString(const RequestRecord& r, ServiceState& state) {
    auto serial = state.CardSide().SerialFor(r, state);
    if (!serial)
        return kErr + "Invalid session";
    auto address = Number(r, "PageAddress");
    if (!address || *address < 0 || *address > 0xFFFF)
        return kErr + "Invalid address";
    if (!BigPageMatches(r, state, *serial))
        return kErr + "Wrong page size";
    auto cipher = state.CardSide().CipherFor(*serial);
    if (!cipher->active())
        return kErr + "No authentication in force";
    Bytes plain;
    try {
        plain = HexToBytes(r.param("Data").value_or(""));
    } catch (const ConvertError&) {
        return kErr + "Invalid data";
    }
    if (plain.empty())
        return kErr + "No data";
    std::string reply;
    // Each record from the cipher becomes one line: four uppercase hex digits of its address, then
    // data and checksum in hex, joined by field separators; address 0x1A is written 001A.
    for (const auto& record : cipher->encrypt(*address, plain)) {
        if (!reply.empty())
            reply += kRecordSeparator;
        char at[8];
        std::snprintf(at, sizeof at, "%04X", record.address);
        reply += at;
        reply += kFieldSeparator + BytesToHex(record.data) + kFieldSeparator +
                 BytesToHex(record.checksum);
    }
    return reply;
}

}  // namespace

void AddCardEndpoints(EndpointTable& table) {
    table.push_back({"POST", "/sc/keyindex", KeyIndex});
    table.push_back({"POST", "/sc/fullauth", FullAuth});
    table.push_back({"POST", "/sc/setuserzone", SetUserZone});
    table.push_back({"POST", "/sc/decryptstring", DecryptString});
    table.push_back({"POST", "/sc/encryptstring", EncryptString});
    AddExternalAuthEndpoints(table);
}

}  // namespace varolan::sim
