#pragma once
// The insertion flow as the agent runs it: the controller with its timers on the manual clock,
// card events handed over as the reader selection does, the flow making card objects on a real
// reader connector over the fake PC/SC, a simulated card, and the service simulator on
// 127.0.0.1 over HTTPS.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/CardInsertionFlow.h"
#include "app/MainController.h"
#include "card/InsertedCard.h"
#include "common/Bytes.h"
#include "reader/TPCSCConnector.h"
#include "server/TWebClient.h"
#include "sim/card/CardFactory.h"
#include "sim/card/CardModel.h"
#include "sim/service/ServiceSim.h"
#include "support/AppStateScope.h"
#include "support/FakeCard.h"
#include "support/FakeControllerSubsystems.h"
#include "support/FakeGuiDispatcher.h"
#include "support/FakePcscApi.h"
#include "support/FakePlatform.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/ScriptedFailedConnectionPrompt.h"
#include "support/TempDir.h"

namespace varolan::test {

// A simulated card; its answer to reset can be replaced, and a hook sees every command before
// the card answers it.
class FlowCard : public FakeCard {
  public:
    explicit FlowCard(const sim::CardConfig& config, Bytes atr = sim::CardModel::atr())
        : FModel(sim::CardModel::create(config)), FAtr(std::move(atr)) {}
    Bytes atr() const override { return FAtr; }
    Bytes transmit(const Bytes& apdu) override {
        if (beforeCommand)
            beforeCommand(apdu);
        ++commands;
        return FModel->transmit(apdu);
    }
    void powerOff() override { FModel->powerOff(); }
    void reset() override { FModel->reset(); }
    sim::CardModel& model() { return *FModel; }

    std::function<void(const Bytes& apdu)> beforeCommand;
    int commands = 0;

  private:
    std::unique_ptr<sim::CardModel> FModel;
    Bytes FAtr;
};

class FlowTest : public ::testing::Test {
  protected:
    static constexpr const char* kReader = "Varolan SCR3310 USB Reader";
    static constexpr const char* kSerial = "A123456789";

    void SetUp() override;
    void TearDown() override;

    // A card of the given serial and attempt counter byte (FF: 8 attempts left).
    std::shared_ptr<FlowCard> MakeCard(const std::string& serial = kSerial, uint8_t counter = 0xFF,
                                       Bytes atr = sim::CardModel::atr());
    // The card goes into the reader; the watcher's event follows.
    void Insert(const std::shared_ptr<FakeCard>& card);
    // The card leaves the reader; the watcher's event follows.
    void Pull();
    // Lets the GUI thread's timers run (card events, the flow, the queue drain).
    void Run(int ms = 500) { clock.Advance(ms); }

    // The inserted card and its parts (null or empty when none).
    std::shared_ptr<InsertedCard> Inserted() const;
    std::shared_ptr<TVarolanCard> CurrentCard() const;
    std::shared_ptr<TCardSession> Session() const;
    std::shared_ptr<TCardInfo> Info() const;
    std::shared_ptr<TAuthInfo> Auth() const;
    Bytes CardSN() const;

    // The status log holds a line ending in text (status or error line).
    bool Logged(const std::string& text) const;
    // Index of the first log line ending in text at or after from; -1 when none.
    int LogIndex(const std::string& text, int from = 0) const;
    std::vector<std::string> DialogTexts() const;
    // What the browser was asked to open, a launch address replaced by the web application's
    // address it leads to.
    std::vector<std::string> Launched() const;
    // Exactly the addresses the browser was given on its command line.
    std::vector<std::string> BrowserCommandLines() const;
    bool localServerListening = true;
    std::map<std::string, std::string> launchTargets;  // launch address -> target
    std::string LaunchURL(const std::string& sid) const;

    ManualClock clock;
    TempDir home;
    FakeUi ui;
    FakePlatform platform;
    FakeGuiDispatcher gui;
    ScriptedFailedConnectionPrompt prompt{&gui};
    FakePcscApi api;
    std::unique_ptr<sim::ServiceSim> sim;
    std::unique_ptr<AppStateScope> scope;
    std::shared_ptr<TWebClient> client;
    std::shared_ptr<TPCSCConnector> connector;
    FakeControllerSubsystems subsystems;
    std::unique_ptr<MainController> controller;
    // The reader search's card-events timer: the watcher's event handed to the flow.
    std::unique_ptr<Timer> tmrCardEvents;
    std::unique_ptr<CardInsertionFlow> flow;

  private:
    // The flow's surroundings: this fixture's connector and controller, and launch addresses
    // of a local server that is listening unless localServerListening is cleared.
    class Environment : public CardInsertionFlowEnvironment {
      public:
        explicit Environment(FlowTest& test) : FTest(test) {}
        std::shared_ptr<TPCSCConnector> Connector() override { return FTest.connector; }
        void LoadSettings() override { FTest.controller->LoadSettings(); }
        std::string LaunchAddress(const std::string& target) override;

      private:
        FlowTest& FTest;
    };
    Environment environment{*this};
};

}  // namespace varolan::test
