#include "ServerTestFixture.h"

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
    DeploymentValues deployment = DefaultDeployment();
    deployment.caFile = VAROLAN_BINARY_DIR "/testca/ca.pem";
    SetDeploymentForTest(deployment);
    state = std::make_unique<AppState>();
    InstallAppState(state.get());
    sim::ServiceSimOptions options;
    options.certDir = VAROLAN_BINARY_DIR "/testca";
    sim = std::make_unique<sim::ServiceSim>(options);
    ASSERT_TRUE(sim->Start());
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
    InstallAppState(nullptr);
    state.reset();
}

void ServerTest::UseSession(bool reuseSocket, const std::string& sessionID) {
    auto session = std::make_shared<TCardSession>();
    session->sessionID = sessionID;
    session->reuseSocket = reuseSocket;
    App().cardSession.set(session);
}

}  // namespace varolan::test
