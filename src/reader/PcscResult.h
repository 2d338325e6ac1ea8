#pragma once
// PC/SC result codes, classified once: what a failed call means for the agent, and the code's
// name for the status log.
#include <string>
#include <vector>

#include "reader/PcscApi.h"

namespace varolan {

enum class PcscFailure {
    None,         // SCARD_S_SUCCESS
    ReaderLost,   // the reader is gone (unplugged, or no reader at all)
    ServiceLost,  // pcscd is gone or not running: the context never works again, a fresh one
                  // is needed
    // The service answers but will not serve this process: the client library and the daemon
    // are of different versions (typical inside Flatpak or Snap)...
    ServiceMismatch,
    // ...or the system's access policy (polkit) refuses this session, for example a remote or
    // inactive one.
    ServiceRefused,
    CardRemoved,  // the card left the reader (or was reset) under the call
    Other
};

PcscFailure ClassifyPcscResult(LONG rv);

// The kinds above that leave the process without the smart card service.
bool IsServiceFailure(PcscFailure failure);
// A context whose service has gone (stopped or restarted) never works again, a fresh one is
// needed; pcsc-lite also answers an invalid handle on such a context.
bool IsServiceGone(LONG rv);

// The reader names of SCardListReaders' multi-string (names ended by NULs, an empty name last).
std::vector<std::string> SplitReaderNames(const std::string& multiString);

// Why the smart card service cannot be reached, as one line for the user ("Cause: the smart card
// service (pcscd) is not running."), for a failed call of any kind; empty for success.
std::string ServiceFailureCause(LONG rv);
// The status log's line of such a failure, with the code: "Smart card service: Service not
// available. (0x8010001D) Cause: ...".
std::string ServiceFailureLogLine(LONG rv);

// "Card was removed. (0x80100069)": pcsc-lite's text and the code.
std::string PcscResultName(LONG rv);

// What the user is told of a card failure of this kind, the same words wherever it happens
// ("Card removed."); empty for None and Other (the caller's own words).
std::string CardFailureText(PcscFailure failure);

}  // namespace varolan
