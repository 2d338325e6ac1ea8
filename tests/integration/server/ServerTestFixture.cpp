/*
 * Builds and tears down the setting every server test runs in: a scoped process state with the
 * test CA deployment, a started service simulator, a fake GUI dispatcher, a scripted
 * failed-connection prompt bound to it, and a web client registered as the app's client. The
 * client's configured and active server URLs both point at the simulator's HTTPS address. TearDown
 * unregisters and drops the client before stopping the simulator, and ends the state scope last.
 */
#include "ServerTestFixture.h"
#include "support/TestInsertedCard.h"

#include "support/sim/TestService.h"

namespace varolan::test {

std::vector<std::string> Only(const std::vector<std::string>& messages, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        if (m.rfind(prefix, 0) == 0)
            out.push_back(m);
    }
    return out;
}

void ServerTest::SetUp() {
    state = std::make_unique<AppStateScope>(nullptr, TestCaDeployment());
    sim = StartTestService();
    ASSERT_TRUE(sim) << "the service simulator did not start";
    gui = std::make_unique<FakeGuiDispatcher>();
    prompt = std::make_unique<ScriptedFailedConnectionPrompt>(gui.get());
    client = std::make_shared<TWebClient>(App(), gui.get(), prompt.get());
    App().webClient.set(client);
    App().serverURL.set(sim->HttpsURL());
    App().activeServerURL.set(sim->HttpsURL());
}

void ServerTest::TearDown() {
    App().webClient.set(nullptr);
    client.reset();
    if (sim)
        sim->Stop();
    state.reset();
}

void ServerTest::UseSession(bool reuseSocket, const std::string& sessionID) {
    PublishTestCard(nullptr, {.sid = sessionID, .reuseSocket = reuseSocket});
}

}  // namespace varolan::test
