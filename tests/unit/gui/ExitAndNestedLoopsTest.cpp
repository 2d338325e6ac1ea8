// Nested loops and exit with the real Qt dialogs (offscreen): every modal dialog runs through the
// one nested-loop helper, information boxes hold nothing up, and an exit asked for inside a
// dialog ends it and closes from the outermost loop instead of joining threads in there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <future>
#include <thread>

#include "app/AppState.h"
#include "app/MainController.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/NestedLoop.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/qt/QtGuiDispatcher.h"
#include "server/TWebClient.h"
#include "support/AppStateScope.h"
#include "support/FakeControllerSubsystems.h"
#include "support/FakePlatform.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "unit/gui/QtTestApplication.h"

namespace varolan {
namespace {

using test::Application;
using Steady = std::chrono::steady_clock;

class NestedLoops : public ::testing::Test {
  protected:
    void SetUp() override {
        Application();
        SetGuiDispatcher(&gui);
    }
    void TearDown() override { SetGuiDispatcher(nullptr); }
    // Runs the GUI thread's events for about ms milliseconds.
    static void Pump(int ms) {
        const auto end = Steady::now() + std::chrono::milliseconds(ms);
        while (Steady::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    QtGuiDispatcher gui;
};

// Each modal dialog of the agent, opened the way the agent opens it. While it is open the GUI
// thread counts as inside a wait (an insertion or renewal tick then waits for it), and the
// shut-down's EndNestedDialogs ends it.
TEST_F(NestedLoops, EveryModalDialogRunsThroughTheHelper) {
    MainWindow window;
    SelectReaderDialog readers(&window);
    SelectWebBrowserDialog browsers(&window);
    struct Case {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"question",
         [&] {
             window.CustomMessageDlg("Are you sure?", TMsgDlgType::mtConfirmation,
                                     {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo,
                                     "Shut down VarolanCard Utility");
         }},
        {"input box",
         [&] {
             std::string value = "x";
             window.InputBox("Caption", "Prompt", value);
         }},
        {"update prompt",
         [&] {
             window.ShowUpdatePrompt({"Update", "A new version", "is ready", "Yes", "No"});
         }},
        {"reader choice",
         [&] {
             int selected = -1;
             readers.Execute(
                 {"Reader A", "Reader B"}, -1, [] { return std::vector<ReaderEntry>{}; }, selected);
         }},
        {"browser choice",
         [&] {
             std::optional<TWebBrowser> chosen;
             browsers.Execute([] { return WebBrowserChoices{}; }, chosen);
         }},
    };
    for (const Case& c : cases) {
        bool insideWhileOpen = false;
        bool deferredRanInside = false;
        bool deferredRan = false;
        QTimer::singleShot(20, [&] {
            insideWhileOpen = InsideGuiWait();
            // Card work a timer starts now waits for the dialog.
            DeferUntilGuiWaitEnds([&] { deferredRan = true; });
            QTimer::singleShot(20, [&] {
                deferredRanInside = deferredRan;
                EndNestedDialogs();
            });
        });
        const auto start = Steady::now();
        c.open();
        EXPECT_LT(Steady::now() - start, std::chrono::seconds(3)) << c.name;
        EXPECT_TRUE(insideWhileOpen) << c.name;
        EXPECT_FALSE(deferredRanInside) << c.name;
        EXPECT_FALSE(InsideGuiWait()) << c.name;
        Pump(50);
        EXPECT_TRUE(deferredRan) << c.name << ": the deferred work runs after the dialog";
    }
}

// An OK-only box informs: it comes back at once, stays on screen without a nested loop, and
// card work goes on meanwhile.
TEST_F(NestedLoops, InformationBoxesAreModelessAndHoldNothingUp) {
    MainWindow window;
    window.show();
    const auto start = Steady::now();
    const int result =
        window.CustomMessageDlg("Failed to set user zone.", TMsgDlgType::mtError,
                                {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, "VarolanCard Utility Error");
    EXPECT_EQ(result, mrOk);
    EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(InsideGuiWait());
    Pump(20);
    auto* box = window.findChild<QMessageBox*>("informationBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text(), "Failed to set user zone.");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // A second box does not wait for the first either.
    window.CustomMessageDlg("Card removed.", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK},
                            TMsgDlgBtn::mbOK, "VarolanCard Utility Error");
    EXPECT_EQ(window.findChildren<QMessageBox*>("informationBox").size(), 2);
    box->close();
}

// The reproduced hang: the GUI thread's own request waits in the Failed Connection dialog
// holding httpLock, a worker waits for httpLock, and the page's "ShutDown" runs DoExit inside
// the dialog's loop. The dialog ends, the requests fail at once, and the close - which joins the
// worker - runs after the dialog's loop has returned. Before, the close ran nested and joined a
// worker that waited for a lock the joining thread held.
TEST_F(NestedLoops, ExitInsideTheFailedConnectionDialogEndsWithoutAHang) {
    test::ManualClock clock;
    test::AppStateScope scope(&clock);
    test::FakeUi ui;
    test::FakePlatform platform;
    FailedConnectionDialog dialog;
    auto client = std::make_shared<TWebClient>(App(), &gui, &dialog);
    App().webClient.set(client);
    const std::string nowhere = "http://127.0.0.1:9/sc/status";  // nothing listens there

    std::thread worker;
    std::string workerReply = "unset";
    test::FakeControllerSubsystems subsystems;
    subsystems.calls.beginShutDown = [&] { client->shutdown(); };
    bool joinedInTime = false;
    subsystems.calls.stopTransactionThread = [&] {
        auto done = std::async(std::launch::async, [&] { worker.join(); });
        joinedInTime = done.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    };
    MainController controller(ui, clock, platform, subsystems);
    ui.onClose = [&] { controller.FormClose(); };
    ui.onReleaseFailedConnection = [&] { dialog.Release(); };

    int closesInsideDialog = -1;
    Steady::time_point exitAsked;
    QTimer::singleShot(200, [&] {
        worker = std::thread([&] { workerReply = client->getURL(nowhere); });
        QTimer::singleShot(300, [&] {
            exitAsked = Steady::now();
            controller.DoExit();  // as the page's "ShutDown" posts it
            closesInsideDialog = ui.closeRequests;
        });
    });
    const std::string reply = client->getURL(nowhere);  // fails, then waits in the dialog
    EXPECT_EQ(reply, "");
    EXPECT_EQ(closesInsideDialog, 0) << "no close nested inside the dialog";
    const auto end = Steady::now() + std::chrono::seconds(3);
    while (ui.closeRequests == 0 && Steady::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ui.closeRequests, 1);
    EXPECT_TRUE(joinedInTime);
    EXPECT_LT(Steady::now() - exitAsked, std::chrono::seconds(2));
    if (worker.joinable())
        worker.join();
    EXPECT_EQ(workerReply, "") << "the waiting request failed at once, without a dialog";
    App().webClient.set(nullptr);
}

}  // namespace
}  // namespace varolan
