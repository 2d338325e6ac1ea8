#pragma once
// Test fixture: the built agent on the real stack. pcscd with the vpcd reader and the virtual
// card process (a fresh 16K card, out of the reader until a test pushes it), the service
// simulator over HTTPS with the test CA, and a private HOME and XDG folders for the agent: its
// deployment file points at the simulator and trusts the test CA, its settings select the vpcd
// reader and a recording browser that only writes down the addresses it is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/service/ServiceSim.h"
#include "support/AgentProcess.h"
#include "support/sim/CardSimProcess.h"

namespace varolan::test {

class RealStackAgentTest : public ::testing::Test {
  protected:
    static constexpr const char* kReader = "Virtual PCD 00 00";
    static constexpr const char* kSerial = "A123456789";

    void SetUp() override;
    void TearDown() override;

    // The simulator's further options (it always presents the test CA's certificates).
    virtual sim::ServiceSimOptions ServiceOptions() const;
    // The agent in its own HOME, its window texts traced, output to agent.log; offscreen unless
    // display names another platform's settings (e.g. "DISPLAY=:5", "QT_QPA_PLATFORM=xcb").
    void StartAgent(std::vector<std::string> display = {"QT_QPA_PLATFORM=offscreen"});

    // Set by a fixture's constructor: the card process connects to a vpcd reader on this port
    // (0: the shared pcscd's), and the agent is started through this command prefix (a private
    // mount namespace's nsenter, say).
    int vpcdPort = 0;
    std::vector<std::string> agentPrefix;

    // The vpcd readers exist once per machine: held until the card process has stopped.
    sim::test::VpcdMachineLock vpcdLock;
    sim::test::TempDir dir;
    std::unique_ptr<sim::ServiceSim> service;
    std::unique_ptr<sim::test::CardSimProcess> card;
    std::string home;      // the agent's HOME
    std::string launched;  // what the recording browser was given, a line each
    std::string trace;     // the window's texts (VAROLAN_UI_TRACE)
    std::string agentLog;  // the agent's output
    AgentProcess agent;
};

}  // namespace varolan::test
