// The exit at any moment, with real dialogs (offscreen), real threads, a real web client and the
// real local server: a table of the ways an exit is asked for (the menu's Exit on the GUI thread,
// the page's "ShutDown" through the local server, a second request of the session's end) and
// the moments it comes in (inside the Failed Connection dialog while a page request waits for
// httpLock, inside the insertion flow's directory-lock wait against a worker that holds the lock
// and waits in the dialog, inside a question, inside the close question). Each row: the nested
// call returns, the close runs once and from the outermost loop, every thread is joined in
// time, the exit stands, and nothing asks afterwards.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <future>
#include <thread>

#include "app/AppState.h"
#include "app/MainController.h"
#include "bridge/LocalWebBridge.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/NestedLoop.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/qt/QtGuiDispatcher.h"
#include "server/TWebClient.h"
#include "support/AppStateScope.h"
#include "support/FakeControllerSubsystems.h"
#include "support/FakePlatform.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/NullBridgeTop.h"
#include "support/TestInsertedCard.h"
#include "unit/gui/QtTestApplication.h"

namespace varolan {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kSid[] = "E417E417E417E417E417";
constexpr char kNowhere[] = "http://127.0.0.1:9/sc/status";  // nothing listens there
constexpr char kCloseCaption[] = "Shut down VarolanCard Utility";

// The top the page reaches: the card session of the test's card, a status-log upload that is a
// server request (it waits for httpLock like SendLogsBit), and the page's "ShutDown" posted to
// the GUI thread as the agent posts it.
class ExitTop : public test::NullBridgeTop {
  public:
    std::function<void()> postExit;
    std::shared_ptr<InsertedCard> insertedCard() override { return App().insertedCard.get(); }
    std::shared_ptr<TWebClient> webClient() override { return App().webClient.get(); }
    bool sendStatusLog() override {
        std::shared_ptr<TWebClient> client = App().webClient.get();
        return client && !client->getURL(kNowhere).empty();
    }
    void shutDown() override { postExit(); }
};

// Everything an exit stops: the controller over a recording Ui whose questions are real
// nested message boxes, the web client with the real Failed Connection dialog, the local
// server, and the workers a row starts.
struct ExitRig {
    ExitRig() {
        App().webClient.set(client);
        test::PublishTestCard(nullptr, {.sid = kSid});
        top.postExit = [this] { gui.Post([this] { controller->DoExit(); }); };
        port = bridge.Start(32000 + static_cast<int>(::getpid() % 3000));
        subsystems.calls.beginShutDown = [this] {
            App().stopRequested = true;
            bridge.BeginStop();
            client->shutdown();
        };
        subsystems.calls.stopLocalServer = [this] { Timed([this] { bridge.Stop(); }); };
        subsystems.calls.stopTransactionThread = [this] {
            Timed([this] {
                for (std::thread& t : workers)
                    t.join();
            });
        };
        controller = std::make_unique<MainController>(ui, clock, platform, subsystems);
        ui.onClose = [this] {
            closedInsideWait = closedInsideWait || InsideGuiWait();
            controller->FormClose();
            closed = Steady::now();
        };
        ui.onReleaseFailedConnection = [this] { dialog.Release(); };
        ui.onEndModalDialogs = [] {
            RefuseNestedDialogs();
            EndNestedDialogs();
        };
        ui.onDialog = [this](const test::FakeUi::Dialog& d) {
            if (d.buttons.size() < 2)
                return;
            ++questionsShown;
            QMessageBox box(QMessageBox::Question, QString::fromStdString(d.caption),
                            QString::fromStdString(d.msg), QMessageBox::Yes | QMessageBox::No);
            ExecNested(box);
        };
    }
    ~ExitRig() {
        controller.reset();
        bridge.Stop();
        for (std::thread& t : workers) {
            if (t.joinable())
                t.join();
        }
        RefuseNestedDialogs(false);
        App().webClient.set(nullptr);
    }
    // Runs a join, noting whether it ended within the campaign's hang limit.
    void Timed(const std::function<void()>& join) {
        auto done = std::async(std::launch::async, join);
        joinsInTime =
            joinsInTime && done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    // The page's request on a browser thread of its own: its HTTP status (0: no answer).
    void Browser(const std::string& query, std::atomic<int>& status) {
        workers.emplace_back([this, query, &status] {
            httplib::Client page("127.0.0.1", port);
            page.set_read_timeout(20, 0);
            auto reply = page.Get("/?" + query + "&SID=" + kSid);
            status = reply ? reply->status : 0;
        });
    }
    int ShutDownQuestions() const {
        int n = 0;
        for (const auto& d : ui.dialogs)
            n += d.caption == kCloseCaption;
        return n;
    }

    test::ManualClock clock;
    test::AppStateScope scope{&clock};
    QtGuiDispatcher gui;
    test::FakeUi ui;
    test::FakePlatform platform;
    FailedConnectionDialog dialog;
    std::shared_ptr<TWebClient> client = std::make_shared<TWebClient>(App(), &gui, &dialog);
    ExitTop top;
    LocalWebBridge bridge{top, BridgeSettings{}, [this] { client->shutdown(); }};
    test::FakeControllerSubsystems subsystems;
    std::unique_ptr<MainController> controller;
    std::vector<std::thread> workers;
    int port = -1;
    int questionsShown = 0;
    bool joinsInTime = true;
    bool closedInsideWait = false;
    Steady::time_point closed{};
};

// A way of asking for the exit; it runs on the GUI thread at the moment the row chooses.
struct Way {
    const char* name;
    std::function<void(ExitRig&)> ask;
};

// A moment: sets up its waits and calls exitNow inside them; runs on the GUI thread and
// returns once its nested call has returned.
struct Moment {
    const char* name;
    std::function<void(ExitRig&, std::function<void()> exitNow)> run;
};

TEST(ExitMoments, EveryWayAtEveryMomentEndsOnceFromTheOutermostLoopWithEveryThreadJoined) {
    test::Application();
    std::atomic<int> shutDownStatus{-1};
    const Way ways[] = {
        {"menu Exit", [](ExitRig& rig) { rig.controller->DoExit(); }},
        {"page ShutDown",
         [&](ExitRig& rig) { rig.Browser("Action=ShutDown&Type=Submit", shutDownStatus); }},
        {"the session's end twice",
         [](ExitRig& rig) {
             rig.controller->DoExit();
             rig.controller->DoExit();
         }},
    };
    std::atomic<int> pageStatus{-1};
    const Moment moments[] = {
        {"Failed Connection dialog, a page request waiting for httpLock",
         [&](ExitRig& rig, std::function<void()> exitNow) {
             QTimer::singleShot(200, [&rig, &pageStatus, exitNow] {
                 rig.Browser("Action=SendLogsBit&Type=Submit", pageStatus);
                 QTimer::singleShot(300, exitNow);
             });
             EXPECT_EQ(rig.client->getURL(kNowhere), "");  // fails, then waits in the dialog
         }},
        {"directory-lock wait against a worker in the Failed Connection dialog",
         [](ExitRig& rig, std::function<void()> exitNow) {
             std::promise<void> holding;
             rig.workers.emplace_back([&rig, &holding] {
                 std::lock_guard<ProcessLock> hold(App().fatLock);
                 holding.set_value();
                 rig.client->getURL(kNowhere);  // its dialog is shown by the GUI thread
             });
             holding.get_future().wait();
             QTimer::singleShot(500, exitNow);
             // As the insertion flow's directory read takes the lock on the GUI thread.
             auto lock = LockProcessingEvents(App().fatLock, &rig.gui, &App().stopRequested);
         }},
        {"a question",
         [](ExitRig& rig, std::function<void()> exitNow) {
             QTimer::singleShot(200, exitNow);
             rig.ui.CustomMessageDlg("Install the update now?", TMsgDlgType::mtConfirmation,
                                     {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo,
                                     "VarolanCard Utility Update");
         }},
        {"the close question",
         [](ExitRig& rig, std::function<void()> exitNow) {
             QTimer::singleShot(200, exitNow);
             // Ended by the exit, the question's "No" does not take the exit back.
             EXPECT_TRUE(rig.controller->FormCloseQuery());
         }},
    };
    for (const Moment& moment : moments) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + " inside " + moment.name);
            shutDownStatus = -1;
            pageStatus = -1;
            ExitRig rig;
            ASSERT_GT(rig.port, 0);
            Steady::time_point asked{};
            const auto start = Steady::now();
            moment.run(rig, [&] {
                asked = Steady::now();
                way.ask(rig);
            });
            EXPECT_LT(Steady::now() - start, std::chrono::seconds(10)) << "the nested call";
            const auto end = Steady::now() + std::chrono::seconds(10);
            while (rig.ui.closeRequests == 0 && Steady::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_EQ(rig.ui.closeRequests, 1);
            EXPECT_FALSE(rig.closedInsideWait) << "the close joins from the outermost loop";
            EXPECT_TRUE(rig.joinsInTime) << "every thread ended once released";
            EXPECT_TRUE(App().exitConfirmed.load());
            EXPECT_LE(rig.ShutDownQuestions(), 1);
            const int questions = rig.questionsShown;
            // Once the exit is under way nothing asks, and another request changes nothing.
            EXPECT_TRUE(rig.controller->FormCloseQuery());
            rig.controller->DoExit();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            EXPECT_EQ(rig.questionsShown, questions);
            EXPECT_EQ(rig.ui.closeRequests, 1);
            if (std::string(way.name) == "page ShutDown") {
                EXPECT_EQ(shutDownStatus.load(), 200) << "the page's ShutDown gets its reply";
            }
            if (pageStatus.load() != -1) {
                EXPECT_NE(pageStatus.load(), 0) << "the waiting page request was answered";
            }
            std::printf("exit %s inside %s: %lld ms from the request to the close's end\n",
                        way.name, moment.name,
                        static_cast<long long>(
                            std::chrono::duration_cast<milliseconds>(rig.closed - asked).count()));
        }
    }
}

}  // namespace
}  // namespace varolan
