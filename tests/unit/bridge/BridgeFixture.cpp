/*
 * Builds each bridge test's world: a fresh process-state scope, a fake PC/SC API with one empty
 * reader, a connector over it, a scripted top with two service addresses, and a LocalWebBridge
 * listening on a port searched from BasePort. TearDown takes these down in the reverse order of
 * SetUp, stopping the bridge first.
 */
#include "BridgeFixture.h"

#include <unistd.h>

#include "server/TCardInfo.h"
#include "server/TCardSession.h"
#include "support/QueuedRecords.h"

namespace varolan::test {

int BridgeTest::BasePort() {
    // Below the ephemeral range, so that client sockets never hold our ports, and below the
    // status-page tests' ports (from 25100).
    return 15000 + static_cast<int>(getpid() % 900) * 11;
}

void BridgeTest::SetUp() {
    scope = std::make_unique<AppStateScope>();
    api.AddReader("Fake Reader 0");
    connector = std::make_shared<TPCSCConnector>(api);
    top.Edit([](FakeBridgeTop& t) {
        t.services = {"https://service.example/app", "https://failover.example:8443/app"};
    });
    BridgeSettings settings;
    settings.imagesURL = "http://images.example/imgs";
    // The bridge's callback releases the top, so a sendStatusLog blocked by logsBlock returns when
    // the bridge calls it.
    bridge = std::make_unique<LocalWebBridge>(top, settings, [this] { top.Release(); });
    port = bridge->Start(BasePort());
    // Start returns the port it bound, searched from the base port; zero or less fails the test.
    ASSERT_GT(port, 0);
    // Discards the lines queued while starting, so each test sees only its own.
    TakeQueueLines();
}

void BridgeTest::TearDown() {
    bridge->Stop();
    bridge.reset();
    // Runs only after the bridge is gone, so no handler reads the state while it is cleared.
    ResetTop();
    connector.reset();
    scope.reset();
}

void BridgeTest::ResetTop() {
    top.Edit([](FakeBridgeTop& t) {
        t.card = nullptr;
        t.session = nullptr;
        t.info = nullptr;
        t.lastRaisedError.clear();
        t.readyResult = true;
        t.scheduleResult = true;
        t.arKeyResult = true;
        t.logsResult = true;
        t.logsThrow = false;
        t.updateRunning = false;
        t.updateChecks = nullptr;
    });
    top.ClearCalls();
}

std::shared_ptr<TVarolanCard> BridgeTest::NewCard(const std::string& status) {
    auto card = std::make_shared<TVarolanCard>(connector, App(), App());
    card->SetcardStatus(status);
    top.Edit([&](FakeBridgeTop& t) { t.card = card; });
    return card;
}

void BridgeTest::OpenSession() {
    NewCard();
    auto session = std::make_shared<TCardSession>();
    session->sessionID = kSessionSID;
    top.Edit([&](FakeBridgeTop& t) {
        t.session = session;
        t.info = std::make_shared<TCardInfo>();
    });
}

httplib::Client BridgeTest::Client() const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    return client;
}

}  // namespace varolan::test
