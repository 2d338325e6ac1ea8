#include "reader/ReaderCardState.h"

#include <algorithm>

namespace varolan {

bool AtrOfVarolanCard(const Bytes& atr) {
    return atr.size() >= 3 && atr.compare(0, 3, "\x3B\xB2\x11", 3) == 0;
}

ReaderCardState ReaderCardStateOf(DWORD eventState, const Bytes& atr) {
    ReaderCardState state;
    // pcsc-lite sets EXCLUSIVE (and then clears INUSE) only while a handle holds the reader
    // exclusively; a shared handle, ours included, sets INUSE.
    state.heldExclusively = (eventState & SCARD_STATE_EXCLUSIVE) != 0;
    if (eventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE | SCARD_STATE_IGNORE))
        state.content = ReaderContent::Unknown;
    else if (eventState & SCARD_STATE_MUTE)
        state.content = ReaderContent::Mute;
    else if (eventState & SCARD_STATE_PRESENT)
        state.content = AtrOfVarolanCard(atr) ? ReaderContent::VarolanCard : ReaderContent::Card;
    else if (eventState & SCARD_STATE_EMPTY)
        state.content = ReaderContent::Empty;
    return state;
}

std::vector<ReaderCardState> LookAtReaders(PcscApi& api, SCARDCONTEXT context,
                                           const std::vector<std::string>& names) {
    std::vector<ReaderCardState> result(names.size());
    if (names.empty())
        return result;
    std::vector<SCARD_READERSTATE> states(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        states[i] = {};
        states[i].szReader = names[i].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // From UNAWARE every reader counts as changed, so the call answers at once; a time-out
    // still carries the states and is no failure.
    const LONG rv =
        api.GetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size()));
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT)
        return result;
    for (size_t i = 0; i < names.size(); ++i) {
        const Bytes atr(reinterpret_cast<const char*>(states[i].rgbAtr),
                        std::min<DWORD>(states[i].cbAtr, sizeof states[i].rgbAtr));
        result[i] = ReaderCardStateOf(states[i].dwEventState, atr);
    }
    return result;
}

}  // namespace varolan
