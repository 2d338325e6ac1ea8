#pragma once
// The auto-renewal settings file (type 73): which computer may renew the card unattended, and
// when. 57 bytes, multi-byte numbers little-endian.
#include <string>

#include "cardfs/TCardFile.h"

namespace varolan {

class TAutoRenewal2File : public TCardFile {
  public:
    static constexpr size_t kSize = 57;

    // Decodes fileData; fields beyond the end of a short file read as 0 / false.
    explicit TAutoRenewal2File(const Bytes& fileData);
    // Encodes the fields in the 57-byte layout.
    Bytes toString() const override;

    Bytes secretKey;               // 16 raw bytes
    std::string encodedSecretKey;  // upper-case hexadecimal of secretKey
    // 40 lower-case hexadecimal characters; 20 raw zero bytes in an object decoded from no data.
    std::string hardwareKey;
    int sundayMinutes = 0, mondayMinutes = 0, tuesdayMinutes = 0, wednesdayMinutes = 0,
        thursdayMinutes = 0, fridayMinutes = 0, saturdayMinutes = 0;
    int year = 0, month = 0, day = 0, minutes = 0;
    bool autoRenewEnabled = false;
    bool renewImmediately = false;
    bool renewDaily = false;
    bool renewSchedule = false;

  private:
    // The raw zero key an object decoded from no data starts with (written as it is while the
    // key still holds it); empty for an object decoded from data, whose key is always text.
    std::string FRawHardwareKey;
};

}  // namespace varolan
