// The service checks through a proxy taken from the environment, as libcurl takes it: tinyproxy
// on 127.0.0.1 with and without Basic authentication. The proxy is named, its password never.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "LocalServers.h"
#include "app/diagnosis/ServiceChecks.h"
#include "support/AppStateScope.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"

namespace varolan::test {
namespace {

const std::string kUser = "diaguser";
const std::string kPassword = "Pr0xy-Secret-77";

class ProxyChecksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = StartTestService();
        ASSERT_TRUE(sim) << "the service simulator did not start";
    }
    void TearDown() override {
        if (sim)
            sim->Stop();
    }
    DiagnosisCheck Check(const std::string& url) {
        auto checks = CheckServices({{url, "configured"}}, kTestCaFile,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(10));
        return checks.at(0);
    }

    AppStateScope state{nullptr, TestCaDeployment()};
    ProxyEnvironmentScope environment;
    TempDir folder;
    std::unique_ptr<sim::ServiceSim> sim;
};

TEST_F(ProxyChecksTest, AnOpenProxyIsNamedAndUsed) {
    TinyProxy proxy(folder.path());
    ASSERT_TRUE(proxy.Running()) << "tinyproxy did not start";
    environment.Set("https_proxy", proxy.Address());
    DiagnosisCheck check = Check(sim->HttpsURL());
    EXPECT_EQ(check.code, "ok") << check.cause << " " << check.facts.dump();
    EXPECT_EQ(check.facts.value("proxy", ""), proxy.Address() + "/");
    EXPECT_EQ(check.facts.value("proxy-variable", ""), "https_proxy");
    EXPECT_EQ(check.facts.value("proxy-connect-status", 0), 200);
    // The address connected to is the proxy's.
    EXPECT_EQ(check.facts.value("address", ""), "127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_NE(check.cause.find("through the proxy"), std::string::npos) << check.cause;
}

TEST_F(ProxyChecksTest, ProxyFaultsAreNamedAndNoPasswordIsShown) {
    TinyProxy proxy(folder.path(), kUser, kPassword);
    ASSERT_TRUE(proxy.Running()) << "tinyproxy did not start";
    const int deadPort = FreePort();
    struct Case {
        std::string name, variable, value, noProxy, url;
        std::string code;
        long connectStatus;  // the proxy's answer to CONNECT; 0: none
    } cases[] = {
        {"right credentials", "HTTPS_PROXY", proxy.Address(kUser, kPassword), "", "", "ok", 200},
        // tinyproxy answers wrong credentials with 401, missing ones with 407.
        {"wrong password", "https_proxy", proxy.Address(kUser, "not-" + kPassword), "", "",
         "proxy-auth", 401},
        {"no credentials", "ALL_PROXY", proxy.Address(), "", "", "proxy-auth", 407},
        {"proxy down", "https_proxy",
         "http://" + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(deadPort), "", "",
         "proxy", 0},
        {"server down behind the proxy", "https_proxy", proxy.Address(kUser, kPassword), "",
         "https://localhost:" + std::to_string(deadPort) + "/lbs", "proxy", 500},
        // Exempted by no_proxy: the dead proxy is never asked.
        {"no_proxy names the server", "https_proxy",
         "http://" + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(deadPort),
         "example.org, .localhost", "", "ok", 0},
    };
    std::string everything;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironmentScope scope;
        scope.Set(c.variable, c.value);
        if (!c.noProxy.empty())
            scope.Set("no_proxy", c.noProxy);
        DiagnosisCheck check = Check(c.url.empty() ? sim->HttpsURL() : c.url);
        const std::string all = check.title + check.cause + check.next + check.facts.dump();
        everything += all;
        EXPECT_EQ(check.code, c.code) << all;
        if (c.noProxy.empty()) {
            EXPECT_EQ(check.facts.value("proxy-variable", ""), c.variable) << all;
            EXPECT_NE(check.facts.value("proxy", "").find("127.0.0.1"), std::string::npos) << all;
        } else {
            EXPECT_EQ(check.facts.value("proxy", ""), "none") << all;
        }
        EXPECT_EQ(check.facts.value("proxy-connect-status", 0L), c.connectStatus) << all;
        if (c.code == "proxy-auth") {
            EXPECT_NE(check.cause.find(std::to_string(c.connectStatus)), std::string::npos) << all;
            EXPECT_NE(check.next.find(c.variable), std::string::npos) << all;
        }
    }
    // The user shows masked; no password, right or wrong, appears anywhere.
    EXPECT_NE(everything.find("http://***:***@127.0.0.1:"), std::string::npos);
    EXPECT_EQ(everything.find(kPassword), std::string::npos) << everything;
    EXPECT_EQ(everything.find(kUser), std::string::npos) << everything;
}

}  // namespace
}  // namespace varolan::test
