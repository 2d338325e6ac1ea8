// The transport against the simulator: addresses, request format, retries and the dialog,
// connection reuse.
#include "ServerTestFixture.h"

#include <atomic>
#include <thread>

#include "server/HttpClient.h"
#include "server/RequestScope.h"

namespace varolan::test {
namespace {

using sim::Fault;
using sim::FaultKind;

Fault Failing(FaultKind kind, int count = -1) {
    Fault fault;
    fault.kind = kind;
    fault.remaining = count;
    return fault;
}

TEST_F(ServerTest, SessionIdIsAppendedUnencodedWithTheRightSeparator) {
    struct Case {
        std::string path;
        std::string sessionID;
        std::string expectedTail;
    } cases[] = {
        {"/sc/cardinfo", "AB+12", "/lbs/sc/cardinfo?SID=AB+12"},
        {"/sc/raiseerror?ErrorCode=x", "S9", "/lbs/sc/raiseerror?ErrorCode=x&SID=S9"},
        {"/sc/cardinfo", "", "/lbs/sc/cardinfo"},
    };
    for (const Case& c : cases) {
        sim->State().ClearRecords();
        client->getURL(Https(c.path), c.sessionID);
        auto requests = sim->State().Requests();
        ASSERT_EQ(requests.size(), 1u) << c.path;
        EXPECT_EQ(requests[0].target, c.expectedTail);
    }
}

TEST_F(ServerTest, PostSendsAnEncodedFormInListOrderWithTheFixedHeaders) {
    sim->State().ScriptReply("/sc/diag/", "success");
    std::string reply =
        client->postURL({"Zeta=a b&c", "Alpha=x=y", "Empty="}, Http("/sc/diag/"), "");
    EXPECT_EQ(reply, "success");
    auto requests = sim->State().RequestsTo("/sc/diag/");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.body, "Zeta=a%20b%26c&Alpha=x%3Dy&Empty=");
    ASSERT_EQ(r.params.size(), 3u);
    EXPECT_EQ(r.params[0], std::make_pair(std::string("Zeta"), std::string("a b&c")));
    EXPECT_EQ(r.params[1], std::make_pair(std::string("Alpha"), std::string("x=y")));
    EXPECT_EQ(r.userAgent, "Varolan Card Utility 4.0.20");
    EXPECT_EQ(r.connectionHeader, "keep-alive");
    EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
    EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(ServerTest, SslFlagMovesAnHttpAddressToHttps) {
    // The HTTPS listener's port under an "HTTP://" address: only a TLS request gets an answer.
    std::string address = "HTTP://localhost:" + std::to_string(sim->HttpsPort()) + "/lbs/sc/diag/";
    EXPECT_EQ(client->postURL({"Log=x"}, address, "", true), "SUCCESS");
    EXPECT_EQ(sim->State().RequestsTo("/sc/diag/").at(0).listener, "https");
}

TEST_F(ServerTest, EveryAttemptFailingGivesThreeDialogsThenAnEmptyResult) {
    sim->State().SetFault(Failing(FaultKind::HttpError));
    EXPECT_EQ(client->getURL(Https("/sc/failoverlist")), "");
    EXPECT_EQ(sim->State().Requests().size(), 4u);
    auto showings = prompt->Showings();
    ASSERT_EQ(showings.size(), 3u);
    EXPECT_EQ(showings[0].message, "HTTP/1.1 500 Internal Server Error");
    const std::string text = "E:Failed to get data from server: HTTP/1.1 500 Internal Server Error";
    auto messages = DrainMessages();
    EXPECT_EQ(Only(messages, "E:"), std::vector<std::string>(5, text));
    EXPECT_EQ(Only(messages, "SS:"), std::vector<std::string>(4, "SS:Error"));
}

TEST_F(ServerTest, CancelInTheFirstDialogStopsWithAPopup) {
    sim->State().SetFault(Failing(FaultKind::HttpError));
    prompt->Script({TryAgainAnswer::Cancel});
    EXPECT_EQ(client->postURL({"A=1"}, Https("/sc/diag/"), ""), "");
    EXPECT_EQ(sim->State().Requests().size(), 1u);
    EXPECT_EQ(prompt->Showings().size(), 1u);
    const std::string text = "E:Failed to post to server: HTTP/1.1 500 Internal Server Error";
    EXPECT_EQ(Only(DrainMessages(), "E:"), (std::vector<std::string>{text, text + "|popup"}));
}

// A request made for a card is abandoned when the card goes: the dialog open at that moment
// ends, no further attempt is made and no pop-up is posted; on the GUI thread and from a
// worker alike. Without a scope (nobody in particular) the same request retries to the end.
TEST_F(ServerTest, ARequestForACardThatGoesIsAbandonedWithoutAPopup) {
    for (bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker" : "GUI thread");
        sim->State().ClearRecords();
        sim->State().SetFault(Failing(FaultKind::HttpError));
        std::atomic<bool> cardIn{true};
        // The card goes while the first dialog is open; the script would retry otherwise.
        prompt->WhileOpen([&] { cardIn = false; });
        prompt->Script({TryAgainAnswer::TryAgain, TryAgainAnswer::TryAgain});
        std::string reply = "unset";
        std::atomic<bool> done{false};
        auto request = [&] {
            RequestScope forTheCard([&cardIn] { return cardIn.load(); });
            reply = client->postURL({"A=1"}, Https("/sc/diag/"), "");
            done = true;
        };
        if (onWorker) {
            // The worker's dialog is shown by the GUI thread (this one).
            std::thread worker(request);
            while (!done)
                gui->ProcessEventsFor(10);
            worker.join();
        } else {
            request();
        }
        EXPECT_EQ(reply, "");
        EXPECT_EQ(sim->State().Requests().size(), 1u) << "no attempt after the card went";
        EXPECT_EQ(prompt->Showings().size(), onWorker ? 2u : 1u) << "one dialog each";
        const auto errors = Only(DrainMessages(), "E:");
        for (const auto& e : errors)
            EXPECT_EQ(e.find("|popup"), std::string::npos) << e;
        prompt->WhileOpen(nullptr);
    }
}

TEST_F(ServerTest, TryAgainAfterAFailureGetsTheReply) {
    sim->State().SetFault(Failing(FaultKind::HttpError, 2));
    prompt->Script({TryAgainAnswer::TryAgain, TryAgainAnswer::TimerRunsOut});
    EXPECT_EQ(client->getURL(Https("/sc/checksession"), "nope"), "Invalid");
    EXPECT_EQ(sim->State().Requests().size(), 3u);
    EXPECT_EQ(prompt->Showings().size(), 2u);
}

TEST_F(ServerTest, AnEmptyBodyWithStatus200IsASuccess) {
    sim->State().SetFault(Failing(FaultKind::EmptyBody));
    EXPECT_EQ(client->getURL(Https("/sc/cardinfo"), "S"), "");
    EXPECT_EQ(sim->State().Requests().size(), 1u);
    EXPECT_TRUE(prompt->Showings().empty());
    EXPECT_TRUE(DrainMessages().empty());
}

TEST_F(ServerTest, ARefusedConnectionIsRetriedAndReported) {
    ASSERT_TRUE(sim->SetRefusing(true));
    prompt->Script({TryAgainAnswer::Cancel});
    EXPECT_EQ(client->getURL(Http("/sc/failoverlist")), "");
    auto errors = Only(DrainMessages(), "E:");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("E:Failed to get data from server: "), std::string::npos);
    EXPECT_NE(errors[0].find("onnect"), std::string::npos) << errors[0];
    ASSERT_TRUE(sim->SetRefusing(false));
    EXPECT_FALSE(client->getURL(Http("/sc/failoverlist")).empty());
}

TEST_F(ServerTest, AStalledReplyEndsAtTheReadTimeOut) {
    Fault stall = Failing(FaultKind::Stall, 1);
    stall.stallMs = 5000;
    sim->State().SetFault(stall);
    prompt->Script({TryAgainAnswer::TryAgain});
    auto started = std::chrono::steady_clock::now();
    // The second attempt is answered at once.
    EXPECT_FALSE(client->getURL(Http("/sc/failoverlist"), "", 2000, 1000).empty());
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LT(elapsed, std::chrono::milliseconds(4500));
    ASSERT_EQ(prompt->Showings().size(), 1u);
    EXPECT_NE(prompt->Showings()[0].message.find("too slow"), std::string::npos)
        << prompt->Showings()[0].message;
}

TEST_F(ServerTest, ConnectionsAreReusedOnlyWhileTheSessionAllowsIt) {
    struct Case {
        bool session;
        bool reuse;
        size_t connections;
    } cases[] = {{true, true, 1}, {true, false, 5}, {false, false, 5}};
    for (const Case& c : cases) {
        const long long opened = client->ConnectionsOpened();
        if (c.session) {
            UseSession(c.reuse);
        } else {
            App().TakeInsertedCard();
        }
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(client->postURL({"Log=x"}, Https("/sc/diag/"), ""), "SUCCESS");
        }
        // Counted by the client: the server could take a reused port for the same connection.
        EXPECT_EQ(client->ConnectionsOpened() - opened, static_cast<long long>(c.connections))
            << "session " << c.session << " reuse " << c.reuse;
    }
}

