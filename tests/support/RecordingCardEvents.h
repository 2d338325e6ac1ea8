#pragma once
// A card-event sink that records what the reader search hands it (8 inserted, 0 removed) and
// optionally passes it on.
#include <functional>
#include <vector>

#include "app/CardEventSink.h"

namespace varolan::test {

class RecordingCardEvents : public CardEventSink {
  public:
    void CardStatusCallBack(int iStatus) override {
        events.push_back(iStatus);
        if (onEvent)
            onEvent(iStatus);
    }

    std::vector<int> events;
    std::function<void(int)> onEvent;
};

}  // namespace varolan::test
