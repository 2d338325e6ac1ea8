// `varolancard-utility --diagnose --json` as support would ask for it, on the real stack: each
// fault is made for real (the card pulled, a card of another kind, the reader held by another
// program, no smart card service, a service without readers, the service killed under a running
// agent) and the report must name it under its stable key and code. No report may carry a
// secret.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "ForeignCard.h"
#include "common/ByteConv.h"
#include "sim/card/CardFactory.h"
#include "support/AgentProcess.h"
#include "support/Figures.h"
#include "support/Polling.h"
#include "support/PrivatePcscd.h"
#include "support/sim/ReaderWait.h"
#include "support/sim/RealStackAgent.h"

using namespace varolan;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

const std::string kAgentBinary = std::string(VAROLAN_BINARY_DIR) + "/varolancard-utility";

struct Expected {
    const char* key;
    const char* verdict;
    const char* code;
};

class Diagnose : public test::RealStackAgentTest {
  protected:
    struct Report {
        int status = -1;
        nlohmann::json json;
        std::string text;
        long ms = 0;
    };

    std::vector<std::string> Environment() const {
        return {"HOME=" + home,
                "XDG_RUNTIME_DIR=" + dir.path() + "/runtime",
                "XDG_CONFIG_HOME=" + dir.path() + "/config",
                "XDG_CONFIG_DIRS=" + dir.path() + "/no-system-config",
                "VAROLAN_UI_TRACE=" + trace,
                "PATH=/usr/bin:/bin"};
    }

