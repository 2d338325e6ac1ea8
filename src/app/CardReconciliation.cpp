/*
 * Compares the held generation with the reader's state: a different generation yields both a
 * removal and an insertion, no handle only the removal.
 */
#include "app/CardReconciliation.h"

namespace varolan {

CardReconciliation ReconcileCard(std::optional<CardGeneration> held, const HeldCardState& reader) {
    CardReconciliation result;
    const bool sameCard = held && reader.handleHeld && reader.generation == *held;
    result.removeHeld = held && !sameCard;
    if (reader.handleHeld && !sameCard)
        result.insert = reader.generation;
    return result;
}

}  // namespace varolan
