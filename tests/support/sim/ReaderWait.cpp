/*
 * Watches pcscd's reader state on a private PC/SC context until a wanted state bit appears, and
 * pairs the card process's pull command with waiting for an empty reader.
 */
#include "support/sim/ReaderWait.h"

#include <PCSC/winscard.h>

#include "support/sim/CardSimProcess.h"

namespace varolan::sim::test {

bool WaitForReader(const char* reader, DWORD stateBit, std::chrono::milliseconds timeout) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool reached = false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!reached && std::chrono::steady_clock::now() < end) {
        // Each call blocks at most 200 ms, so the deadline is checked between calls; a time-out
        // reply just loops.
        const LONG rv = SCardGetStatusChange(context, 200, &state, 1);
        if (rv == SCARD_S_SUCCESS) {
            reached = (state.dwEventState & stateBit) != 0;
            // Feeding back the event state without CHANGED makes the next call wait for a further
            // change instead of returning at once.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else if (rv != SCARD_E_TIMEOUT) {
            break;
        }
    }
    SCardReleaseContext(context);
    return reached;
}

bool PullAndWait(const CardSimProcess& card, const char* reader) {
    return card.control("pull") == "OK" && WaitForReader(reader, SCARD_STATE_EMPTY);
}

}  // namespace varolan::sim::test
