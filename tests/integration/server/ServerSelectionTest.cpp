// Choosing the server: the configured one, then the fail-over servers; the error report.
#include "ServerTestFixture.h"
#include "common/ByteConv.h"
#include "server/ServerErrorHook.h"

namespace varolan::test {
namespace {

// The configured server refuses connections, so connect must move on to the fail-over list; the
// test expects it to stop at the first entry that answers, leaving the unresolvable second entry
// as the active choice never reached.
TEST_F(ServerTest, ConnectWalksToTheFirstFailOverServerThatAnswers) {
    // The configured server is down; the first fail-over entry is another base path on the
    // running simulator.
    sim::ServiceSimOptions options;
    // A second simulator is started only to have a real address that then refuses connections.
    sim::ServiceSim down(options);
    ASSERT_TRUE(down.Start());
    std::string downURL = down.HttpURL();
    ASSERT_TRUE(down.SetRefusing(true));
    App().serverURL.set(downURL);
    const std::string backup = sim->HttpsURL("localhost", "/backup");
    App().failOverServers.set({backup, "https://never.invalid/lbs"});
    // The simulator's fail-over reply differs from the configured list, so the final list shows
    // which one was kept.
    sim->State().SetFailOverList({"https://one.example/lbs", "https://two.example/lbs"});

    ASSERT_TRUE(client->connect());
    EXPECT_TRUE(client->connected.load());
    EXPECT_EQ(App().activeServerURL.get(), backup);
    EXPECT_EQ(prompt->Showings().size(), 3u);  // the configured server's three dialogs
    auto messages = DrainMessages();
    std::vector<std::string> selection;
    for (const auto& m : messages) {
        for (const char* prefix : {"E:Failed to get fail over list",
                                   "E:Failed to connect to: ", "S:Successfully connected to: "}) {
            // rfind with position 0 is a starts-with test, so only the selection messages are
            // kept, in their original order.
            if (m.rfind(prefix, 0) == 0)
                selection.push_back(m);
        }
    }
    // Order: fetching the fail-over list from the down server fails first, then its connect, then
    // the backup succeeds.
    EXPECT_EQ(selection,
              (std::vector<std::string>{"E:Failed to get fail over list from server: " + downURL,
                                        "E:Failed to connect to: " + downURL,
                                        "S:Successfully connected to: " + backup}));
    // After connecting, the stored fail-over list is the one the backup server returned, not the
    // configured one.
    EXPECT_EQ(App().failOverServers.get(),
              (std::vector<std::string>{"https://one.example/lbs", "https://two.example/lbs"}));
    // Later paths are built on the fail-over address.
    client->checkCardSession("x");
    // The base path of the fail-over URL, here /backup, prefixes later request paths.
    EXPECT_EQ(sim->State().Requests().back().target, "/backup/sc/checksession?SID=x");
}

// The configured HTTPS address and the single fail-over entry (plain HTTP under /b) are both the
// refusing simulator; the two scripted Cancel answers end each server's retry dialog at once.
TEST_F(ServerTest, ConnectFailsWhenEveryServerFails) {
    ASSERT_TRUE(sim->SetRefusing(true));
    App().failOverServers.set({sim->HttpURL("/b")});
    prompt->Script({TryAgainAnswer::Cancel, TryAgainAnswer::Cancel});
    EXPECT_FALSE(client->connect());
    EXPECT_FALSE(client->connected.load());
    // The active URL is left on the last server tried, even though connect failed.
    EXPECT_EQ(App().activeServerURL.get(), sim->HttpURL("/b"));
    auto failed = Only(DrainMessages(), "E:Failed to connect to: ");
    EXPECT_EQ(failed, (std::vector<std::string>{"E:Failed to connect to: " + sim->HttpsURL(),
                                                "E:Failed to connect to: " + sim->HttpURL("/b")}));
}

// An empty reply counts as a failed fetch: it returns false, reports an error, keeps the old list
// and shows no retry dialog.
TEST_F(ServerTest, AnEmptyFailOverReplyIsAFailedConnectionAndKeepsTheList) {
    App().failOverServers.set({"https://kept.example/lbs"});
    sim->State().SetFailOverReply("");
    EXPECT_FALSE(client->getFailOverList());
    EXPECT_EQ(App().failOverServers.get(), std::vector<std::string>{"https://kept.example/lbs"});
    EXPECT_EQ(
        DrainMessages(),
        std::vector<std::string>{"E:Failed to get fail over list from server: " + sim->HttpsURL()});
    EXPECT_TRUE(prompt->Showings().empty());
}

// The reply is split on each separator byte, so a trailing separator yields a final empty entry
// instead of being dropped.
TEST_F(ServerTest, AFailOverListWithTrailingSeparatorsHasAnEmptyLastEntry) {
    sim->State().SetFailOverReply("https://a.example/lbs\x1Ehttps://b.example/lbs\x1E");
    EXPECT_TRUE(client->getFailOverList());
    EXPECT_EQ(App().failOverServers.get(),
              (std::vector<std::string>{"https://a.example/lbs", "https://b.example/lbs", ""}));
}

// Three gates are checked in turn: an empty session ID sends nothing, a disconnected client sends
// nothing, and only then is the error posted.
TEST_F(ServerTest, QueuedErrorsAreRaisedOnlyWithAConnectedClientAndASession) {
    ASSERT_TRUE(client->connect());
    auto session = client->getCardSession("A123456789", "\x01\x02", "\x03", 8080);
    ASSERT_TRUE(session);
    // No session of the inserted card: nothing is sent.
    EXPECT_FALSE(RaiseQueuedErrorOnServer(client, "", "first"));
    client->connected.store(false);
    EXPECT_FALSE(RaiseQueuedErrorOnServer(client, session->sessionID, "second"));
    client->connected.store(true);
    EXPECT_TRUE(RaiseQueuedErrorOnServer(client, session->sessionID, "Card read\r\nfailed & 100%"));
    auto raised = sim->State().RaisedErrors();
    ASSERT_EQ(raised.size(), 1u);
    // The CR LF pair in the message becomes a single space in what the server stores and in
    // lastRaisedError.
    EXPECT_EQ(raised[0],
              std::make_pair(session->sessionID, std::string("Card read failed & 100%")));
    EXPECT_EQ(App().lastRaisedError.get(), "Card read failed & 100%");
    auto request = sim->State().RequestsTo("/sc/raiseerror").back();
    // The error text is percent-encoded in the query: space as %20, & as %26 and % as %25.
    EXPECT_NE(request.target.find("?ErrorCode=Card%20read%20failed%20%26%20100%25&SID="),
              std::string::npos)
        << request.target;
    // A refusal leaves lastRaisedError alone.
    sim->State().InvalidateSession(session->sessionID);
    // Once the session is invalidated the server refuses, the call returns false and the last
    // raised error stays as it was.
    EXPECT_FALSE(client->raiseServerErrorMessage("third", session->sessionID));
    EXPECT_EQ(App().lastRaisedError.get(), "Card read failed & 100%");
}

}  // namespace
}  // namespace varolan::test
