#include "reader/PcscResult.h"

#include <cstdio>

namespace varolan {

PcscFailure ClassifyPcscResult(LONG rv) {
    switch (rv) {
        case SCARD_S_SUCCESS:
            return PcscFailure::None;
        case SCARD_E_NO_READERS_AVAILABLE:
        case SCARD_E_READER_UNAVAILABLE:
        // pcsc-lite's answer for a reader that has been unplugged.
        case SCARD_E_UNKNOWN_READER:
            return PcscFailure::ReaderLost;
        case SCARD_E_NO_SERVICE:
        case SCARD_E_SERVICE_STOPPED:
        // What pcsc-lite answers when pcscd goes away under a call (its socket closes).
        case SCARD_F_COMM_ERROR:
            return PcscFailure::ServiceLost;
        case SCARD_W_REMOVED_CARD:
        case SCARD_W_RESET_CARD:
        case SCARD_E_NO_SMARTCARD:
            return PcscFailure::CardRemoved;
        default:
            return PcscFailure::Other;
    }
}

std::string CardFailureText(PcscFailure failure) {
    switch (failure) {
        case PcscFailure::CardRemoved:
            return "Card removed.";
        case PcscFailure::ReaderLost:
            return "Lost connection with card reader. Card reader removed?";
        case PcscFailure::ServiceLost:
            return "Lost connection with smart card subsystem. Services disabled?";
        case PcscFailure::None:
        case PcscFailure::Other:
            break;
    }
    return {};
}

std::string PcscResultName(LONG rv) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv) & 0xFFFFFFFFul);
    return std::string(pcsc_stringify_error(rv)) + " (" + code + ")";
}

}  // namespace varolan