    // Runs the diagnosis, inside a namespace when enter names one. Every report is also searched
    // for the secrets known to the test.
    Report Run(const std::vector<std::string>& enter = {}, bool json = true) {
        const std::string out = dir.path() + "/diagnose.json";
        const std::string err = dir.path() + "/diagnose.err";
        std::vector<std::string> args(enter.empty() ? enter.begin() : enter.begin() + 1,
                                      enter.end());
        if (!enter.empty())
            args.push_back(kAgentBinary);
        args.push_back("--diagnose");
        if (json)
            args.push_back("--json");
        test::AgentProcess process;
        const auto start = steady_clock::now();
        Report report;
        if (!process.Start(enter.empty() ? kAgentBinary : enter[0], Environment(), out, args,
                           err)) {
            ADD_FAILURE() << "the diagnosis did not start";
            return report;
        }
        report.status = process.WaitExit(40s);
        report.ms = static_cast<long>(test::MsSince(start));
        const std::string text = test::ReadFile(out);
        report.text = text;
        if (json) {
            report.json = nlohmann::json::parse(text, nullptr, false);
            EXPECT_FALSE(report.json.is_discarded()) << text << test::ReadFile(err);
        }
        for (const std::string& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << "a secret in the report: " << secret;
        return report;
    }

    static const nlohmann::json* Find(const Report& report, const std::string& key,
                                      const std::string& title = "") {
        if (!report.json.contains("checks"))
            return nullptr;
        for (const nlohmann::json& check : report.json["checks"]) {
            if (check["key"] == key && (title.empty() || check["title"].get<std::string>().find(
                                                             title) != std::string::npos))
                return &check;
        }
        return nullptr;
    }

    static void ExpectChecks(const Report& report, const std::vector<Expected>& expected) {
        for (const Expected& e : expected) {
            const nlohmann::json* check = Find(report, e.key);
            ASSERT_NE(check, nullptr) << e.key << "\n" << report.json.dump(2);
            EXPECT_EQ((*check)["verdict"], e.verdict) << check->dump(2);
            EXPECT_EQ((*check)["code"], e.code) << check->dump(2);
        }
    }

    void WriteSettings(const std::string& text) {
        std::ofstream(home + "/Documents/Tamberlo/Tamberlo.ini") << text;
    }

    // The read password of the deployment file in the report's hexadecimal form.
    std::vector<std::string> secrets = {BytesToHex(sim::kDefaultReadPassword)};
};

TEST_F(Diagnose, TheCardInOutOfAnotherKindAndHeldByAnotherProgram) {
    // A VarolanCard in the chosen reader: the smart card part passes, quickly.
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(sim::test::WaitForReader(kReader, SCARD_STATE_PRESENT));
    Report in = Run();
    ExpectChecks(in, {{"smartcard-service", "PASS", "ok"},
                      {"readers", "PASS", "ok"},
                      {"selected-reader", "PASS", "ok"},
                      {"card", "PASS", "ok"},
                      {"ca-file", "PASS", "ok"},
                      {"server", "PASS", "ok"},
                      {"settings", "PASS", "ok"}});
    const nlohmann::json* reader = Find(in, "reader", kReader);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ((*reader)["facts"]["varolancard"], true);
    EXPECT_EQ((*reader)["facts"]["atr"].get<std::string>().rfind("3BB211", 0), 0u);
    EXPECT_NE(Find(in, "smartcard-service")->at("facts").at("daemon-version"), "unknown");
    EXPECT_LT(in.ms, 30000);
    std::printf("diagnosis with the card in: %ld ms\n", in.ms);

    // Another program holds the reader exclusively: a sharing violation for everyone else.
    {
        SCARDCONTEXT context = 0;
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
                  SCARD_S_SUCCESS);
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        ASSERT_EQ(SCardConnect(context, kReader, SCARD_SHARE_EXCLUSIVE,
                               SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol),
                  SCARD_S_SUCCESS);
        Report held = Run();
        SCardDisconnect(handle, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        reader = Find(held, "reader", kReader);
        ASSERT_NE(reader, nullptr) << held.json.dump(2);
        EXPECT_EQ((*reader)["verdict"], "FAIL");
        EXPECT_EQ((*reader)["code"], "held-exclusively");
        EXPECT_EQ(held.status, 1);
    }

    // The card out, and the service down.
    ASSERT_TRUE(sim::test::PullAndWait(*card, kReader));
    ASSERT_TRUE(service->SetRefusing(true));
    Report out = Run();
    ASSERT_TRUE(service->SetRefusing(false));
    ExpectChecks(out, {{"smartcard-service", "PASS", "ok"},
                       {"card", "FAIL", "no-card"},
                       {"server", "FAIL", "connect-refused"}});
    EXPECT_EQ(out.status, 1);

    // Another program holds the configured port of the local server: named, with its process;
    // the agent would take the next one.
    WriteSettings("[Settings]\nSelectedReader=" + std::string(kReader) + "\nServerPort=18472\n");
    {
        const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(18472);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder, 1), 0);
        Report taken = Run();
        close(holder);
        ExpectChecks(taken, {{"local-server", "PASS", "port-taken"}});
        const nlohmann::json& facts = Find(taken, "local-server")->at("facts");
        EXPECT_EQ(facts["configured-port"], 18472);
        EXPECT_EQ(facts["would-take-port"], 18473);
        EXPECT_EQ(facts["holder-pid"], static_cast<long long>(getpid()));
        Report free = Run();
        ExpectChecks(free, {{"local-server", "PASS", "ok"}});
        EXPECT_EQ(Find(free, "local-server")->at("facts")["would-take-port"], 18472);
    }

    // A card of another kind in the second reader, none chosen: no VarolanCard anywhere.
    WriteSettings("[Settings]\nServerPort=8080\n");
    test::ForeignCard other(35964, HexToBytes("3B8F8001804F0CA000000306030001000000006A"));
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(sim::test::WaitForReader("Virtual PCD 00 01", SCARD_STATE_PRESENT));
    Report foreign = Run();
    ExpectChecks(foreign, {{"card", "FAIL", "not-varolancard"}});
    reader = Find(foreign, "reader", "Virtual PCD 00 01");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ((*reader)["verdict"], "PASS");
    EXPECT_EQ((*reader)["facts"]["varolancard"], false);
    EXPECT_EQ(Find(foreign, "selected-reader"), nullptr);  // none is configured
}

