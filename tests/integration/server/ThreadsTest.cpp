// The retry dialog across threads: it is always shown on the GUI thread; the GUI thread never
// blocks on httpLock while a worker holding it waits for that dialog; a request made on the GUI
// thread while its own request waits in the dialog works and leaves the outer request intact.
#include <future>
#include <thread>

#include "ServerTestFixture.h"
#include "server/ServerErrorHook.h"

namespace varolan::test {
namespace {

sim::Fault ServerErrors(int count) {
    sim::Fault fault;
    fault.kind = sim::FaultKind::HttpError;
    fault.remaining = count;
    return fault;
}

TEST_F(ServerTest, AWorkerAndTheGuiThreadBothRequestingWhileTheServerIsDown) {
    sim->State().SetFault(ServerErrors(-1));
    std::promise<std::string> workerReply;
    std::thread worker([&] { workerReply.set_value(client->getURL(Https("/sc/failoverlist"))); });
    // The worker holds httpLock and waits for its first dialog before the GUI thread asks.
    ASSERT_TRUE(gui->WaitForPending(10000));
    std::string guiReply = client->getURL(Https("/sc/cardinfo"), "S");
    worker.join();
    EXPECT_EQ(workerReply.get_future().get(), "");
    EXPECT_EQ(guiReply, "");
    auto showings = prompt->Showings();
    ASSERT_EQ(showings.size(), 6u);
    for (const auto& s : showings)
        EXPECT_TRUE(s.onGuiThread);
    // One request at a time: the worker's four attempts, then the GUI thread's four.
    auto requests = sim->State().Requests();
    ASSERT_EQ(requests.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(requests[i].path, i < 4 ? "/sc/failoverlist" : "/sc/cardinfo") << i;
    }
}

TEST_F(ServerTest, AWorkerRequestSucceedsAfterTheGuiThreadAnswersItsDialog) {
    sim->State().SetFault(ServerErrors(1));
    prompt->Script({TryAgainAnswer::TryAgain});
    std::promise<std::string> workerReply;
    std::thread worker(
        [&] { workerReply.set_value(client->getURL(Https("/sc/checksession"), "x")); });
    ASSERT_TRUE(gui->WaitForPending(10000));
    gui->RunPending();
    worker.join();
    EXPECT_EQ(workerReply.get_future().get(), "Invalid");
    ASSERT_EQ(prompt->Showings().size(), 1u);
    EXPECT_TRUE(prompt->Showings()[0].onGuiThread);
}

TEST_F(ServerTest, AQueuedErrorRaisedWhileTheGuiThreadsOwnRequestWaitsInTheDialog) {
    ASSERT_TRUE(client->connect());
    auto session = client->getCardSession("A123456789", "", "", 1);
    ASSERT_TRUE(session && session->reuseSocket);
    App().sessionReusesConnection = true;
    sim->State().ClearRecords();
    // Warm the kept-alive connection so that the nested request could be tempted to take it.
    ASSERT_TRUE(client->checkCardSession(session->sessionID));

    sim->State().SetFault(ServerErrors(1));
    std::vector<bool> nestedResults;
    prompt->WhileOpen([&] {
        // What the queue timer does while the dialog is open: report a queued error.
        nestedResults.push_back(
            RaiseQueuedErrorOnServer(client, session->sessionID, "Reader\r\nlost"));
    });
    prompt->Script({TryAgainAnswer::TryAgain});
    auto info = client->getCardInfo(session->sessionID);
    ASSERT_TRUE(info);
    EXPECT_EQ(nestedResults, std::vector<bool>{true});
    EXPECT_EQ(
        sim->State().RaisedErrors(),
        (std::vector<std::pair<std::string, std::string>>{{session->sessionID, "Reader lost"}}));
    EXPECT_EQ(App().lastRaisedError.get(), "Reader lost");
    auto requests = sim->State().Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].path, "/sc/cardinfo");    // failed
    EXPECT_EQ(requests[2].path, "/sc/raiseerror");  // nested, inside the dialog
    EXPECT_EQ(requests[3].path, "/sc/cardinfo");    // the outer retry
    // The outer request kept its own fresh client; the nested one had its own connection.
    EXPECT_NE(requests[2].remotePort, requests[3].remotePort);
    EXPECT_NE(requests[1].remotePort, requests[3].remotePort);
}

TEST_F(ServerTest, AWaitingWorkerGivesUpAtShutDown) {
    sim->State().SetFault(ServerErrors(-1));
    std::promise<std::string> workerReply;
    std::thread worker([&] { workerReply.set_value(client->getURL(Https("/sc/failoverlist"))); });
    ASSERT_TRUE(gui->WaitForPending(10000));
    client->shutdown();  // the GUI loop is gone: nobody will answer the dialog
    worker.join();
    EXPECT_EQ(workerReply.get_future().get(), "");
    EXPECT_TRUE(prompt->Showings().empty());
    auto errors = Only(DrainMessages(), "E:");
    ASSERT_FALSE(errors.empty());
    // The agent is closing: the failure is logged, without a pop-up nobody would see.
    EXPECT_NE(errors.back().find("the program is shutting down."), std::string::npos)
        << errors.back();
    EXPECT_EQ(errors.back().find("|popup"), std::string::npos);
    // And a request made after the shut-down fails at once, without a try or a dialog.
    const size_t requests = sim->State().Requests().size();
    EXPECT_EQ(client->getURL(Https("/sc/failoverlist")), "");
    EXPECT_EQ(sim->State().Requests().size(), requests);
    gui->RunPending();  // the late dialog still shows safely
}

}  // namespace
}  // namespace varolan::test
