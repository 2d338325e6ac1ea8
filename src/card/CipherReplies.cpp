/*
 * Turns the server's text replies for authentication and encrypted writes into byte fields,
 * splitting on fixed record and field separators and converting each field with HexToBytes.
 * ParseAuthStage yields a q and c pair that must fit one card command, and ParseWriteRecords
 * checks every record before returning any, so a malformed reply yields no records to write.
 */
#include "card/CipherReplies.h"

namespace varolan {

AuthStage ParseAuthStage(const std::string& record) {
    AuthStage stage;
    const std::vector<std::string> fields = SplitFields(kFieldSeparator, record);
    // With fewer than two fields, the stage keeps its default status.
    if (fields.size() < 2)
        return stage;
    try {
        stage.q = HexToBytes(fields[0]);
        stage.c = HexToBytes(fields[1]);
    } catch (const ConvertError&) {
        stage.status = AuthStage::InvalidData;
        return stage;
    }
    // Both go into one command whose length is a single byte.
    stage.status = stage.q.size() + stage.c.size() <= 255 ? AuthStage::Ok : AuthStage::InvalidData;
    return stage;
}

WriteRecords ParseWriteRecords(const std::string& reply) {
    WriteRecords result;
    for (const std::string& text : SplitFields(kRecordSeparator, reply)) {
        const std::vector<std::string> fields = SplitFields(kFieldSeparator, text);
        WriteRecord record;
        try {
            if (fields.size() < 3)
                throw ConvertError("record without three fields");
            const Bytes addressBytes = HexToBytes(fields[0]);
            // An address must be one or two bytes, and the data 1 to 255 bytes, to fit one write
            // command.
            if (addressBytes.empty() || addressBytes.size() > 2)
                throw ConvertError("bad write address");
            record.address = static_cast<int>(BytesToInt(addressBytes));
            record.data = HexToBytes(fields[1]);
            if (record.data.empty() || record.data.size() > 255)
                throw ConvertError("bad write data");
            record.checksum = HexToBytes(fields[2]);
        } catch (const ConvertError&) {
            result.status = WriteRecords::Invalid;
            result.records.clear();
            return result;
        }
        // A checksum of the wrong length is reported apart from malformed hex, with that record's
        // address, so the error names where it failed.
        if (record.checksum.size() != 2) {
            result.status = WriteRecords::BadChecksum;
            result.failedAddress = record.address;
            result.records.clear();
            return result;
        }
        result.records.push_back(std::move(record));
    }
    result.status = WriteRecords::Ok;
    return result;
}

}  // namespace varolan