// With a card session open the agent holds a session ID and has issued a launch token; the
// report shows the agent, its log and the card's serial, and neither secret.
TEST_F(Diagnose, ARunningAgentWithASessionIsReportedWithoutItsSecrets) {
    StartAgent();
    ASSERT_EQ(card->control("push"), "OK");
    ASSERT_TRUE(test::WaitFor([&] { return !test::ReadFile(launched).empty(); }, 60s))
        << test::ReadFile(trace) << test::ReadFile(agentLog);
    const auto sessions = service->State().Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    std::string launch = test::ReadFile(launched);
    launch = launch.substr(0, launch.find('\n'));
    const std::string token = launch.substr(launch.rfind('/') + 1);
    ASSERT_EQ(token.size(), 32u) << launch;
    secrets.push_back(sessions[0].sessionID);
    secrets.push_back(token);

    // The log line of the session is in the agent's log once its queue has been drained.
    Report report;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            report = Run();
            const nlohmann::json* agentCheck = Find(report, "agent");
            return agentCheck && agentCheck->at("facts")
                                         .value("status-log", nlohmann::json())
                                         .dump()
                                         .find("Got card session") != std::string::npos;
        },
        10s))
        << report.json.dump(2);
    ExpectChecks(report, {{"agent", "PASS", "ok"},
                          {"local-server", "PASS", "ok"},
                          {"card", "PASS", "ok"},
                          {"server", "PASS", "ok"}});
    const nlohmann::json& facts = Find(report, "agent")->at("facts");
    EXPECT_EQ(facts["card-serial"], kSerial);
    EXPECT_EQ(facts["card-session"], "yes");
    EXPECT_EQ(Find(report, "local-server")->at("facts").at("agent-port"), 8080);
    // The person's form of the same report.
    const Report text = Run({}, false);
    EXPECT_NE(text.text.find("[PASS] Running agent: "), std::string::npos) << text.text;
    EXPECT_NE(text.text.find(kSerial), std::string::npos);
    EXPECT_EQ(agent.WaitExit(0ms), -1) << "the diagnosis must leave the agent running";
}

TEST_F(Diagnose, NoSmartCardServiceAndAServiceWithoutReaders) {
    test::PrivatePcscd isolated;
    ASSERT_TRUE(isolated.ok()) << "needs root and unshare";
    Report none = Run(isolated.Enter());
    ExpectChecks(none, {{"smartcard-service", "FAIL", "not-running"},
                        {"readers", "SKIP", "skipped"},
                        {"card", "SKIP", "skipped"}});
    EXPECT_EQ(Find(none, "smartcard-service")->at("facts").at("socket-present"), false);
    EXPECT_EQ(none.status, 1);

    ASSERT_TRUE(isolated.StartDaemon(dir.path() + "/private-pcscd.log"));
    Report empty = Run(isolated.Enter());
    ExpectChecks(empty, {{"smartcard-service", "PASS", "ok"},
                         {"readers", "FAIL", "no-reader"},
                         {"selected-reader", "FAIL", "selected-reader-missing"}});
    EXPECT_EQ(empty.status, 1);
}

TEST_F(Diagnose, TheServiceKilledUnderARunningAgent) {
    test::PrivatePcscd isolated;
    ASSERT_TRUE(isolated.ok()) << "needs root and unshare";
    ASSERT_TRUE(isolated.StartDaemon(dir.path() + "/private-pcscd.log"));
    std::vector<std::string> enter = isolated.Enter();
    std::vector<std::string> args(enter.begin() + 1, enter.end());
    args.push_back(kAgentBinary);
    std::vector<std::string> env = Environment();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    ASSERT_TRUE(agent.Start(enter[0], env, agentLog, args));
    const auto shortStatus = [&](const std::string& text) {
        return test::ReadFile(trace).find("short|" + text + "\n") != std::string::npos;
    };
    ASSERT_TRUE(test::WaitFor([&] { return shortStatus("No card reader"); }, 30s))
        << test::ReadFile(trace) << test::ReadFile(agentLog);

    isolated.KillDaemon();
    ASSERT_TRUE(test::WaitFor([&] { return shortStatus("No smart card services"); }, 30s))
        << test::ReadFile(trace);
    Report killed = Run(isolated.Enter());
    ExpectChecks(killed, {{"smartcard-service", "FAIL", "not-running"}});
    // The dead daemon's socket file is still there: the cause is the daemon, not the socket.
    EXPECT_EQ(Find(killed, "smartcard-service")->at("facts").at("socket-present"), true);
    EXPECT_EQ(agent.WaitExit(0ms), -1) << "the diagnosis must leave the agent running";
}

}  // namespace
