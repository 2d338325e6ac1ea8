/*
 * Turns pcsc-lite result codes into the agent's failure kinds and into text for users and the log.
 * ClassifyPcscResult is the one mapping; IsServiceFailure, IsServiceGone, ServiceFailureCause and
 * CardFailureText all go through it, so moving a code to another kind changes all of them
 * together. PcscResultName gives a code's library text with its hex value, and SplitReaderNames
 * takes apart the multi-string of reader names.
 */
#include "reader/PcscResult.h"

#include <cstdio>

namespace varolan {

PcscFailure ClassifyPcscResult(LONG rv) {
    // Any code not listed, SCARD_E_INVALID_HANDLE included, is Other; IsServiceGone checks that
    // handle code on its own.
    switch (rv) {
        case SCARD_S_SUCCESS:
            return PcscFailure::None;
        case SCARD_E_NO_READERS_AVAILABLE:
        case SCARD_E_READER_UNAVAILABLE:
        // pcsc-lite's answer for a reader that has been unplugged.
        case SCARD_E_UNKNOWN_READER:
            return PcscFailure::ReaderLost;
        case SCARD_E_NO_SERVICE:
        // What pcsc-lite answers when pcscd goes away under a call (its socket closes).
        case SCARD_F_COMM_ERROR:
            return PcscFailure::ServiceLost;
        // pcsc-lite's answer when the daemon speaks another protocol version than the library.
        case SCARD_E_SERVICE_STOPPED:
            return PcscFailure::ServiceMismatch;
        // pcsc-lite 1.9 and later ask polkit, which refuses inactive and remote sessions.
        case SCARD_W_SECURITY_VIOLATION:
            return PcscFailure::ServiceRefused;
        // A card reset under the call is grouped with a removed one.
        case SCARD_W_REMOVED_CARD:
        case SCARD_W_RESET_CARD:
        case SCARD_E_NO_SMARTCARD:
            return PcscFailure::CardRemoved;
        default:
            return PcscFailure::Other;
    }
}

bool IsServiceFailure(PcscFailure failure) {
    return failure == PcscFailure::ServiceLost || failure == PcscFailure::ServiceMismatch ||
           failure == PcscFailure::ServiceRefused;
}

std::string ServiceFailureCause(LONG rv) {
    if (rv == SCARD_S_SUCCESS)
        return {};
    switch (ClassifyPcscResult(rv)) {
        case PcscFailure::ServiceLost:
            // Two codes share ServiceLost; only this cause text tells "not running" apart from
            // "stopped".
            return rv == SCARD_E_NO_SERVICE
                       ? "Cause: the smart card service (pcscd) is not running."
                       : "Cause: the smart card service (pcscd) stopped.";
        case PcscFailure::ServiceMismatch:
            return "Cause: the smart card library and the smart card service (pcscd) are of "
                   "different versions.";
        case PcscFailure::ServiceRefused:
            return "Cause: the system's access policy refused the smart card service to this "
                   "session (for example a remote or inactive session).";
        default:
            break;
    }
    // Any other failure, for example SCARD_E_NO_SMARTCARD, gets its library name as the cause:
    // "Cause: " followed by the pcsc_stringify_error text and the hex code, ending with a period.
    return "Cause: " + PcscResultName(rv) + ".";
}

std::string ServiceFailureLogLine(LONG rv) {
    // The code's name stands first; for the three service kinds the cause then adds its own
    // sentence, for other codes it repeats the name.
    return "Smart card service: " + PcscResultName(rv) + " " + ServiceFailureCause(rv);
}

std::string CardFailureText(PcscFailure failure) {
    switch (failure) {
        case PcscFailure::CardRemoved:
            return "Card removed.";
        case PcscFailure::ReaderLost:
            return "Lost connection with card reader. Card reader removed?";
        case PcscFailure::ServiceLost:
        case PcscFailure::ServiceMismatch:
        case PcscFailure::ServiceRefused:
            return "Lost connection with smart card subsystem. Services disabled?";
        case PcscFailure::None:
        case PcscFailure::Other:
            break;
    }
    return {};
}

std::string PcscResultName(LONG rv) {
    char code[16];
    // The mask keeps the low 32 bits, so a LONG that is 64 bits wide still prints as eight hex
    // digits; the 16-byte buffer holds the 11 characters of "0x", eight digits and the NUL.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv) & 0xFFFFFFFFul);
    return std::string(pcsc_stringify_error(rv)) + " (" + code + ")";
}

bool IsServiceGone(LONG rv) {
    return IsServiceFailure(ClassifyPcscResult(rv)) || rv == SCARD_E_INVALID_HANDLE;
}

std::vector<std::string> SplitReaderNames(const std::string& multiString) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < multiString.size()) {
        // A last name without its NUL runs to the string's end and is still taken.
        size_t end = multiString.find('\0', pos);
        if (end == std::string::npos)
            end = multiString.size();
        // An empty name ends the list, so "A\0B\0\0" gives {"A", "B"} and nothing after the double
        // NUL is read; an empty string gives an empty list.
        if (end == pos)
            break;
        names.push_back(multiString.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

}  // namespace varolan
