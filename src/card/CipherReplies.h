#pragma once
// How the service's cipher replies are read: the two stages of a zone authentication and the
// records of an encryption. Nothing here talks to the card: every record is checked before the
// first command goes out, so a malformed reply sends nothing.
#include <string>
#include <vector>

#include "common/ByteConv.h"

namespace varolan {

// One stage of an authentication reply: Q and C in hexadecimal, at most 255 bytes together.
struct AuthStage {
    enum Status { Ok, InvalidField, InvalidData } status = InvalidField;
    Bytes q;
    Bytes c;
};
AuthStage ParseAuthStage(const std::string& record);

// One record of an encryption reply: address, bytes to write, checksum.
struct WriteRecord {
    int address = 0;
    Bytes data;
    Bytes checksum;
};

struct WriteRecords {
    enum Status { Ok, Invalid, BadChecksum } status = Invalid;
    std::vector<WriteRecord> records;  // all of them when Ok
    int failedAddress = 0;             // the record with a bad checksum
};
// The records of an encryption reply: each an address of one or two bytes, 1 to 255 bytes of
// data and a two-byte checksum.
WriteRecords ParseWriteRecords(const std::string& reply);

}  // namespace varolan
