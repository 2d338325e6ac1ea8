#pragma once
// What each reader holds, from one look at the readers' PC/SC states (no connection is made, so
// a card in use is not disturbed): for the reader choice, which shows it beside each name.
#include <string>
#include <vector>

#include "common/Bytes.h"
#include "reader/PcscApi.h"

namespace varolan {

enum class ReaderContent {
    Unknown,  // the look failed, or the reader does not answer
    Empty,
    Card,         // a card that is not a VarolanCard
    Mute,         // a card that does not answer reset
    VarolanCard,  // its answer to reset begins 3B B2 11
};

struct ReaderCardState {
    ReaderContent content = ReaderContent::Unknown;
    // Another program holds the card for itself. Our own shared connection shows only as "in
    // use", which says nothing about other programs.
    bool heldExclusively = false;

    bool operator==(const ReaderCardState&) const = default;
};

// True for a VarolanCard's answer to reset.
bool AtrOfVarolanCard(const Bytes& atr);

// The state of a reader from the event state and ATR that SCardGetStatusChange reported.
ReaderCardState ReaderCardStateOf(DWORD eventState, const Bytes& atr);

// One look at the named readers through context, with a zero time-out: one state per name, in
// order (all Unknown when the look fails, for example because a reader went meanwhile).
std::vector<ReaderCardState> LookAtReaders(PcscApi& api, SCARDCONTEXT context,
                                           const std::vector<std::string>& names);

}  // namespace varolan
