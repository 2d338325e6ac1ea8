// Server certificates: the check of the common name runs in addition to OpenSSL's chain
// verification and curl's host-name check, and the stricter verdict holds.
#include <openssl/x509.h>

#include "ServerTestFixture.h"
#include "server/CertificateCheck.h"

namespace varolan::test {
namespace {

TEST(CertificateCheck, VerdictTable) {
    struct Case {
        int depth;
        bool preverify;
        std::string subject, host;
        bool accept;
        std::string error;
    } cases[] = {
        // Issuer certificates stand or fall with OpenSSL's verdict.
        {1, true, "/CN=Some Root", "localhost", true, ""},
        {1, false, "/CN=Some Root", "localhost", false, ""},
        {0, true, "/O=X/CN=LocalHost", "localhost", true, ""},
        // A matching name never overrules a failed chain.
        {0, false, "/O=X/CN=localhost", "localhost", false, ""},
        {0, true, "/CN=localhost/O=X", "LOCALHOST", true, ""},
        {0, true, "/CN=*.example.com", "a.example.com", true, ""},
        {0, true, "/CN=*.example.com", "b.a.example.com", true, ""},
        {0, true, "/CN=*.example.com", "example.com", false,
         "Invalid server certificate, invalid common name: example.com:.example.com"},
        {0, true, "/CN=*.example.com", "com", false,
         "Invalid server certificate, invalid common name: com:.example.com"},
        {0, true, "/CN=wrong.example.com", "localhost", false,
         "Invalid server certificate, invalid common name: localhost:wrong.example.com"},
        {0, true, "/O=Varolan Test/OU=Ops", "localhost", false,
         "Invalid server certificate, missing common name: /O=Varolan Test/OU=Ops"},
    };
    for (const Case& c : cases) {
        CertificateVerdict v = CheckServerCertificate(c.depth, c.preverify, c.subject, c.host);
        EXPECT_EQ(v.accept, c.accept) << c.subject << " for " << c.host;
        EXPECT_EQ(v.error, c.error) << c.subject << " for " << c.host;
    }
}

TEST_F(ServerTest, CertificateCases) {
    struct Case {
        std::string certificate, host;
        bool ok;
        std::string message;  // our check's message, empty when it posts none
    } cases[] = {
        {"localhost", "localhost", true, ""},
        {"wildcard", "a.varolan.localhost", true, ""},
        // Our check lets two labels below pass; curl's host-name check does not.
        {"wildcard", "b.a.varolan.localhost", false, ""},
        {"wildcard", "varolan.localhost", false,
         "Invalid server certificate, invalid common name: varolan.localhost:.varolan.localhost"},
        {"wrongname", "localhost", false,
         "Invalid server certificate, invalid common name: localhost:wrong.localhost"},
        {"nocn", "localhost", false,
         "Invalid server certificate, missing common name: /O=Varolan Test"},
        // A chain from a root nobody trusts: OpenSSL's verdict holds whatever the name.
        {"untrusted", "localhost", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate + " for " + c.host);
        ASSERT_TRUE(sim->SetCertificate(c.certificate));
        prompt->Script({TryAgainAnswer::Cancel});
        std::string reply = client->getURL(sim->HttpsURL(c.host) + "/sc/failoverlist");
        auto messages = DrainMessages();
        EXPECT_EQ(!reply.empty(), c.ok);
        std::vector<std::string> expected;
        if (!c.message.empty())
            expected.push_back("E:" + c.message);
        auto check = Only(messages, "E:Invalid server certificate");
        EXPECT_EQ(check, expected);
        if (!c.ok) {
            EXPECT_EQ(Only(messages, "E:Failed to get data from server: ").size(), 2u);
            EXPECT_FALSE(Only(messages, "SS:Error").empty());
            EXPECT_TRUE(sim->State().Requests().empty());  // nothing reached the server
        }
        sim->State().ClearRecords();
    }
}

TEST_F(ServerTest, TheDeploymentCaFileIsWhatMakesTheTestRootTrusted) {
    DeploymentValues deployment = DefaultDeployment();  // no extra CA file
    SetDeploymentForTest(deployment);
    TWebClient plain(App(), gui.get(), prompt.get());
    prompt->Script({TryAgainAnswer::Cancel});
    EXPECT_EQ(plain.getURL(Https("/sc/failoverlist")), "");
    EXPECT_TRUE(sim->State().Requests().empty());
}

}  // namespace
}  // namespace varolan::test
