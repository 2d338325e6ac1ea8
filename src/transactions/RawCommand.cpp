/*
 * Builds the bytes of a raw card command from its hexadecimal text, and reorders the card's answer
 * into the form the server reads.
 */
#include "transactions/RawCommand.h"

#include "common/ByteConv.h"

namespace varolan {

Bytes BuildRawCommand(const Bytes& apduCommandHex, const Bytes& apduDataHex) {
    Bytes command = HexToBytes(apduCommandHex);
    if (apduDataHex.empty()) {
        const bool headerOnly = command.size() >= 4 && command[0] == '\x00' &&
                                (command[1] == '\xB8' || command[1] == '\xB4');
        return headerOnly ? command.substr(0, 4) : command;
    }
    const Bytes data = HexToBytes(apduDataHex);
    if (data.size() > kMaxRawCommandData)
        return {};
    // Example: command 00 D6 00 00 with three data bytes becomes 00 D6 00 00 03 followed by the
    // data.
    return command + static_cast<char>(data.size() & 0xFF) + data;
}

Bytes StatusWordFirst(const Bytes& answer) {
    if (answer.size() < 2)
        return answer;
    // Example: the answer D1 D2 90 00 goes back as 90 00 D1 D2.
    return answer.substr(answer.size() - 2) + answer.substr(0, answer.size() - 2);
}

}  // namespace varolan
