// The title bar's close of the main window on a real X display (Xvfb), without a window manager
// (the close sent as one sends it) and under openbox (which sends it itself): whatever holds the
// window up when the close comes - a question, a chooser, a lock wait, the download - the close is
// recorded and its question asked exactly once, soon after that has ended. Answering No keeps
// the agent running, Yes shuts it down. The real main window, its real dialogs and the real
// controller's question; only the subsystems behind the controller are fakes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/MainController.h"
#include "gui/MainWindow.h"
#include "gui/NestedLoop.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "gui/TitleBarClose.h"
#include "integration/gui/XDisplay.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/qt/QtGuiDispatcher.h"
#include "support/AppStateScope.h"
#include "support/FakeControllerSubsystems.h"
#include "support/FakePlatform.h"
#include "support/Figures.h"
#include "support/ManualClock.h"

namespace varolan {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

const QString kQuestion = "Are you sure that you wish to close VarolanCard Utility?";
// How long a holding dialog or wait lasts, and when the closes come into it.
constexpr int kHoldMs = 400;
constexpr int kCloseAtMs[] = {100, 150, 200};
// The user reads the question before answering.
constexpr int kAnswerMs = 100;
// From the end of what held the window up to the question, at most (the bound of the whole
// shut-down; a loaded machine's scheduling must not fail the test).
constexpr auto kQuestionWithin = milliseconds(2000);

// One display and one application for the test program, made on first use.
test::XDisplay* gDisplay = nullptr;
QApplication* gApplication = nullptr;

class XEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete gApplication;  // its connection first, then the server
        gApplication = nullptr;
        delete gDisplay;
        gDisplay = nullptr;
    }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Runs the GUI thread's events for about ms milliseconds.
