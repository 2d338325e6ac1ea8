#pragma once
// Where the reader's card events go: the card insertion flow. GUI thread.
#include "reader/TPCSCConnector.h"

namespace varolan {

class CardEventSink {
  public:
    virtual ~CardEventSink() = default;
    // On every card-events tick: what the reader connector holds now. The sink compares it with
    // the card it holds itself and starts a removal or an insertion where the two differ.
    virtual void ReconcileWithReader(const HeldCardState& reader) = 0;
};

}  // namespace varolan
