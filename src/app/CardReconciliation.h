#pragma once
// Card events are reconciled, not trusted one by one: the card the agent holds (the generation
// its card object was made for, if any) is compared with what the reader connector holds, so no
// sequence of pulls and pushes, however quick, is lost between two looks.
#include <optional>

#include "reader/CardGeneration.h"
#include "reader/TPCSCConnector.h"

namespace varolan {

struct CardReconciliation {
    // The card the agent holds has gone (its handle is no longer the one held).
    bool removeHeld = false;
    // A card is in whose generation the agent does not hold: an insertion for it.
    std::optional<CardGeneration> insert;
};

CardReconciliation ReconcileCard(std::optional<CardGeneration> held, const HeldCardState& reader);

}  // namespace varolan
