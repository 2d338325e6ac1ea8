// User-zone selection, reads, writes and the card dump. Every sequence of authentication,
// selection, card commands and server cipher requests runs inside zoneLock: the card's cipher
// state and the server's copy of it advance with every encrypted command, so another thread's
// commands in between would break both.
#include <algorithm>
#include <cctype>
#include <thread>

#include "card/CardCommands.h"
#include "card/CipherReplies.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/MessageQueue.h"
#include "server/TWebClient.h"

namespace varolan {

namespace {

using CardStatusWord::kChecksumNeeded;
using CardStatusWord::kOk;

}  // namespace

std::unique_lock<ProcessLock> TVarolanCard::LockZones() {
    auto lock = LockOrAbandon(FShared.zoneLock, GetGuiDispatcher(), &FShared.stopRequested);
    // Another thread's access while a transaction's raw commands are in force: the card is
    // brought back to a known state first (the transaction goes on from there).
    if (FRawCommandState.load() && FRawCommandOwner != std::this_thread::get_id())
        EndRawCommandStateLocked();
    return lock;
}

void TVarolanCard::ForgetCipherState() {
    // After a failed step under encryption the card and the server may no longer be in step
    // (one moved its cipher, the other did not). Forgetting only the zone would leave the mode:
    // a zone-0 read, which does not authenticate, would then ask the server to decrypt bytes
    // with a cipher that no longer matches the card's and get bytes of the right length that
    // are wrong. The card's cipher is reset and both caches forgotten, so the next zone-0 read
    // is in clear and the next other access authenticates afresh.
    auto lock = LockZones();
    Transmit(CardCommand::ResetCrypto());
    authenticatedZone.store(-1);
    authenticatedMode.store(TAccessMode::amNull);
}

bool TVarolanCard::setUserZone(int zone, const std::string& sessionID) {
    if (zone == selectedUserZone.load())
        return true;
    selectedUserZone.store(-1);
    const Bytes answer = Transmit(CardCommand::SetUserZone(zone));
    if (answer == kOk) {
        std::shared_ptr<TWebClient> client = WebClient();
        const std::string reply = client ? client->requestSetUserZone(zone, sessionID) : "";
        if (reply.rfind("SetUserZoneOK", 0) == 0) {
            selectedUserZone.store(zone);
            return true;
        }
        return FailWith("Server returned: " + reply + " for set user zone.");
    }
    FailWith("Failed to set user zone: " + std::to_string(zone) + ". Card error.");
    // Only a card that answered and refused says something about the reader: no answer, or a
    // card that has just gone (the removal is seen only at the service's next probe), is no
    // reason to blame it.
    const bool refusedByCard = answer.size() >= 2 && !CardGone();
    const std::string reader = FReader.connectedReader.get();
    if (refusedByCard && IsCurrentCard() && FShared.cardInserted.load() && zone >= 0 &&
        zone <= 15 && UpperCaseAscii(reader).find("SCR") == std::string::npos) {
        PostErrorLog("Failed to set user zone. The selected smartcard reader \"" + reader +
                         "\" is not compatible.\r\nUse a Varolan supplied smartcard reader.",
                     {.popup = true});
    }
    return false;
}

ZoneReadResult TVarolanCard::readZoneLoop(int address, int count, bool decrypt,
                                          const std::string& sessionID, Bytes& out) {
    const int pageSize = cardPageSize.load();
    const int chunk = pageSize > 0 ? std::min(pageSize, 128) : 128;
    std::shared_ptr<TWebClient> client = WebClient();
    Bytes result;
    while (count > 0) {
        const int n = std::min(chunk, count);
        const Bytes answer = Transmit(CardCommand::ReadUserZone(address, n));
        if (!AnswerOk(answer, static_cast<size_t>(n) + 2))
            return ZoneReadResult::zrCardError;
        Bytes data = answer.substr(0, n);
        if (decrypt) {
            const std::string reply =
                client ? client->requestDecryptString(address, pageSize, data, sessionID) : "";
            if (reply.empty())
                return ZoneReadResult::zrServerEmpty;
            try {
                data = HexToBytes(reply);
            } catch (const ConvertError&) {
                return ZoneReadResult::zrServerInvalid;
            }
            // A reply of another length would shift everything after it.
            if (data.size() != static_cast<size_t>(n))
                return ZoneReadResult::zrServerInvalid;
        }
        result += data;
        address += n;
        count -= n;
    }
    out = std::move(result);
    return ZoneReadResult::zrOk;
}

namespace {
std::string FailureSuffix(ZoneReadResult result) {
    switch (result) {
        case ZoneReadResult::zrCardError:
            return ". Card error.";
        case ZoneReadResult::zrServerEmpty:
            return ". Server error.";
        default:
            return ". Invalid decryption response from server.";
    }
}
}  // namespace

Bytes TVarolanCard::readUserZone(int zone, int bytes, const std::string& sessionID) {
    if (cardPageSize.load() < 0)
        getCardPageSize();
    auto lock = LockZones();
    const std::string prefix = "Failed to read card user zone: " + std::to_string(zone);
    if (!fullAuth(zone, TAccessMode::amRead, "", sessionID, false)) {
        FailWith(prefix + ". Failed card authentication.");
        return {};
    }
    const bool encrypted = authenticatedMode.load() != TAccessMode::amNull;
    if (!setUserZone(zone, sessionID)) {
        FailWith(prefix + ". Failed set user zone.");
        return {};
    }
    Bytes data;
    // An empty decryption reply fails the read like any other: skipping the chunk would shift
    // the rest of the data (a shifted directory would be mapped, pruned and written back).
    const ZoneReadResult result = readZoneLoop(0, bytes, encrypted, sessionID, data);
    if (result != ZoneReadResult::zrOk) {
        if (encrypted)
            ForgetCipherState();
        FailWith(prefix + FailureSuffix(result));
        return {};
    }
    return data;
}

Bytes TVarolanCard::readUserZone(int zone, int sector, const std::string& sessionID, bool mapOnly,
                                 ReadFailure* failure) {
    const std::string prefix =
        "Failed to read zone: " + std::to_string(zone) + ":" + std::to_string(sector);
    // Only a read the card itself refused makes the sector unreadable: everything before it
    // (the directory, the authentication and selection the server drives) fails as the
    // server's.
    ReadFailure ignored = ReadFailure::rfNone;
    ReadFailure& why = failure ? *failure : ignored;
    why = ReadFailure::rfServerError;
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = FFileSystem.cardFat.get();
    if (!fat) {
        FailWith(prefix + ". Missing FAT.");
        return {};
    }
    auto lock = LockZones();
    if (cardPageSize.load() < 0)
        getCardPageSize();
    if (!fullAuth(zone, TAccessMode::amRead, "", sessionID, false)) {
        FailWith(prefix + ". Failed card authentication.");
        return {};
    }
    const bool encrypted = authenticatedMode.load() != TAccessMode::amNull;
    if (!setUserZone(zone, sessionID)) {
        FailWith(prefix + ". Failed to set user zone.");
        return {};
    }
    Bytes data;
    const ZoneReadResult result =
        readZoneLoop(fat->bytesPerSector * sector, mapOnly ? 1 : fat->bytesPerSector, encrypted,
                     sessionID, data);
    if (result != ZoneReadResult::zrOk) {
        if (encrypted)
            ForgetCipherState();
        FailWith(prefix + FailureSuffix(result));
        why = result == ZoneReadResult::zrCardError ? ReadFailure::rfCardError
                                                    : ReadFailure::rfServerError;
        return {};
    }
    why = ReadFailure::rfNone;
    return data;
}

bool TVarolanCard::WriteSequence(int zone, int address, const Bytes& data,
                                 const std::string& sessionID, bool antiTearing,
                                 const std::function<std::string(int)>& prefix) {
    auto lock = LockZones();
    if (cardPageSize.load() < 0)
        getCardPageSize();
    if (!fullAuth(zone, TAccessMode::amWrite, "", sessionID, false))
        return FailWith(prefix(address) + ". Card authentication failed.");
    if (!setUserZone(zone, sessionID))
        return FailWith(prefix(address) + ". Set user zone failed.");

    std::shared_ptr<TWebClient> client = WebClient();
    const std::string reply = client ? client->requestEncryptString(address, cardPageSize.load(),
                                                                    data, antiTearing, sessionID)
                                     : "";
    if (reply.empty()) {
        ForgetCipherState();
        return FailWith(prefix(address) + ". Empty card encryption reponse from server.");
    }

    // Every record is checked before the first one is written: a malformed reply writes
    // nothing.
    const WriteRecords parsed = ParseWriteRecords(reply);
    if (parsed.status == WriteRecords::Invalid) {
        ForgetCipherState();
        return FailWith(prefix(address) + ". Invalid card encryption response from server.");
    }
    if (parsed.status == WriteRecords::BadChecksum) {
        ForgetCipherState();
        return FailWith(prefix(parsed.failedAddress) + ". Invalid card check sum.");
    }

    for (const WriteRecord& record : parsed.records) {
        const Bytes answer = Transmit(CardCommand::WriteUserZone(record.address, record.data));
        if (answer == kOk)
            continue;
        if (answer == kChecksumNeeded) {
            if (Transmit(CardCommand::SendChecksum(record.checksum)) == kOk)
                continue;
            ForgetCipherState();
            return FailWith(prefix(record.address) + ". Failed checksum.");
        }
        ForgetCipherState();
        return FailWith(prefix(record.address) + ". Failed checksum. Card error.");
    }
    return true;
}

bool TVarolanCard::writeUserZone(int zone, int sector, const Bytes& data,
                                 const std::string& sessionID, bool antiTearing) {
    const std::string prefix =
        "Failed to write user zone: " + std::to_string(zone) + ":" + std::to_string(sector);
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = FFileSystem.cardFat.get();
    if (!fat)
        return FailWith(prefix + ". Missing card file directory.");
    if (zone > fat->maxZones)
        return FailWith(prefix + ". Invalid zone sent to write user zone function.");
    if (sector >= fat->sectorsPerZone)
        return FailWith(prefix + ". Invalid sector sent to write user zone function.");
    if (data.empty())
        return FailWith(prefix + ". Missing file data sent to write user zone function.");
    if (sector < 0)
        return FailWith(prefix + ". Invalid sector sent to write user zone function.");
    if (zone < 0)
        return FailWith(prefix + ". Invalid zone sent to write user zone function.");
    return WriteSequence(zone, fat->bytesPerSector * sector, data, sessionID, antiTearing,
                         [&prefix](int) { return prefix; });
}

bool TVarolanCard::writeUserZone(int zone, const Bytes& data, const std::string& sessionID,
                                 bool antiTearing) {
    return writeUserZone(zone, 0, data, sessionID, antiTearing);
}

bool TVarolanCard::writeUserZoneBytes(int zone, int address, const Bytes& data,
                                      const std::string& sessionID, bool antiTearing) {
    auto prefix = [zone](int at) {
        return "Failed to write user zone bytes: " + std::to_string(zone) +
               " Addr: " + std::to_string(at);
    };
    readFAT(false, sessionID);
    std::shared_ptr<TFat> fat = FFileSystem.cardFat.get();
    if (!fat) {
        return FailWith("Failed to write user zone: " + std::to_string(zone) +
                        " Addr: " + std::to_string(address) + ". Missing card file directory.");
    }
    if (zone > fat->maxZones)
        return FailWith(prefix(address) + ". Invalid zone sent to write user zone byes function.");
    if (address >= cardPageSize.load()) {
        return FailWith(prefix(address) +
                        ". Invalid address sent to write user zone bytes function.");
    }
    if (data.empty()) {
        return FailWith(prefix(address) +
                        ". Missing file data sent to write user zone bytes function.");
    }
    if (address < 0) {
        return FailWith(prefix(address) +
                        ". Invalid address sent to write user zone bytes function.");
    }
    if (zone < 0)
        return FailWith(prefix(address) + ". Invalid zone sent to write user zone bytes function.");
    return WriteSequence(zone, address, data, sessionID, antiTearing, prefix);
}

std::unique_ptr<TCardDump> TVarolanCard::getCardDump(const std::string& sessionID) {
    // The configuration read is a card command like any other: between an encrypted write and
    // its checksum it would make the card drop that write.
    auto lock = LockZones();
    auto dump = std::make_unique<TCardDump>();
    dump->config = Transmit(CardCommand::ReadConfiguration(0, CardConfigAddress::kZoneLength));
    const int pageSize = cardPageSize.load();
    if (pageSize >= 0)
        dump->fat = readUserZone(0, pageSize, sessionID);
    return dump;
}

}  // namespace varolan
