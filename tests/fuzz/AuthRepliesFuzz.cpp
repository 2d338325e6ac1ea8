// libFuzzer target: the replies of zone authentication and encryption as the card driver reads
// them, and the external authentication replies. Nothing may crash or throw. A stage that is
// read goes into one card command, so Q and C fit a one-byte length; encryption records that are
// read are whole (address of one or two bytes, 1 to 255 data bytes, a two-byte checksum) and
// read back the same when written out again; a key index is the whole reply; every external
// server comes from a record of at least four fields.
//
// Build and run: scripts/fuzz auth [seconds]
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "card/CipherReplies.h"
#include "common/ByteConv.h"
#include "runtime/RuntimeState.h"
#include "server/ReplyRules.h"
#include "server/TAuthInfo.h"

using namespace varolan;

namespace {

std::string Hex(const Bytes& bytes) {
    return BytesToHex(bytes);
}

std::string WriteOut(const std::vector<WriteRecord>& records) {
    std::string reply;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            reply += kRecordSeparator;
        const WriteRecord& r = records[i];
        const Bytes address = r.address > 0xFF ? Bytes{static_cast<char>(r.address >> 8),
                                                       static_cast<char>(r.address & 0xFF)}
                                               : Bytes{static_cast<char>(r.address)};
        reply += Hex(address) + kFieldSeparator + Hex(r.data) + kFieldSeparator + Hex(r.checksum);
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    const AuthStage stage = ParseAuthStage(reply);
    if (stage.status == AuthStage::Ok) {
        FUZZ_REQUIRE(stage.q.size() + stage.c.size() <= 255);
        const AuthStage again = ParseAuthStage(Hex(stage.q) + kFieldSeparator + Hex(stage.c));
        FUZZ_REQUIRE(again.status == AuthStage::Ok && again.q == stage.q && again.c == stage.c);
    }

    const WriteRecords parsed = ParseWriteRecords(reply);
    if (parsed.status == WriteRecords::Ok) {
        for (const WriteRecord& record : parsed.records) {
            FUZZ_REQUIRE(record.address >= 0 && record.address <= 0xFFFF);
            FUZZ_REQUIRE(!record.data.empty() && record.data.size() <= 255);
            FUZZ_REQUIRE(record.checksum.size() == 2);
        }
        const WriteRecords again = ParseWriteRecords(WriteOut(parsed.records));
        FUZZ_REQUIRE(again.status == WriteRecords::Ok);
        FUZZ_REQUIRE(again.records.size() == parsed.records.size());
        for (size_t i = 0; i < parsed.records.size(); ++i) {
            FUZZ_REQUIRE(again.records[i].address == parsed.records[i].address);
            FUZZ_REQUIRE(again.records[i].data == parsed.records[i].data);
            FUZZ_REQUIRE(again.records[i].checksum == parsed.records[i].checksum);
        }
    } else {
        FUZZ_REQUIRE(parsed.records.empty());  // nothing of a bad reply is ever written
    }

    const int index = ParseKeyIndex(reply);
    if (index != -1) {
        FUZZ_REQUIRE(!reply.empty());
        for (size_t i = 0; i < reply.size(); ++i)
            FUZZ_REQUIRE((reply[i] >= '0' && reply[i] <= '9') || (i == 0 && reply[i] == '-'));
    }

    if (auto info = ParseAuthInfo(reply)) {
        FUZZ_REQUIRE(!info->servers.empty());
        const auto records = SplitFields(kRecordSeparator, reply);
        FUZZ_REQUIRE(info->servers.size() <= records.size());
        for (const auto& server : info->servers)
            FUZZ_REQUIRE(server != nullptr && reply.find(server->url) != std::string::npos);
    }

    if (auto sessionID = ParseAuthSessionReply(reply)) {
        const auto fields = SplitFields(kFieldSeparator, reply);
        FUZZ_REQUIRE(fields.size() >= 2);
        FUZZ_REQUIRE(sessionID->empty() || (fields[0] == "OK" && *sessionID == fields[1]));
    }
    Runtime().messageQueue.Clear();
    return 0;
}
