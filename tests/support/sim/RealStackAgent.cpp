/*
 * Prepares each real-stack agent test. It checks the machine-wide vpcd lock and starts the HTTPS
 * service simulator. It writes the agent's deployment file, its settings and a recording browser
 * script into the temporary folder, then makes a 16K card image and starts the card process with
 * its card out of the reader. StartAgent launches the built agent with a private environment,
 * either directly or behind agentPrefix. TearDown stops the agent, pulls the card and waits for
 * pcscd, then stops the card process and the simulator.
 */
#include "support/sim/RealStackAgent.h"

#include <PCSC/winscard.h>

#include <filesystem>
#include <fstream>

#include "common/ByteConv.h"
#include "sim/card/CardFactory.h"
#include "support/sim/ReaderWait.h"
#include "support/sim/TestService.h"

namespace fs = std::filesystem;

namespace varolan::test {

namespace {

// Path of the built agent, started directly or after agentPrefix.
const std::string kAgent = std::string(VAROLAN_BINARY_DIR) + "/varolancard-utility";

// Creates missing parent folders; the text replaces any existing file.
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

sim::ServiceSimOptions RealStackAgentTest::ServiceOptions() const {
    return {};
}

void RealStackAgentTest::SetUp() {
    // Without the machine-wide lock, another run may be using the vpcd reader.
    ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
    service = StartTestService(ServiceOptions());
    ASSERT_TRUE(service) << "the service simulator did not start";

    home = dir.path() + "/home";
    launched = dir.path() + "/launched.txt";
    trace = dir.path() + "/ui-trace.txt";
    agentLog = dir.path() + "/agent.log";
    fs::create_directories(dir.path() + "/runtime");
    // Owner-only access for the runtime folder, as XDG_RUNTIME_DIR requires.
    fs::permissions(dir.path() + "/runtime", fs::perms::owner_all);
    // The deployment file points at the simulator over HTTPS, trusts kTestCaFile and carries the
    // simulator's default read password as hex.
    WriteFile(dir.path() + "/config/varolancard/deployment.ini",
              "[Deployment]\nServerURL=" + service->HttpsURL() +
                  "\nFailOverServer0=http://127.0.0.1:9/lbs\nFailOverServer1=http://"
                  "127.0.0.1:9/lbs\nCAFile=" +
                  kTestCaFile + "\nUpdateHost=" + service->HttpsURL("localhost", "") +
                  "\nReadPasswordPrimary=" + BytesToHex(sim::kDefaultReadPassword) + "\n");
    const std::string browser = dir.path() + "/recording-browser";
    // A shell script standing in for a browser: it appends each argument it gets, one per line, to
    // launched.
    WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + launched + "'\n");
    // Made executable so the agent can run it.
    fs::permissions(browser, fs::perms::owner_all);
    WriteFile(home + "/Documents/Tamberlo/Tamberlo.ini",
              "[Settings]\nSelectedReader=" + std::string(kReader) +
                  "\nServerPort=8080\nManualBrowserOverride=" + browser +
                  "\nManualBrowserOverrideName=Recorder\n");

    const std::string image = dir.path() + "/card.img";
    ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", kSerial},
                                       dir.path() + "/new.log"),
              0);
    // The card process starts with its card out of the reader; a test pushes it in.
    std::vector<std::string> cardArgs{"--pulled"};
    // With a port set, the card process joins that vpcd instead of the shared pcscd's.
    if (vpcdPort != 0)
        cardArgs.insert(cardArgs.end(), {"--vpcd", "127.0.0.1:" + std::to_string(vpcdPort)});
    card = std::make_unique<sim::test::CardSimProcess>(dir.path(), image, cardArgs);
    ASSERT_TRUE(card->running());
    // An empty reader confirms that pcscd sees this card process's state and no leftover card.
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_EMPTY))
        << "pcscd reports a card in the vpcd reader that is not ours";
}

void RealStackAgentTest::TearDown() {
    // The agent stops before the card. The card is then pulled and pcscd's empty view awaited
    // before the process ends, so the next test starts with a reader pcscd sees as empty.
    agent.Stop();
    if (card) {
        sim::test::PullAndWait(*card, kReader);
        card->stop();
    }
    if (service)
        service->Stop();
}

void RealStackAgentTest::StartAgent(std::vector<std::string> display) {
    std::vector<std::string> env = {"HOME=" + home,
                                    "XDG_RUNTIME_DIR=" + dir.path() + "/runtime",
                                    "XDG_CONFIG_HOME=" + dir.path() + "/config",
                                    "XDG_CONFIG_DIRS=" + dir.path() + "/no-system-config",
                                    "VAROLAN_UI_TRACE=" + trace,
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), display.begin(), display.end());
    // agentPrefix's first element is the program; its remaining elements, followed by the agent
    // path, become that program's arguments.
    if (agentPrefix.empty()) {
        ASSERT_TRUE(agent.Start(kAgent, std::move(env), agentLog));
        return;
    }
    std::vector<std::string> args(agentPrefix.begin() + 1, agentPrefix.end());
    args.push_back(kAgent);
    ASSERT_TRUE(agent.Start(agentPrefix.front(), std::move(env), agentLog, args));
}

}  // namespace varolan::test
