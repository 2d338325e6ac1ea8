#pragma once
// PC/SC result codes, classified once: what a failed call means for the agent, and the code's
// name for the status log.
#include <string>

#include "reader/PcscApi.h"

namespace varolan {

enum class PcscFailure {
    None,         // SCARD_S_SUCCESS
    ReaderLost,   // the reader is gone (unplugged, or no reader at all)
    ServiceLost,  // pcscd is gone: the context never works again, a fresh one is needed
    CardRemoved,  // the card left the reader (or was reset) under the call
    Other
};

PcscFailure ClassifyPcscResult(LONG rv);

// "Card was removed. (0x80100069)": pcsc-lite's text and the code.
std::string PcscResultName(LONG rv);

// What the user is told of a card failure of this kind, the same words wherever it happens
// ("Card removed."); empty for None and Other (the caller's own words).
std::string CardFailureText(PcscFailure failure);

}  // namespace varolan
