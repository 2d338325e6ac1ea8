// The agent's own messages about TLS: a failed request names the check that failed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "server/HttpClient.h"
#include "server/TWebClient.h"
#include "support/AppStateScope.h"
#include "support/FakeGuiDispatcher.h"
#include "support/QueuedRecords.h"
#include "support/ScriptedFailedConnectionPrompt.h"
#include "support/TempDir.h"
#include "support/sim/TestService.h"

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

}  // namespace
}  // namespace varolan::test
