#pragma once
// The reader logic on the fake PC/SC with the manual clock, a scripted Ui and reader dialog,
// and a fresh process state; the queued records are read back as text.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/MainController.h"
#include "app/ReaderSelection.h"
#include "support/FakeControllerSubsystems.h"
#include "support/FakePcscApi.h"
#include "support/FakePlatform.h"
#include "support/FakeReaderPicker.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/QueuedRecords.h"
#include "support/RecordingCardEvents.h"

namespace varolan::test {

class ReaderSelectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state = std::make_unique<AppState>();
        InstallAppState(state.get());
        // The controller owns the reader timers and runs the session changes and the queue
        // drain, wired to the reader logic as the program wires them. Its drain timer stays
        // off: the tests read the queue themselves (DeliverTimerInfos drains on purpose).
        subsystems.calls.pcscDelayTimer = [this] { selection->tmrPCSCDelayTimer(); };
        subsystems.calls.createReaderConnector = [this] { selection->CreateConnector(); };
        subsystems.calls.freeReaderConnector = [this] { selection->FreeConnector(); };
        controller = std::make_unique<MainController>(ui, clock, platform, subsystems);
        App().messageQueue.SetOnFirstRecord(nullptr);  // posts do not arm the drain here
        tmrPCSCDelay = &controller->tmrPCSCDelay();
        selection = std::make_unique<ReaderSelection>(
            App(), ui, picker, clock, *tmrPCSCDelay, cardEvents, [this] { ++saves; },
            [this] {
                ++connectorsMade;
                return std::make_shared<TPCSCConnector>(api);
            });
        selection->SetConnectRetryPause(1);
    }
    void TearDown() override {
        selection.reset();
        controller.reset();
        InstallAppState(nullptr);
    }
    // Start-up: create the connector and arm the reader search.
    void StartUp() {
        selection->CreateConnector();
        tmrPCSCDelay->setEnabled(true);
    }
    // Takes every queued record, as text: "S|text|d|l", "E|text|p|r|d|l", "short|text",
    // "renew|text", "timer|1", "timer|soon".
    std::vector<std::string> TakeQueue() { return TakeQueueLines(); }
    // Hands the reader-timer records taken by TakeQueue back to the controller's queue drain,
    // which applies them to the reader timer.
    void DeliverTimerInfos(const std::vector<std::string>& lines) {
        for (const auto& line : lines)
            if (line.rfind("timer|", 0) == 0)
                PostRecord(line == "timer|soon"
                               ? TPCSCTimerInfo{true, ReaderSelection::kSearchSoonMs}
                               : TPCSCTimerInfo{line == "timer|1"});
        controller->tmrMessageHandlerTimer();
    }
    // Waits (for the watcher thread, not for a timer) until pred holds.
    template <class Pred>
    static bool WaitUntil(Pred pred) {
        return WaitFor(pred, std::chrono::seconds(5), std::chrono::milliseconds(1));
    }
    // The watcher has left the reader's state for the next card-events tick: a card connected
    // (8) or no card held (0), and the tick armed.
    bool Pending(int event) {
        std::shared_ptr<TPCSCConnector> connector = selection->pcscConnector();
        return connector && connector->HeldCard().handleHeld == (event == 8) &&
               selection->tmrCardEvents().enabled();
    }
    bool WaitForPending(int event) {
        return WaitUntil([&] { return Pending(event); });
    }
    // After a clock advance that opened the reader, the card-event tick of the same advance may
    // already have reconciled: either is fine.
    bool WaitForPendingOrCalled(int event) {
        return WaitUntil(
            [&] { return Pending(event) || (!callbacks.empty() && callbacks.back() == event); });
    }
    static std::string Flag(bool b) { return b ? "1" : "0"; }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A reader search of its own over pcsc, which gets these readers (the fixture's Ui, picker,
    // clock and reader timer; saves not counted), its connector made.
    std::unique_ptr<ReaderSelection> SelectionOver(FakePcscApi& pcsc,
                                                   const std::vector<std::string>& readers) {
        for (const auto& r : readers)
            pcsc.AddReader(r);
        auto sel = std::make_unique<ReaderSelection>(
            App(), ui, picker, clock, *tmrPCSCDelay, cardEvents, [] {},
            [&pcsc] { return std::make_shared<TPCSCConnector>(pcsc); });
        sel->CreateConnector();
        return sel;
    }
    std::shared_ptr<ScriptedCard> NewCard() { return std::make_shared<ScriptedCard>(kCardAtr); }

    std::unique_ptr<AppState> state;
    FakePcscApi api;
    ManualClock clock;
    FakeUi ui;
    FakeReaderPicker picker;
    FakePlatform platform;
    FakeControllerSubsystems subsystems;
    std::unique_ptr<MainController> controller;
    Timer* tmrPCSCDelay = nullptr;
    std::unique_ptr<ReaderSelection> selection;
    int saves = 0;
    int connectorsMade = 0;
    // What the reader search handed on, in order.
    RecordingCardEvents cardEvents;
    std::vector<int>& callbacks = cardEvents.events;
};

}  // namespace varolan::test
