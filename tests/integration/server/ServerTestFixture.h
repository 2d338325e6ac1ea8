#pragma once
// A fresh process state, a running service simulator and a web client whose retry dialog is
// scripted; the test's own thread is the GUI thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
#include "support/AppStateScope.h"
#include "support/FakeGuiDispatcher.h"
#include "support/QueuedRecords.h"
#include "support/ScriptedFailedConnectionPrompt.h"

namespace varolan::test {

// Only the records that start with prefix.
std::vector<std::string> Only(const std::vector<std::string>& messages, const std::string& prefix);

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A session that allows (or forbids) connection reuse, of the inserted card.
    void UseSession(bool reuseSocket, const std::string& sessionID = "SESSION1");
    std::string Https(const std::string& path) const { return sim->HttpsURL() + path; }
    std::string Http(const std::string& path) const { return sim->HttpURL() + path; }

    std::unique_ptr<AppStateScope> state;
    std::unique_ptr<sim::ServiceSim> sim;
    std::unique_ptr<FakeGuiDispatcher> gui;
    std::unique_ptr<ScriptedFailedConnectionPrompt> prompt;
    std::shared_ptr<TWebClient> client;
};

}  // namespace varolan::test
