/*
 * Builds the world the insertion-flow tests run in and gives them a small vocabulary over it.
 * SetUp starts the service simulator, installs an app-state scope whose deployment points at it,
 * and wires a web client and a reader connector over the fake PC/SC API. It then creates the
 * controller, a card-events timer and the flow. Insert and Pull change the fake reader and arm
 * that timer; Run advances the manual clock so the timer fires and hands the connector's held card
 * to the flow. The accessors read back what the flow left in App() state, the status log, the fake
 * UI and the fake platform.
 */
#include "FlowFixture.h"

#include <PCSC/winscard.h>

#include <clocale>

#include "sim/card/CardState.h"
#include "sim/service/CardSideState.h"
#include "support/sim/TestService.h"

namespace varolan::test {

void FlowTest::SetUp() {
    std::setlocale(LC_TIME, "C");
    sim = StartTestService();
    // A fatal failure here ends SetUp early and gtest skips the test body, but TearDown still
    // runs, which is why it checks sim before stopping it.
    ASSERT_TRUE(sim) << "the service simulator did not start";

    DeploymentValues deployment = TestCaDeployment();
    deployment.readPasswordPrimary = sim::kDefaultReadPassword;
    deployment.serverURL = sim->HttpsURL();
    deployment.failOverDefaults = {"http://127.0.0.1:9/lbs"};  // nothing listens there
    // The scope is made before the web client below, which is built on App().
    scope = std::make_unique<AppStateScope>(&clock, deployment);
    platform.documents = home.file("Documents");
    platform.appData = home.file(".local/share");

    client = std::make_shared<TWebClient>(App(), &gui, &prompt);
    App().webClient.set(client);
    api.AddReader(kReader);
    connector = std::make_shared<TPCSCConnector>(api);
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    App().connectedReader.set(kReader);

    controller = std::make_unique<MainController>(ui, clock, platform, subsystems);
    // The card-events timer as the reader search runs it.
    tmrCardEvents = clock.CreateTimer(100, false, [this] {
        // Each run disarms the timer first, so one arming by Insert or Pull leads to one
        // reconcile; the flow it calls is only created at the end of SetUp.
        tmrCardEvents->setEnabled(false);
        flow->ReconcileWithReader(connector->HeldCard());
    });
    controller->LoadSettings();

    BrowserPlaces places;
    places.browserLocations = {};
    places.profileFolders = ProfileFoldersUnder(home.file("home"), "");
    flow = std::make_unique<CardInsertionFlow>(clock, platform, environment, std::move(places));
}

void FlowTest::TearDown() {
    // The timer goes first since its callback reaches into flow and connector; the inserted card
    // is taken out of App() before the client, connector and scope are dropped.
    tmrCardEvents.reset();
    flow.reset();
    controller.reset();
    App().TakeInsertedCard();
    App().webClient.set(nullptr);
    client.reset();
    connector.reset();
    scope.reset();
    // sim is null when the simulator failed to start in SetUp.
    if (sim)
        sim->Stop();
}

std::shared_ptr<FlowCard> FlowTest::MakeCard(const std::string& serial, uint8_t counter,
                                             Bytes atr) {
    sim::CardConfig config;
    config.serial = serial;
    config.accessCounter = counter;
    // The simulator is given the page size for this serial from the same config the card is built
    // from, so both sides use one value.
    sim->State().CardSide().SetPageSize(serial, sim::pageSizeOf(config.size));
    return std::make_shared<FlowCard>(config, std::move(atr));
}

void FlowTest::Insert(const std::shared_ptr<FakeCard>& card) {
    api.Insert(kReader, card);
    // Connected in shared mode as the watcher would, then armed; the flow sees the card at the
    // next Run of at least 100 ms.
    ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    // As the reader's watcher does: the card connected, and the card-events timer armed.
    tmrCardEvents->setEnabled(true);
}

void FlowTest::Pull() {
    api.Pull(kReader);
    // As the reader's watcher does: the handle given up, and the card-events timer armed.
    connector->Disconnect();
    tmrCardEvents->setEnabled(true);
}

std::shared_ptr<InsertedCard> FlowTest::Inserted() const {
    return App().insertedCard.get();
}
std::shared_ptr<TVarolanCard> FlowTest::CurrentCard() const {
    auto inserted = Inserted();
    return inserted ? inserted->card : nullptr;
}
std::shared_ptr<TCardSession> FlowTest::Session() const {
    auto inserted = Inserted();
    return inserted ? inserted->session() : nullptr;
}
std::shared_ptr<TCardInfo> FlowTest::Info() const {
    auto inserted = Inserted();
    return inserted ? inserted->cardInfo() : nullptr;
}
std::shared_ptr<TAuthInfo> FlowTest::Auth() const {
    auto inserted = Inserted();
    return inserted ? inserted->authInfo.get() : nullptr;
}
Bytes FlowTest::CardSN() const {
    auto inserted = Inserted();
    return inserted ? inserted->identity.get().cardSN : Bytes();
}

// A line matches when it ends in ": " followed by text, so "...: Card removed." matches "Card
// removed." but a line that is just "Card removed." does not. The search starts at index from; a
// negative from converts to a very large index and gives -1.
int FlowTest::LogIndex(const std::string& text, int from) const {
    const std::vector<std::string> lines = App().statusLog.Lines();
    for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.size() >= text.size() + 2 &&
            l.compare(l.size() - text.size() - 2, text.size() + 2, ": " + text) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool FlowTest::Logged(const std::string& text) const {
    return LogIndex(text) >= 0;
}

std::vector<std::string> FlowTest::DialogTexts() const {
    std::vector<std::string> out;
    for (const auto& d : ui.dialogs)
        out.push_back(d.msg);
    return out;
}

std::vector<std::string> FlowTest::BrowserCommandLines() const {
    std::vector<std::string> out;
    for (const auto& s : platform.started) {
        if (s.how == "url")
            out.push_back(s.target);
    }
    return out;
}

std::vector<std::string> FlowTest::Launched() const {
    std::vector<std::string> out;
    for (const std::string& opened : BrowserCommandLines()) {
        auto launch = launchTargets.find(opened);
        out.push_back(launch == launchTargets.end() ? opened : launch->second);
    }
    return out;
}

// Gives an empty address while localServerListening is false; otherwise addresses are numbered
// from the count of earlier ones, so the first is ".../launch/1" and the next ".../launch/2", each
// recorded with its target for Launched.
std::string FlowTest::Environment::LaunchAddress(const std::string& target) {
    if (!FTest.localServerListening)
        return {};
    const std::string address =
        "http://127.0.0.1:8080/launch/" + std::to_string(FTest.launchTargets.size() + 1);
    FTest.launchTargets[address] = target;
    return address;
}

std::string FlowTest::LaunchURL(const std::string& sid) const {
    return sim->HttpsURL() + "/index/?SID=" + sid;
}

}  // namespace varolan::test