void Pump(int ms) {
    const auto end = Steady::now() + milliseconds(ms);
    while (Steady::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <class Pred>
bool PumpUntil(Pred pred, milliseconds timeout) {
    const auto end = Steady::now() + timeout;
    while (!pred() && Steady::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// Every showing of the close question, and its answer after kAnswerMs.
class QuestionWatch : public QObject {
  public:
    QuestionWatch() { qApp->installEventFilter(this); }
    ~QuestionWatch() override { qApp->removeEventFilter(this); }

    std::vector<Steady::time_point> shown;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Runs once, when the question is first on screen.
    std::function<void()> onFirstShown;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* box = event->type() == QEvent::Show ? qobject_cast<QMessageBox*>(object) : nullptr;
        if (!box || box->text() != kQuestion)
            return false;
        shown.push_back(Steady::now());
        const QMessageBox::StandardButton button = answer;
        QTimer::singleShot(kAnswerMs, box, [box, button] { box->button(button)->click(); });
        if (onFirstShown)
            std::exchange(onFirstShown, nullptr)();
        return false;
    }
};

// The main window with a real controller whose subsystems are fakes.
struct Bench {
    Bench() {
        subsystems.calls.beginShutDown = [this] { ++shutDowns; };
        window.setController(&controller);
        window.setWindowTitle("VarolanCard Utility");
    }
    ~Bench() { window.setController(nullptr); }

    // The title bar's close, as the user makes it now.
    void Close() {
        gDisplay->Close(static_cast<uint32_t>(window.winId()));
        lastClose = Steady::now();
    }
    // The closes while something holds the window up.
    void CloseLater() {
        for (int at : kCloseAtMs)
            QTimer::singleShot(at, &window, [this] { Close(); });
    }

    test::ManualClock clock;
    test::AppStateScope scope{&clock};
    test::FakePlatform platform;
    test::FakeControllerSubsystems subsystems;
    MainWindow window;
    MainController controller{window, clock, platform, subsystems};
    SelectReaderDialog readers{&window};
    SelectWebBrowserDialog browsers{&window};
    QuestionWatch watch;
    int shutDowns = 0;
    Steady::time_point lastClose;
};

// A nested dialog open for kHoldMs with closes coming into it; returns when it has ended.
Steady::time_point DialogWithCloses(Bench& b, const std::function<void()>& open) {
    b.CloseLater();
    QTimer::singleShot(kHoldMs, [] { EndNestedDialogs(); });
    open();
    return Steady::now();
}

struct Moment {
    const char* name;
    bool waitUntilShown;  // false: the close comes right after show()
    // Makes the closes of the moment; returns when the question may come from: the end of what
    // held the window up, or the first close when nothing did.
    std::function<Steady::time_point(Bench&)> hold;
};

const Moment kMoments[] = {
    {"right_after_start", false,
     [](Bench& b) {
         b.Close();
         return b.lastClose;
     }},
    {"idle", true,
     [](Bench& b) {
         b.Close();
         return b.lastClose;
     }},
    {"idle_three_closes", true,
     [](Bench& b) {
         b.Close();
         const Steady::time_point first = b.lastClose;
         b.Close();
         b.Close();
         return first;
     }},
    {"closes_while_its_question_is_open", true,
     [](Bench& b) {
         b.watch.onFirstShown = [&b] {
             b.Close();
             b.Close();
         };
         b.Close();
         return b.lastClose;
     }},
    {"question", true,
     [](Bench& b) {
         return DialogWithCloses(b, [&b] {
             b.window.CustomMessageDlg("There is a new version.", TMsgDlgType::mtConfirmation,
                                       {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo,
                                       "VarolanCard Utility Update");
         });
     }},
    {"input_box", true,
     [](Bench& b) {
         return DialogWithCloses(b, [&b] {
             std::string value = "1234";
             b.window.InputBox("Password", "Enter the password", value);
         });
     }},
    {"update_prompt", true,
     [](Bench& b) {
         return DialogWithCloses(b, [&b] {
             b.window.ShowUpdatePrompt({"VarolanCard Utility Update", "There is a new version",
                                        "Update now?", "Install and Relaunch", "Remind me later"});
         });
     }},
    {"reader_choice", true,
     [](Bench& b) {
         return DialogWithCloses(b, [&b] {
             int selected = -1;
             b.readers.Execute(
                 {"Reader A", "Reader B"}, 0, [] { return std::vector<ReaderEntry>{"Reader A"}; },
                 selected);
         });
     }},
    {"browser_choice", true,
     [](Bench& b) {
         return DialogWithCloses(b, [&b] {
             std::optional<TWebBrowser> chosen;
             b.browsers.Execute([] { return WebBrowserChoices{}; }, chosen);
         });
     }},
    {"lock_wait", true,
     [](Bench& b) {
         // A worker holds the lock; the GUI thread waits for it processing events.
         ProcessLock mutex;
         std::promise<void> taken;
         std::thread worker([&mutex, &taken] {
             std::lock_guard<ProcessLock> held(mutex);
             taken.set_value();
             std::this_thread::sleep_for(milliseconds(kHoldMs));
         });
         taken.get_future().wait();
         b.CloseLater();
         { auto lock = LockProcessingEvents(mutex, GetGuiDispatcher()); }
         const Steady::time_point end = Steady::now();
         worker.join();
         return end;
     }},
    {"download", true,
     [](Bench& b) {
         // The download runs on the GUI thread: progress, then the transfer, and so on.
         const auto start = Steady::now();
         size_t closes = 0;
         for (int percent = 0; Steady::now() - start < milliseconds(2 * kHoldMs); percent += 5) {
             b.window.ShowDownloadProgress("Downloading VarolanCard Utility update...", percent);
             if (closes < std::size(kCloseAtMs) &&
                 Steady::now() - start >= milliseconds(kCloseAtMs[closes])) {
                 b.Close();
                 ++closes;
             }
             std::this_thread::sleep_for(milliseconds(30));
         }
         // Seen while the download window pumped, not held back until the download ends.
         EXPECT_TRUE(b.window.titleBarClose().pending()) << "the close was not recorded";
         b.window.CloseDownloadProgress();
         return Steady::now();
     }},
};

class TitleBarCloseOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OnPath("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
        if (!gDisplay) {
            gDisplay = new test::XDisplay;
            ASSERT_TRUE(gDisplay->Start()) << gDisplay->error();
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", QByteArray::fromStdString(gDisplay->name()));
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            gApplication = new QApplication(argc, argv);
        }
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        SetGuiDispatcher(&gui);
    }
    void TearDown() override {
        SetGuiDispatcher(nullptr);
        if (gDisplay)
            gDisplay->StopWindowManager();
    }

    // Every moment in turn, each with a new main window.
    void RunMoments(const std::string& column) {
        const test::Figures figures("titlebar-close");
        for (const Moment& m : kMoments) {
            SCOPED_TRACE(m.name);
            Bench b;
            b.window.show();
            if (gDisplay->hasWindowManager()) {
                // The window manager closes only the windows it manages.
                const auto id = static_cast<uint32_t>(b.window.winId());
                ASSERT_TRUE(PumpUntil([&] { return gDisplay->Managed(id); }, milliseconds(5000)))
                    << gDisplay->Logs();
            }
            if (m.waitUntilShown) {
                ASSERT_TRUE(PumpUntil([&] { return b.window.windowHandle()->isExposed(); },
                                      milliseconds(5000)));
                Pump(50);
            }

            const Steady::time_point free = m.hold(b);
            EXPECT_TRUE(b.watch.shown.empty()) << "asked while something held the window up";
            ASSERT_TRUE(PumpUntil([&] { return !b.watch.shown.empty(); }, milliseconds(5000)))
                << "the close was lost";
            const auto latency = b.watch.shown.front() - free;
            EXPECT_LT(latency, kQuestionWithin);
            figures.Record(column + "." + m.name + ".close_to_question_ms",
                           std::chrono::duration<double, std::milli>(latency).count());
            Pump(kAnswerMs + 400);
            EXPECT_EQ(b.watch.shown.size(), 1u) << "one question for every close of the moment";
            EXPECT_TRUE(b.window.isVisible()) << "No keeps the agent running";
            EXPECT_EQ(b.shutDowns, 0);
            EXPECT_FALSE(b.window.titleBarClose().pending());

            // Asked again next time, and Yes ends it.
            b.watch.answer = QMessageBox::Yes;
            b.Close();
            EXPECT_TRUE(PumpUntil([&] { return !b.window.isVisible(); }, milliseconds(3000)));
            EXPECT_EQ(b.watch.shown.size(), 2u);
            EXPECT_EQ(b.shutDowns, 1);
            if (b.watch.shown.size() == 2u) {
                figures.Record(
                    column + "." + m.name + ".second_close_to_question_ms",
                    std::chrono::duration<double, std::milli>(b.watch.shown[1] - b.lastClose)
                        .count());
            }
        }
    }

    QtGuiDispatcher gui;
};

TEST_F(TitleBarCloseOnX, EveryMomentWithoutAWindowManager) {
    RunMoments("no_wm");
}

TEST_F(TitleBarCloseOnX, EveryMomentUnderOpenbox) {
    if (!OnPath("openbox"))
        GTEST_SKIP() << "openbox is not installed (scripts/setup installs it)";
    ASSERT_TRUE(gDisplay->StartWindowManager()) << gDisplay->error();
    RunMoments("openbox");
}

}  // namespace
}  // namespace varolan
