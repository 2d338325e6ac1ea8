// The agent's own messages about TLS: a failed request names the check that failed, and a
// deployment CA file that cannot be loaded is named once, at start-up, however many
// connections then find it so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "server/HttpClient.h"
#include "server/TWebClient.h"
#include "support/FakeGuiDispatcher.h"
#include "support/QueuedRecords.h"
#include "support/ScriptedFailedConnectionPrompt.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"
#include "unit/app/ControllerFixture.h"

namespace varolan::test {
namespace {

size_t Count(const std::vector<std::string>& lines, const std::string& piece) {
    size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(piece) != std::string::npos ? 1 : 0;
    return count;
}

TEST(TlsMessages, AFailedRequestNamesTheCheckThatFailed) {
    AppStateScope state(nullptr, TestCaDeployment());
    auto sim = StartTestService();
    ASSERT_TRUE(sim);
    FakeGuiDispatcher gui;
    ScriptedFailedConnectionPrompt prompt(&gui);
    TWebClient client(App(), &gui, &prompt);
    struct Case {
        std::string certificate, host, cause;
    } cases[] = {
        {"untrusted", "localhost", "(the server's certificate is from an unknown issuer)"},
        {"wrongname", "localhost", "(the server's certificate is for another name)"},
        {"wildcard", "b.a.varolan.localhost", "(the server's certificate is for another name)"},
        {"nocn", "localhost",
         "(the program's own certificate check rejected the server's certificate)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        ASSERT_TRUE(sim->SetCertificate(c.certificate));
        prompt.Script({TryAgainAnswer::Cancel});
        EXPECT_EQ(client.getURL(sim->HttpsURL(c.host) + "/sc/failoverlist"), "");
        std::vector<std::string> errors = TakeQueuedErrors();
        // The transport's own text first, then what failed; the dialog shows the same.
        const size_t named = Count(errors, "Failed to get data from server: ");
        EXPECT_EQ(named, 2u);
        EXPECT_EQ(Count(errors, c.cause), named) << ::testing::PrintToString(errors);
        ASSERT_FALSE(prompt.Showings().empty());
        EXPECT_NE(prompt.Showings().back().message.find(c.cause), std::string::npos);
    }
    // A failure that is not TLS keeps its text as it was.
    sim->SetRefusing(true);
    prompt.Script({TryAgainAnswer::Cancel});
    EXPECT_EQ(client.getURL(sim->HttpsURL() + "/sc/failoverlist"), "");
    std::vector<std::string> errors = TakeQueuedErrors();
    EXPECT_EQ(Count(errors, "Failed to get data from server: "), 2u);
    EXPECT_EQ(Count(errors, "certificate"), 0u) << ::testing::PrintToString(errors);
    sim->Stop();
}

// A process that never went through the start-up (an update check, say) hears of it from its
// first connection, and once only.
TEST(TlsMessages, ConnectionsNameAnUnusableCaFileOnce) {
    TempDir files;
    const std::string caFile = files.file("ca-folder.pem");
    std::filesystem::create_directory(caFile);
    DeploymentValues deployment = DefaultDeployment();
    deployment.caFile = caFile;
    AppStateScope state(nullptr, deployment);
    auto sim = StartTestService();
    ASSERT_TRUE(sim);
    for (int i = 0; i < 3; ++i) {
        HttpClient client;
        HttpRequest request;
        request.url = sim->HttpsURL() + "/sc/failoverlist";
        EXPECT_FALSE(client.Perform(request).ok);
    }
    const std::vector<std::string> errors = TakeQueuedErrors();
    EXPECT_EQ(Count(errors, "The CA file " + caFile + " (CAFile of deployment.ini) cannot be used"),
              1u)
        << ::testing::PrintToString(errors);
    sim->Stop();
}

using CaFileStartUp = ControllerTest;

TEST_F(CaFileStartUp, AnUnusableCaFileIsNamedOnceAtStartUp) {
    TempDir files;
    const std::string caFile = files.file("deployment-ca.pem");
    std::ofstream(caFile) << "not a certificate\n";
    DeploymentValues deployment = DefaultDeployment();
    deployment.caFile = caFile;
    SetDeploymentForTest(deployment);
    auto sim = StartTestService();
    ASSERT_TRUE(sim);

    const std::string named =
        "The CA file " + caFile + " (CAFile of deployment.ini) cannot be used: ";
    ASSERT_TRUE(controller().FormCreate());
    drain();
    // Named at start-up, before any connection, with OpenSSL's reason.
    EXPECT_EQ(Count(log(), named), 1u) << ::testing::PrintToString(log());
    EXPECT_EQ(Count(log(), named + "no certificate or crl found"), 1u);
    // Every later connection finds the file as unusable; none names it again.
    for (int i = 0; i < 3; ++i) {
        HttpClient client;
        HttpRequest request;
        request.url = sim->HttpsURL() + "/sc/failoverlist";
        HttpResult result = client.Perform(request);
        EXPECT_FALSE(result.ok);
        // The system trust store alone does not know the test root.
        EXPECT_EQ(result.tlsFailure, TlsFailure::UnknownIssuer) << result.errorMessage;
    }
    drain();
    EXPECT_EQ(Count(log(), named), 1u) << ::testing::PrintToString(log());
    sim->Stop();
}

TEST_F(CaFileStartUp, AGoodCaFileIsNotMentioned) {
    SetDeploymentForTest(TestCaDeployment());
    ASSERT_TRUE(controller().FormCreate());
    drain();
    EXPECT_EQ(Count(log(), "The CA file "), 0u);
}

}  // namespace
}  // namespace varolan::test
