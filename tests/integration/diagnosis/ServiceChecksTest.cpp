// The service checks of a diagnosis against real servers on 127.0.0.1: each fault gives its own
// code and verdict, a proxy is named without its password, and no server holds the checks past
// their deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "LocalServers.h"
#include "app/diagnosis/CaFileCheck.h"
#include "app/diagnosis/ServiceChecks.h"
#include "support/AppStateScope.h"
#include "support/QueuedRecords.h"
#include "support/SanitizerSlowdown.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"

namespace varolan::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string Describe(const DiagnosisCheck& check) {
    return std::string(VerdictName(check.verdict)) + " " + check.code + ": " + check.cause + " | " +
           check.next + " | " + check.facts.dump();
}

class ServiceChecksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = StartTestService();
        ASSERT_TRUE(sim) << "the service simulator did not start";
    }
    void TearDown() override {
        if (sim)
            sim->Stop();
    }
    DiagnosisCheck CheckOne(const std::string& url, const std::string& caFile = kTestCaFile,
                            int seconds = 10) {
        auto checks = CheckServices({{url, "configured"}}, caFile,
                                    SteadyClock::now() + std::chrono::seconds(seconds));
        EXPECT_EQ(checks.size(), 1u);
        return checks.empty() ? DiagnosisCheck{} : checks[0];
    }

    AppStateScope state{nullptr, TestCaDeployment()};
    ProxyEnvironmentScope environment;  // no proxy of the machine's applies
    TempDir folder;
    std::unique_ptr<sim::ServiceSim> sim;
};

