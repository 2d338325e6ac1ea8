/*
 * Sets up and tears down the card test fixture: a fresh process state, the service simulator with
 * one session for the test serial, a web client marked connected, and a connector on the fake
 * reader. InsertCard and InsertScriptedCard put a card into the fake reader, connect, publish a
 * card object and call Mark. After that, Apdus, Requests, Paths and CountApdus report only what
 * happened since. Errors and Hex are small parsing helpers for assertions.
 */
#include "support/card/CardFixture.h"
#include "support/TestInsertedCard.h"

#include <PCSC/winscard.h>

#include "common/ByteConv.h"
#include "runtime/MessageQueue.h"
#include "sim/card/CardFactory.h"

namespace varolan::test {

std::vector<std::string> Errors(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        // rfind at position 0 only tests the prefix: "E:no card" gives "no card", while "S:"
        // status lines are dropped.
        if (m.rfind("E:", 0) == 0)
            out.push_back(m.substr(2));
    }
    return out;
}

Bytes Hex(const std::string& text) {
    // Spaces are dropped before conversion, so "00 A4 04" and "00A404" give the same bytes.
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits.push_back(c);
    }
    return HexToBytes(digits);
}

void CardTest::SetUp() {
    DeploymentValues deployment = DefaultDeployment();
    // The deployment, with the simulator's default read password, is installed before the AppState
    // is created and installed.
    deployment.readPasswordPrimary = sim::kDefaultReadPassword;
    SetDeploymentForTest(deployment);
    state = std::make_unique<AppState>();
    InstallAppState(state.get());
    sim = std::make_unique<sim::ServiceSim>();
    ASSERT_TRUE(sim->Start());
    client = std::make_shared<TWebClient>(App());
    // Marked connected directly; no connection is made here, and requests go to the simulator's
    // HTTP URL set below.
    client->connected.store(true);
    App().webClient.set(client);
    App().activeServerURL.set(sim->HttpURL());
    App().connectedReader.set(kReader);
    sim::SessionRecord session;
    session.cardSN = kSerial;
    std::string error;
    // A session for kSerial, so the fixture has a sid the simulator knows; an empty sid fails the
    // setup with its error.
    sid = sim->State().StartSession(session, error);
    ASSERT_FALSE(sid.empty()) << error;
    api.AddReader(kReader);
    connector = std::make_shared<TPCSCConnector>(api);
    ASSERT_TRUE(connector->Init());
    // Index 0 is kReader, the only reader added to the fake API.
    connector->SetUseReaderNum(0);
}

void CardTest::TearDown() {
    // Teardown runs in reverse of setup: the published card and card object go before the
    // connector and client, and the process state is uninstalled only after the simulator stops.
    App().TakeInsertedCard();
    card.reset();
    connector.reset();
    App().webClient.set(nullptr);
    client.reset();
    if (sim)
        sim->Stop();
    InstallAppState(nullptr);
    state.reset();
}

void CardTest::InsertCard(sim::CardSize size, uint8_t counter) {
    sim::CardConfig config;
    config.size = size;
    config.serial = kSerial;
    config.accessCounter = counter;
    modelCard = std::make_shared<ModelCard>(sim::CardModel::create(config));
    api.Insert(kReader, modelCard);
    ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    // The simulator's card side is told the page size that matches the inserted card's size.
    sim->State().CardSide().SetPageSize(kSerial, sim::pageSizeOf(size));
    card = InsertTestCard(connector, {.cardSN = kSerial});
    // Mark after insertion so the insertion's commands, requests and messages don't count in the
    // case.
    Mark();
}

std::shared_ptr<ScriptedCard> CardTest::InsertScriptedCard() {
    auto scripted = std::make_shared<ScriptedCard>(sim::CardModel::atr());
    api.Insert(kReader, scripted);
    EXPECT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    card = InsertTestCard(connector, {.cardSN = kSerial});
    Mark();
    return scripted;
}

void CardTest::Mark() {
    // Only an index: Apdus later slices the reader's transmit log from here, while requests and
    // messages are cleared instead.
    apduMark = api.Transmitted().size();
    sim->State().ClearRecords();
    DrainMessages();
}

std::vector<Bytes> CardTest::Apdus() const {
    auto all = api.Transmitted();
    // E.g. with 12 commands logged and apduMark 5, returns the last 7.
    return std::vector<Bytes>(all.begin() + static_cast<long>(apduMark), all.end());
}

std::vector<sim::RequestRecord> CardTest::Requests() const {
    return sim->State().Requests();
}

std::vector<std::string> CardTest::Paths() const {
    std::vector<std::string> out;
    for (const auto& r : Requests())
        out.push_back(r.path);
    return out;
}

int CardTest::CountApdus(uint8_t ins) const {
    int n = 0;
    for (const Bytes& apdu : Apdus()) {
        // The instruction byte is at index 1 (CLA, INS, ...); commands shorter than two bytes are
        // skipped.
        if (apdu.size() > 1 && static_cast<uint8_t>(apdu[1]) == ins)
            ++n;
    }
    return n;
}

}  // namespace varolan::test
