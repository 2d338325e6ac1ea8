// The built agent from a card's insertion to the open web application and back: pcscd with the
// vpcd reader and the virtual card process, the service simulator over HTTPS, the agent
// offscreen with a recording browser. Observed through the recording browser, the simulator's
// records and the window's texts (VAROLAN_UI_TRACE). Also measures the wall time from the push
// of the card to the browser's start against the card and server round trips it needed.
#include <gtest/gtest.h>
#include <httplib.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/AppState.h"
#include "common/ByteConv.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "server/TWebClient.h"
#include "sim/card/CardFactory.h"
#include "sim/service/ServiceSim.h"
#include "support/AppStateScope.h"
#include "support/Figures.h"
#include "support/Polling.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/ReaderWait.h"
#include "support/sim/RealStackAgent.h"
#include "support/sim/TestService.h"

using namespace varolan;
using namespace std::chrono;
namespace fs = std::filesystem;

using test::MsSince;
using test::ReadFile;
using test::WaitFor;

namespace {

long Commands(const sim::test::CardSimProcess& card) {
    const std::string status = card.control("status");
    const size_t at = status.find("commands=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

class AgentInsertion : public test::RealStackAgentTest {
  protected:
    bool Traced(const std::string& line) const {
        const auto lines = test::FileLines(trace);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string LastShortStatus() const {
        std::string last;
        for (const std::string& line : test::FileLines(trace)) {
            if (line.rfind("short|", 0) == 0)
                last = line.substr(6);
        }
        return last;
    }
};

TEST_F(AgentInsertion, APushedCardOpensTheWebApplicationAndPullingItReturnsToInsert) {
    StartAgent();
    ASSERT_TRUE(
        WaitFor([&] { return Traced(std::string("status|Connected to: ") + kReader); }, 30s))
        << ReadFile(trace) << ReadFile(agentLog);
    ASSERT_TRUE(WaitFor([&] { return LastShortStatus() == "Insert VarolanCard"; }, 5s));
    service->State().ClearRecords();
    const long commandsBefore = Commands(*card);

    const auto pushed = steady_clock::now();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(launched).empty(); }, 60s))
        << ReadFile(trace) << ReadFile(agentLog);
    const double insertionToLaunch = MsSince(pushed);
    const long apdus = Commands(*card) - commandsBefore;
    const size_t requests = service->State().Requests().size();

    // The session, the directory and the address the browser got.
    const auto sessions = service->State().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const sim::SessionRecord session = sessions[0];
    EXPECT_EQ(session.cardSN, kSerial);
    EXPECT_EQ(session.httpPort, "8080");
    // The browser got a single-use address of the agent's local server instead of the SID,
    // which leads once to the web application's address.
    const std::vector<std::string> browserGot = test::FileLines(launched);
    ASSERT_EQ(browserGot.size(), 1u);
    EXPECT_EQ(browserGot[0].find(session.sessionID), std::string::npos) << browserGot[0];
    EXPECT_EQ(browserGot[0].rfind("http://127.0.0.1:", 0), 0u) << browserGot[0];
    const size_t pathAt = browserGot[0].find('/', std::string("http://").size());
    ASSERT_NE(pathAt, std::string::npos);
    httplib::Client local(browserGot[0].substr(0, pathAt));
    auto redirect = local.Get(browserGot[0].substr(pathAt));
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->get_header_value("Location"),
              service->HttpsURL() + "/index/?SID=" + session.sessionID);
    auto again = local.Get(browserGot[0].substr(pathAt));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 410);
    const auto directories = service->State().Directories();
    ASSERT_EQ(directories.count(session.sessionID), 1u);
    EXPECT_FALSE(directories.at(session.sessionID).second.empty());
    EXPECT_TRUE(WaitFor(
        [&] {
            return Traced("status|Launching " + service->HttpsURL() + " in web browser...") &&
                   LastShortStatus() == "Launching...";
        },
        5s))
        << ReadFile(trace);
    EXPECT_TRUE(Traced("status|Got card session: " + session.sessionID));

    // Pulling the card brings the agent back to its start.
    ASSERT_EQ(card->control("pull"), "OK");
    EXPECT_TRUE(WaitFor([&] { return LastShortStatus() == "Insert VarolanCard"; }, 10s))
        << ReadFile(trace);
    EXPECT_TRUE(Traced("status|Insert VarolanCard."));

    // The round trips of the same run, measured alone: card commands through pcscd (shared
    // access beside the agent) and requests to the simulator, as many as the flow needed.
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return test::FileLines(launched).size() == 2; }, 60s));
    test::AppStateScope scope;
    TPCSCConnector connector(SystemPcscApi());
    ASSERT_TRUE(connector.Init());
    const auto readers = connector.ReaderList();
    auto it = std::find(readers.begin(), readers.end(), kReader);
    ASSERT_NE(it, readers.end());
    connector.SetUseReaderNum(static_cast<int>(it - readers.begin()));
    ASSERT_TRUE(connector.Connect(SCARD_SHARE_SHARED));
    const Bytes readSerial = HexToBytes("00B6000007");
    auto t0 = steady_clock::now();
    for (long i = 0; i < apdus; ++i)
        ASSERT_EQ(connector.GetResponseFromCard(readSerial).size(), 9u);
    const double cardMs = MsSince(t0);
    connector.Close();
    SetDeploymentForTest(test::TestCaDeployment());
    TWebClient client(App());
    t0 = steady_clock::now();
    for (size_t i = 0; i < requests; ++i)
        ASSERT_FALSE(client.getURL(service->HttpsURL() + "/sc/failoverlist").empty());
    const double serverMs = MsSince(t0);

    std::ostringstream figures;
    figures << "insertion to launch " << insertionToLaunch << " ms; " << apdus << " card commands "
            << cardMs << " ms; " << requests << " server requests " << serverMs
            << " ms; round trips together " << cardMs + serverMs << " ms";
    std::cout << figures.str() << "\n";
    RecordProperty("insertion_to_launch_ms", std::to_string(insertionToLaunch));
    RecordProperty("round_trips_ms", std::to_string(cardMs + serverMs));
    std::ofstream(std::string(VAROLAN_BINARY_DIR) + "/insertion-figures.txt", std::ios::app)
        << figures.str() << "\n";
}

}  // namespace