TEST_F(ServiceChecksTest, EachFaultNamesItsHop) {
    const std::string notPem = folder.file("not-pem.crt");
    std::ofstream(notPem) << "this is not a certificate\n";
    int closedPort = FreePort();
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<std::string()> url;
        std::string caFile;
        CheckVerdict verdict;
        std::string code;
        std::string inCause;  // a piece the cause (or next step) must name
    } cases[] = {
        {"simulator up", [] {}, [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Pass,
         "ok", "fail-over list of 2 addresses"},
        {"certificate for another name", [&] { sim->SetCertificate("wrongname"); },
         [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Fail, "tls-wrong-name",
         "wrong.localhost"},
        // Our check passes one label more under a wildcard; curl's host check does not.
        {"wildcard two labels down", [&] { sim->SetCertificate("wildcard"); },
         [&] { return sim->HttpsURL("b.a.varolan.localhost"); }, kTestCaFile, CheckVerdict::Fail,
         "tls-wrong-name", "another name"},
        {"certificate without a common name", [&] { sim->SetCertificate("nocn"); },
         [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Fail, "tls-own-check",
         "missing common name"},
        {"unknown CA, no CA file", [] {}, [&] { return sim->HttpsURL(); }, "", CheckVerdict::Fail,
         "tls-unknown-issuer", "CAFile in deployment.ini"},
        {"unknown CA, CA file without the root", [&] { sim->SetCertificate("untrusted"); },
         [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Fail, "tls-unknown-issuer",
         kTestCaFile},
        {"CA file that is not PEM", [] {}, [&] { return sim->HttpsURL(); }, notPem,
         CheckVerdict::Fail, "tls-unknown-issuer", notPem},
        {"plain HTTP port asked for TLS", [] {},
         [&] { return "https://127.0.0.1:" + std::to_string(sim->HttpPort()) + "/lbs"; },
         kTestCaFile, CheckVerdict::Fail, "tls-other", "TLS handshake failed"},
        {"service down", [] {},
         [&] { return "https://localhost:" + std::to_string(closedPort) + "/lbs"; }, kTestCaFile,
         CheckVerdict::Fail, "connect-refused", "refused"},
        {"unresolvable name", [] {}, [] { return std::string("https://varolan.invalid/lbs"); },
         kTestCaFile, CheckVerdict::Fail, "dns", "varolan.invalid"},
        {"server error",
         [&] {
             sim->State().SetFault({sim::FaultKind::HttpError, 503});
         },
         [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Fail, "http-status", "503"},
        {"a page that is not the list", [&] { sim->State().SetFailOverReply("<html>Log in"); },
         [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Fail, "not-failover-list",
         "<html>Log in"},
        {"an empty list", [&] { sim->State().SetFailOverReply(""); },
         [&] { return sim->HttpsURL(); }, kTestCaFile, CheckVerdict::Fail, "not-failover-list",
         "empty"},
        {"not an address", [] {}, [] { return std::string("ftp://localhost/lbs"); }, kTestCaFile,
         CheckVerdict::Fail, "bad-address", "https://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim->SetCertificate("localhost"));
        sim->State().ClearFault();
        sim->State().SetFailOverList({"https://localhost/lbs-a", "https://localhost/lbs-b"});
        c.arrange();
        const std::string url = c.url();
        DiagnosisCheck check = CheckOne(url, c.caFile);
        EXPECT_EQ(check.key, "server");
        EXPECT_EQ(check.verdict, c.verdict) << Describe(check);
        EXPECT_EQ(check.code, c.code) << Describe(check);
        EXPECT_NE((check.cause + " " + check.next).find(c.inCause), std::string::npos)
            << Describe(check);
        EXPECT_EQ(check.facts.value("url", ""), url);
        EXPECT_EQ(check.facts.value("role", ""), "configured");
        EXPECT_EQ(check.facts.value("proxy", ""), "none");
        if (c.verdict == CheckVerdict::Pass) {
            EXPECT_EQ(check.facts.value("http-status", 0), 200);
            EXPECT_EQ(check.facts.value("failover-entries", 0), 2);
            EXPECT_EQ(check.facts.value("tls-version", "").rfind("TLSv1.", 0), 0u);
            EXPECT_EQ(check.facts.value("address", ""),
                      "127.0.0.1:" + std::to_string(sim->HttpsPort()));
        } else {
            EXPECT_FALSE(check.next.empty()) << Describe(check);
        }
    }
    // The diagnosis posts nothing into the status log (it may run inside a running agent).
    EXPECT_EQ(TakeQueuedErrors(), std::vector<std::string>{});
}

TEST_F(ServiceChecksTest, AServerThatOffersOnlyTls11IsNamed) {
    const int port = FreePort();
    ChildProcess server({"openssl", "s_server", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-cert",
                         kTestCaFolder + "/localhost.pem", "-key", kTestCaFolder + "/localhost.key",
                         "-accept", "127.0.0.1:" + std::to_string(port), "-www"},
                        folder.file("s_server.log"));
    ASSERT_TRUE(server.Running() && WaitForPort(port)) << "openssl s_server -tls1_1 did not start";
    DiagnosisCheck check = CheckOne("https://localhost:" + std::to_string(port) + "/lbs");
    EXPECT_EQ(check.verdict, CheckVerdict::Fail);
    EXPECT_EQ(check.code, "tls-version") << Describe(check);
    EXPECT_NE(check.cause.find("older than 1.2"), std::string::npos) << check.cause;
}

TEST_F(ServiceChecksTest, TheCaFileCheckLoadsTheTestRoot) {
    const std::string both = folder.file("both.pem");
    std::ofstream(both) << std::ifstream(kTestCaFile).rdbuf()
                        << std::ifstream(kTestCaFolder + "/localhost.pem").rdbuf();
    DiagnosisCheck one = CheckCaFile(kTestCaFile);
    EXPECT_EQ(one.verdict, CheckVerdict::Pass);
    EXPECT_EQ(one.code, "ok");
    EXPECT_EQ(one.facts.value("certificates", 0), 1);
    DiagnosisCheck two = CheckCaFile(both);
    EXPECT_EQ(two.facts.value("certificates", 0), 2) << Describe(two);
    EXPECT_NE(two.cause.find("2 certificates"), std::string::npos);
}

// Servers are checked side by side: a server that takes the connection and never answers costs
// the time up to the deadline, not that time per server, and the others are still reported.
TEST_F(ServiceChecksTest, ServersCheckedInParallelEndByTheDeadline) {
    SilentServer silentA, silentB;
    ASSERT_GT(silentA.Port(), 0);
    const auto silentUrl = [](int port) {
        return "https://localhost:" + std::to_string(port) + "/lbs";
    };
    const std::vector<ServiceTarget> targets = {
        {sim->HttpsURL(), "configured"},
        {silentUrl(silentA.Port()), "fail-over"},
        {silentUrl(silentB.Port()), "fail-over"},
        {"http://127.0.0.1:" + std::to_string(FreePort()) + "/lbs", "fail-over"},
    };
    // Under a sanitizer a TLS handshake alone takes a second: the bounds widen with it, the
    // deadline staying below a request's own 10 s connection limit.
    const std::chrono::milliseconds slack(300 * test::kSanitizerSlowdown);
    const auto budget = std::chrono::milliseconds(1500 * std::min(test::kSanitizerSlowdown, 3));
    const SteadyClock::time_point start = SteadyClock::now();
    auto checks = CheckServices(targets, kTestCaFile, start + budget);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    std::cout << "[ FIGURE ] four servers, two silent, deadline " << budget.count()
              << " ms: done in " << took.count() << " ms" << std::endl;
    EXPECT_LT(took, budget + slack);
    ASSERT_EQ(checks.size(), targets.size());
    EXPECT_EQ(checks[0].code, "ok") << Describe(checks[0]);
    for (int i : {1, 2}) {
        EXPECT_EQ(checks[i].code, "timeout") << Describe(checks[i]);
        EXPECT_EQ(checks[i].facts.value("url", ""), targets[i].url);
        EXPECT_EQ(checks[i].facts.value("role", ""), "fail-over");
        EXPECT_GE(checks[i].facts.value("elapsed-ms", 0), (budget - slack).count());
    }
    EXPECT_EQ(checks[3].code, "connect-refused") << Describe(checks[3]);
    // The fast answers do not wait for the slow ones.
    EXPECT_LT(checks[0].facts.value("elapsed-ms", 0), budget.count() * 2 / 3);
    // No time left at all: reported, not attempted.
    auto late = CheckServices({{sim->HttpsURL(), "configured"}}, kTestCaFile, SteadyClock::now());
    EXPECT_EQ(late.at(0).code, "timeout");
    EXPECT_EQ(late.at(0).facts.value("elapsed-ms", -1), 0);
    EXPECT_EQ(late.at(0).facts.value("http-status", -1), 0);
}

}  // namespace
}  // namespace varolan::test
