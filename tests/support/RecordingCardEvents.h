#pragma once
// A card-event sink that reconciles as the insertion flow does and records the outcome of each
// tick: 8 for an insertion, 0 for a removal; optionally passes each on.
#include <functional>
#include <optional>
#include <vector>

#include "app/CardEventSink.h"
#include "app/CardReconciliation.h"

namespace varolan::test {

class RecordingCardEvents : public CardEventSink {
  public:
    void ReconcileWithReader(const HeldCardState& reader) override {
        ticks.push_back(reader);
        const CardReconciliation change = ReconcileCard(held, reader);
        if (change.removeHeld) {
            held.reset();
            Record(0);
        }
        if (change.insert) {
            held = change.insert;
            Record(8);
        }
    }

    std::vector<int> events;
    std::vector<HeldCardState> ticks;
    // The generation of the card this sink holds.
    std::optional<CardGeneration> held;
    std::function<void(int)> onEvent;

  private:
    void Record(int event) {
        events.push_back(event);
        if (onEvent)
            onEvent(event);
    }
};

}  // namespace varolan::test
