#pragma once
// A simulated card in a fake reader, the real reader connector, the service simulator on
// 127.0.0.1 and a fresh process state: the card object under test talks to all of them as it
// would in the agent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <vector>
#include "support/QueuedRecords.h"

#include "app/AppState.h"
#include "card/TVarolanCard.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "server/TWebClient.h"
#include "sim/card/CardModel.h"
#include "sim/service/CardSideState.h"
#include "sim/service/ServiceSim.h"
#include "support/FakeCard.h"
#include "support/FakePcscApi.h"

namespace varolan::test {

// A request parameter of the simulator's log, "<none>" when it was not sent.
inline std::string Field(const sim::RequestRecord& r, const char* name) {
    return r.param(name).value_or("<none>");
}

// The card model behind the fake reader.
class ModelCard : public FakeCard {
  public:
    explicit ModelCard(std::unique_ptr<sim::CardModel> model) : FModel(std::move(model)) {}
    Bytes atr() const override { return sim::CardModel::atr(); }
    Bytes transmit(const Bytes& apdu) override {
        if (onCommand)
            onCommand(apdu);
        return FModel->transmit(apdu);
    }
    void powerOff() override { FModel->powerOff(); }
    void reset() override { FModel->reset(); }
    sim::CardModel& model() { return *FModel; }

    // Called with every command before the card sees it, on the sending thread (set it while
    // no command is in flight).
    std::function<void(const Bytes&)> onCommand;

  private:
    std::unique_ptr<sim::CardModel> FModel;
};

std::vector<std::string> Errors(const std::vector<std::string>& messages);
Bytes Hex(const std::string& text);

class CardTest : public ::testing::Test {
  protected:
    static constexpr const char* kReader = "Varolan SCR3310 USB Reader";
    static constexpr const char* kSerial = "A123456789";

    void SetUp() override;
    void TearDown() override;

    // A new card of that size in the reader (the caches reset as for an insertion).
    void InsertCard(sim::CardSize size = sim::CardSize::k16K, uint8_t counter = 0xFF);
    // A card that answers from a script instead.
    std::shared_ptr<ScriptedCard> InsertScriptedCard();
    sim::CardModel& model() { return modelCard->model(); }

    // Card commands and server requests from now on.
    void Mark();
    std::vector<Bytes> Apdus() const;
    std::vector<sim::RequestRecord> Requests() const;
    std::vector<std::string> Paths() const;
    int CountApdus(uint8_t ins) const;

    std::unique_ptr<AppState> state;
    std::unique_ptr<sim::ServiceSim> sim;
    std::shared_ptr<TWebClient> client;
    FakePcscApi api;
    std::shared_ptr<TPCSCConnector> connector;
    std::shared_ptr<ModelCard> modelCard;
    std::shared_ptr<TVarolanCard> card;
    std::string sid;
    size_t apduMark = 0;
};

}  // namespace varolan::test