TEST_F(ServerTest, AFailureDropsTheReusedConnection) {
    UseSession(true);
    EXPECT_EQ(client->getURL(Https("/sc/checksession"), "x"), "Invalid");
    sim->State().SetFault(Failing(FaultKind::HttpError, 1));
    EXPECT_EQ(client->getURL(Https("/sc/checksession"), "x"), "Invalid");  // fails, then retried
    EXPECT_EQ(client->getURL(Https("/sc/checksession"), "x"), "Invalid");
    auto requests = sim->State().Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].remotePort, requests[1].remotePort);  // reused
    EXPECT_EQ(requests[2].remotePort, requests[3].remotePort);  // fresh after the failure, reused
    // A fresh connection may get the port of the one just closed: the client counts them.
    EXPECT_EQ(client->ConnectionsOpened(), 2);
}

}  // namespace
}  // namespace varolan::test

namespace varolan::test {
namespace {

// No API reply comes near 16 MB: one past it fails the request with one short line (the body
// is neither kept nor logged); one at it is still a reply.
TEST_F(ServerTest, AReplyPastTheSizeBoundFailsWithAClearMessage) {
    const std::string path = "/sc/cardinfo";
    sim->State().ScriptReply(path, std::string(static_cast<size_t>(kMaxReplyBytes), 'x'));
    EXPECT_EQ(client->getURL(Https(path), "S").size(), static_cast<size_t>(kMaxReplyBytes));
    EXPECT_TRUE(DrainMessages().empty());

    sim->State().ScriptReply(path, std::string(static_cast<size_t>(kMaxReplyBytes) + 1, 'x'));
    prompt->Script({TryAgainAnswer::Cancel});
    EXPECT_EQ(client->getURL(Https(path), "S"), "");
    const std::string text =
        "E:Failed to get data from server: The reply is larger than 16777216 bytes";
    // Once when it fails, once (as a pop-up) when the user gives up in the retry dialog.
    EXPECT_EQ(Only(DrainMessages(), "E:"), (std::vector<std::string>{text, text + "|popup"}));
    ASSERT_EQ(prompt->Showings().size(), 1u);
    EXPECT_EQ(prompt->Showings()[0].message, "The reply is larger than 16777216 bytes");
}

}  // namespace
}  // namespace varolan::test
