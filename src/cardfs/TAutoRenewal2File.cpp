#include "cardfs/TAutoRenewal2File.h"

#include <cctype>

#include "common/AsciiCase.h"
#include "common/ByteConv.h"

namespace varolan {

namespace {

// The bytes [offset, offset + size) that lie inside data, never past its end.
Bytes Slice(const Bytes& data, size_t offset, size_t size) {
    if (offset >= data.size())
        return {};
    return data.substr(offset, size);
}

int Word(const Bytes& data, size_t offset) {
    Bytes b = Slice(data, offset, 2);
    return static_cast<int>(BytesToInt(b, true));  // a lone first byte reads as its value
}

int Byte(const Bytes& data, size_t offset) {
    return offset < data.size() ? static_cast<unsigned char>(data[offset]) : 0;
}

void PutWord(Bytes& out, int value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

Bytes FixedSize(Bytes bytes, size_t size) {
    bytes.resize(size, '\0');
    return bytes;
}

}  // namespace

TAutoRenewal2File::TAutoRenewal2File(const Bytes& fileData) : TCardFile(fileData) {
    if (fileData.empty()) {
        secretKey = Bytes(16, '\0');
        hardwareKey = std::string(20, '\0');
        FRawHardwareKey = hardwareKey;
        return;
    }
    secretKey = Slice(fileData, 0, 16);
    encodedSecretKey = BytesToHex(secretKey);
    hardwareKey = LowerCaseAscii(BytesToHex(Slice(fileData, 16, 20)));
    int flags = Byte(fileData, 36);
    autoRenewEnabled = flags & 0x01;
    renewImmediately = flags & 0x02;
    renewDaily = flags & 0x04;
    renewSchedule = flags & 0x08;
    sundayMinutes = Word(fileData, 37);
    mondayMinutes = Word(fileData, 39);
    tuesdayMinutes = Word(fileData, 41);
    wednesdayMinutes = Word(fileData, 43);
    thursdayMinutes = Word(fileData, 45);
    fridayMinutes = Word(fileData, 47);
    saturdayMinutes = Word(fileData, 49);
    year = Word(fileData, 51);
    month = Byte(fileData, 53);
    day = Byte(fileData, 54);
    minutes = Word(fileData, 55);
}

Bytes TAutoRenewal2File::toString() const {
    Bytes out = FixedSize(secretKey, 16);
    // An object decoded from no data holds its hardware key as 20 raw zero bytes, which are no
    // hexadecimal text: they are written as they are instead of failing the whole encoding.
    // Every other key is hexadecimal text, whatever its length.
    Bytes key;
    if (!FRawHardwareKey.empty() && hardwareKey == FRawHardwareKey) {
        key = hardwareKey;
    } else {
        try {
            key = HexToBytes(hardwareKey);
        } catch (const ConvertError&) {
            key.clear();
        }
    }
    out += FixedSize(key, 20);
    out.push_back(static_cast<char>((autoRenewEnabled ? 0x01 : 0) | (renewImmediately ? 0x02 : 0) |
                                    (renewDaily ? 0x04 : 0) | (renewSchedule ? 0x08 : 0)));
    for (int m : {sundayMinutes, mondayMinutes, tuesdayMinutes, wednesdayMinutes, thursdayMinutes,
                  fridayMinutes, saturdayMinutes, year}) {
        PutWord(out, m);
    }
    out.push_back(static_cast<char>(month & 0xFF));
    out.push_back(static_cast<char>(day & 0xFF));
    PutWord(out, minutes);
    return out;
}

}  // namespace varolan
