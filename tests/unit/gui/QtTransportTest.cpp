// The transport with the real Qt pieces: the Failed Connection dialog and the Qt dispatcher,
// against the service simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "gui/FailedConnectionDialog.h"
#include "runtime/qt/QtGuiDispatcher.h"
#include "server/ServerErrorHook.h"
#include "server/TCardSession.h"
#include "server/TWebClient.h"
#include "sim/service/ServiceSim.h"
#include "support/AppStateScope.h"
#include "support/sim/TestService.h"
#include "unit/gui/QtTestApplication.h"

namespace varolan {
namespace {

using test::Application;

// Each test gets a fresh app state, a running service simulator and a TWebClient wired to the Qt
// dispatcher and a real Failed Connection dialog; TearDown undoes this in reverse order.
class QtTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Application();
        state = std::make_unique<test::AppStateScope>(nullptr, test::TestCaDeployment());
        sim = test::StartTestService();
        ASSERT_TRUE(sim) << "the service simulator did not start";
        App().activeServerURL.set(sim->HttpsURL());
        // The client gets the dispatcher and dialog by pointer, so TearDown drops every reference
        // to it before the members gui and dialog are destroyed.
        client = std::make_shared<TWebClient>(App(), &gui, &dialog);
        App().webClient.set(client);
    }
    // The next request gets "500 Internal Server Error".
    void FailOnce() {
        sim::Fault once;
        once.kind = sim::FaultKind::HttpError;
        // remaining = 1 limits the fault to a single request, so the retry after Try Again
        // succeeds.
        once.remaining = 1;
        sim->State().SetFault(once);
    }
    void TearDown() override {
        // The app stops referring to the client before the client goes, then the simulator stops,
        // and the app state is restored last.
        App().webClient.set(nullptr);
        client.reset();
        if (sim)
            sim->Stop();
        state.reset();
    }
    // Presses Try Again on the first visible Failed Connection dialog, after running work
    // "while it is open".
    void AnswerDialogWith(std::function<void()> whileOpen) {
        // Polls every 5 ms; the timer fires only while this thread handles events, such as inside
        // the dialog's modal loop or gui.ProcessEventsFor.
        answerer.setInterval(5);
        QObject::connect(&answerer, &QTimer::timeout, [this, whileOpen] {
            if (!dialog.isVisible())
                return;
            // Stopped before answering, so one call answers only the first dialog it sees.
            answerer.stop();
            // The timer belongs to the fixture's thread, so this records whether the answer runs
            // where the dispatcher places the GUI thread.
            shownOnGuiThread = gui.IsGuiThread();
            shownText = dialog.lblErrorMessage->text().toStdString();
            if (whileOpen)
                whileOpen();
            dialog.btnTryAgain->click();
        });
        answerer.start();
    }

    std::unique_ptr<test::AppStateScope> state;
    std::unique_ptr<sim::ServiceSim> sim;
    QtGuiDispatcher gui;
    QWidget mainWindow;
    FailedConnectionDialog dialog{&mainWindow};
    std::shared_ptr<TWebClient> client;
    QTimer answerer;
    // Both stay at their defaults (false, empty) if no dialog was ever seen.
    bool shownOnGuiThread = false;
    std::string shownText;
};

// The failing request runs on a worker while this thread pumps events, so the worker's dialog
// request can be served here.
TEST_F(QtTransportTest, AWorkersDialogIsShownAndAnsweredOnTheGuiThread) {
    FailOnce();
    AnswerDialogWith(nullptr);
    std::atomic<bool> done{false};
    std::string reply;
    std::thread worker([&] {
        reply = client->getURL(sim->HttpsURL() + "/sc/failoverlist");
        done = true;
    });
    // The 30-second deadline keeps a dialog that never appears from hanging the test; events are
    // handled in 10 ms slices.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline)
        gui.ProcessEventsFor(10);
    worker.join();
    EXPECT_FALSE(reply.empty());
    EXPECT_TRUE(shownOnGuiThread);
    EXPECT_EQ(shownText, "HTTP/1.1 500 Internal Server Error");
    // Two requests: the one answered with 500 and the retry after Try Again.
    EXPECT_EQ(sim->State().Requests().size(), 2u);
}

// Here the GUI thread makes the request itself, so the dialog opens in its own modal loop and the
// nested error report is sent from inside that loop.
TEST_F(QtTransportTest, AnErrorRaisedFromInsideTheGuiThreadsOwnDialog) {
    std::shared_ptr<TCardSession> session = client->getCardSession("A123456789", "", "", 8080);
    ASSERT_TRUE(session);
    App().sessionReusesConnection = session->reuseSocket;
    client->connected = true;
    FailOnce();
    bool raised = false;
    AnswerDialogWith(
        [&] { raised = RaiseQueuedErrorOnServer(client, session->sessionID, "Nested\r\nreport"); });
    std::string reply = client->getURL(sim->HttpsURL() + "/sc/checksession", session->sessionID);
    EXPECT_EQ(reply, "Valid");
    EXPECT_TRUE(raised);
    EXPECT_TRUE(shownOnGuiThread);
    ASSERT_EQ(sim->State().RaisedErrors().size(), 1u);
    EXPECT_EQ(sim->State().RaisedErrors()[0].second, "Nested report");
    // Failed check, the nested report, then the retried check.
    auto requests = sim->State().Requests();
    // The first request is the one made while getting the session, before the failed check.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].path, "/sc/raiseerror");
    EXPECT_EQ(requests[3].path, "/sc/checksession");
}

}  // namespace
}  // namespace varolan
