#pragma once
// Raw card commands the server sends in a transaction, and the answer as it goes back.
#include "common/Bytes.h"

namespace varolan {

// The most data one length byte can announce.
inline constexpr size_t kMaxRawCommandData = 255;

// The command to send: APDUCommand decoded; with no data, a command beginning 00 B8 or 00 B4 is
// cut to its four header bytes (no length byte); with data, the command, one length byte and
// the data. Empty when the data is longer than kMaxRawCommandData (its length byte would wrap).
// Throws ConvertError for text that is not hexadecimal.
Bytes BuildRawCommand(const Bytes& apduCommandHex, const Bytes& apduDataHex);

// The answer as the server wants it: the status word (last two bytes) first, then the rest; an
// answer shorter than two bytes unchanged.
Bytes StatusWordFirst(const Bytes& answer);

}  // namespace varolan
