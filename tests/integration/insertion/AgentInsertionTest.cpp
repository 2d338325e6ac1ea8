// The built agent from a card's insertion to the open web application and back: pcscd with the
// vpcd reader and the virtual card process, the service simulator over HTTPS, the agent
// offscreen with a recording browser. Observed through the recording browser, the simulator's
// records and the window's texts (VAROLAN_UI_TRACE). Also measures the wall time from the push
// of the card to the browser's start against the card and server round trips it needed.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CardSimProcess.h"
#include "ReaderWait.h"
#include "app/AppState.h"
#include "common/ByteConv.h"
#include "reader/PcscApi.h"
#include "reader/TPCSCConnector.h"
#include "runtime/Deployment.h"
#include "server/TWebClient.h"
#include "sim/card/CardFactory.h"
#include "sim/service/ServiceSim.h"
#include "support/AgentProcess.h"
#include "support/AppStateScope.h"

using namespace varolan;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr const char* kReader = "Virtual PCD 00 00";
constexpr const char* kSerial = "A123456789";
const std::string kAgent = std::string(VAROLAN_BINARY_DIR) + "/varolancard-utility";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

// Polls until pred holds or the time is up.
template <class Pred>
bool WaitFor(Pred pred, milliseconds timeout, milliseconds step = 5ms) {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

double MsSince(steady_clock::time_point t0) {
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

long Commands(const sim::test::CardSimProcess& card) {
    const std::string status = card.control("status");
    const size_t at = status.find("commands=");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 9));
}

class AgentInsertion : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
        sim::ServiceSimOptions options;
        options.certDir = VAROLAN_BINARY_DIR "/testca";
        service = std::make_unique<sim::ServiceSim>(options);
        ASSERT_TRUE(service->Start());

        home = dir.path() + "/home";
        fs::create_directories(dir.path() + "/runtime");
        fs::permissions(dir.path() + "/runtime", fs::perms::owner_all);
        WriteFile(dir.path() + "/config/varolancard/deployment.ini",
                  "[Deployment]\nServerURL=" + service->HttpsURL() +
                      "\nFailOverServer0=http://127.0.0.1:9/lbs\nFailOverServer1=http://"
                      "127.0.0.1:9/lbs\nCAFile=" VAROLAN_BINARY_DIR "/testca/ca.pem\nUpdateHost=" +
                      service->HttpsURL("localhost", "") +
                      "\nReadPasswordPrimary=" + BytesToHex(sim::kDefaultReadPassword) + "\n");
        browser = dir.path() + "/recording-browser";
        launched = dir.path() + "/launched.txt";
        WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + launched + "'\n");
        fs::permissions(browser, fs::perms::owner_all);
        WriteFile(home + "/Documents/Tamberlo/Tamberlo.ini",
                  "[Settings]\nSelectedReader=" + std::string(kReader) +
                      "\nServerPort=8080\nManualBrowserOverride=" + browser +
                      "\nManualBrowserOverrideName=Recorder\n");
        trace = dir.path() + "/ui-trace.txt";

        ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", kSerial},
                                           dir.path() + "/new.log"),
                  0);
        card = std::make_unique<sim::test::CardSimProcess>(dir.path(), image,
                                                           std::vector<std::string>{"--pulled"});
        ASSERT_TRUE(card->running());
        ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY))
            << "pcscd reports a card in the vpcd reader that is not ours";
    }

    void TearDown() override {
        agent.Stop();
        if (card) {
            sim::test::PullAndWait(*card, kReader);
            card->stop();
        }
        if (service)
            service->Stop();
    }

    void StartAgent() {
        std::vector<std::string> env = {"HOME=" + home,
                                        "QT_QPA_PLATFORM=offscreen",
                                        "XDG_RUNTIME_DIR=" + dir.path() + "/runtime",
                                        "XDG_CONFIG_HOME=" + dir.path() + "/config",
                                        "XDG_CONFIG_DIRS=" + dir.path() + "/no-system-config",
                                        "VAROLAN_UI_TRACE=" + trace,
                                        "PATH=/usr/bin:/bin"};
        ASSERT_TRUE(agent.Start(kAgent, std::move(env), dir.path() + "/agent.log"));
    }

    bool Traced(const std::string& line) const {
        const auto lines = Lines(ReadFile(trace));
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string LastShortStatus() const {
        std::string last;
        for (const std::string& line : Lines(ReadFile(trace))) {
            if (line.rfind("short|", 0) == 0)
                last = line.substr(6);
        }
        return last;
    }

    sim::test::VpcdMachineLock vpcdLock;
    sim::test::TempDir dir;
    std::unique_ptr<sim::ServiceSim> service;
    std::unique_ptr<sim::test::CardSimProcess> card;
    std::string home, browser, launched, trace;
    std::string image = "";
    test::AgentProcess agent;

  public:
    AgentInsertion() { image = dir.path() + "/card.img"; }
};

TEST_F(AgentInsertion, APushedCardOpensTheWebApplicationAndPullingItReturnsToInsert) {
    StartAgent();
    ASSERT_TRUE(
        WaitFor([&] { return Traced(std::string("status|Connected to: ") + kReader); }, 30s))
        << ReadFile(trace) << ReadFile(dir.path() + "/agent.log");
    ASSERT_TRUE(WaitFor([&] { return LastShortStatus() == "Insert VarolanCard"; }, 5s));
    service->State().ClearRecords();
    const long commandsBefore = Commands(*card);

    const auto pushed = steady_clock::now();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(launched).empty(); }, 60s))
        << ReadFile(trace) << ReadFile(dir.path() + "/agent.log");
    const double insertionToLaunch = MsSince(pushed);
    const long apdus = Commands(*card) - commandsBefore;
    const size_t requests = service->State().Requests().size();

    // The session, the directory and the address the browser got.
    const auto sessions = service->State().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const sim::SessionRecord session = sessions[0];
    EXPECT_EQ(session.cardSN, kSerial);
    EXPECT_EQ(session.httpPort, "8080");
    EXPECT_EQ(Lines(ReadFile(launched)),
              std::vector<std::string>{service->HttpsURL() + "/index/?SID=" + session.sessionID});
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
    ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(launched)).size() == 2; }, 60s));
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
    DeploymentValues deployment = DefaultDeployment();
    deployment.caFile = VAROLAN_BINARY_DIR "/testca/ca.pem";
    SetDeploymentForTest(deployment);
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
