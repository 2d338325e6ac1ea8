// Every dialog opens inside the screen on a 1024x768 X display without a window manager (no one
// to pull a window back): with the main window in a corner, a dialog centred over it would hang
// over the screen's edge, title line or buttons cut off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/AboutDialog.h"
#include "gui/DownloadProgressWindow.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "gui/ServerAddressDialog.h"
#include "gui/ViewLogWindow.h"
#include "integration/gui/XDisplay.h"
#include "runtime/GuiDispatcher.h"
#include "runtime/qt/QtGuiDispatcher.h"

namespace varolan {
namespace {

test::XDisplay* gPlacementDisplay = nullptr;
QApplication* gPlacementApplication = nullptr;

class PlacementEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        delete gPlacementApplication;  // its connection first, then the server
        gPlacementApplication = nullptr;
        delete gPlacementDisplay;
        gPlacementDisplay = nullptr;
    }
};
::testing::Environment* const gPlacementEnvironment =
    ::testing::AddGlobalTestEnvironment(new PlacementEnvironment);

// The window's frame lies inside the screen's available area once the X server shows it.
void ExpectOnScreen(QWidget* window, const std::string& name) {
    ASSERT_NE(window, nullptr) << name << " did not open";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name;
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << name << " at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
        << frame.height() << " on a screen of " << area.width() << "x" << area.height();
}

// For a dialog that runs its own loop: checked, then cancelled, from inside that loop. find:
// the dialog, when it is not the application's modal window.
void WhenModalOpens(const std::string& name, std::function<QWidget*()> find = nullptr) {
    QTimer::singleShot(0, [name, find] {
        QPointer<QWidget> modal = find ? find() : QApplication::activeModalWidget();
        ExpectOnScreen(modal, name);
        if (auto* dialog = qobject_cast<QDialog*>(modal.data()))
            dialog->reject();
    });
}

class DialogPlacement : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!gPlacementDisplay) {
            gPlacementDisplay = new test::XDisplay;
            ASSERT_TRUE(gPlacementDisplay->Start("1024x768x24")) << gPlacementDisplay->error();
            qputenv("QT_QPA_PLATFORM", "xcb");
            qputenv("DISPLAY", QByteArray::fromStdString(gPlacementDisplay->name()));
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            gPlacementApplication = new QApplication(argc, argv);
        }
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_FALSE(gPlacementDisplay->hasWindowManager());
        SetGuiDispatcher(&gui);
    }
    void TearDown() override { SetGuiDispatcher(nullptr); }
    QtGuiDispatcher gui;
};

TEST_F(DialogPlacement, EveryDialogOpensInsideTheScreen) {
    const QPoint corners[] = {{0, 0}, {1024 - 512, 768 - 254}};
    for (const QPoint& at : corners) {
        SCOPED_TRACE("main window at " + std::to_string(at.x()) + "," + std::to_string(at.y()));
        MainWindow window;
        window.SetMainWindowTexts({"VarolanCard Utility 4.0.20", "VarolanCard Utility", "4.0.20",
                                   "Varolan", "VarolanCard Utility",
                                   "Run VarolanCard Utility at Startup",
                                   "About VarolanCard Utility"});
        window.move(at);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ExpectOnScreen(&window, "the main window");

        // Those that stay open beside the main window.
        window.DoShowAbout();
        ExpectOnScreen(window.aboutDialog(), "About");
        window.ShowServerAddress("Server Address", "", "https://service.example/", "", nullptr);
        ExpectOnScreen(window.findChild<ServerAddressDialog*>(), "Server Address");
        window.ShowStatusLog("12:00:00 started");
        ExpectOnScreen(window.findChild<ViewLogWindow*>(), "View Status Log");
        window.CustomMessageDlg("Done.", TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK},
                                TMsgDlgBtn::mbOK, "VarolanCard Utility");
        ExpectOnScreen(window.findChild<QMessageBox*>("informationBox"), "an information box");
        window.ShowDownloadProgress("Downloading setup.exe", 40);
        ExpectOnScreen(window.findChild<DownloadProgressWindow*>(), "Download Progress");
        window.CloseDownloadProgress();
        for (QWidget* open : QApplication::topLevelWidgets())
            if (open != &window)
                open->close();

        // Those that run their own loop.
        WhenModalOpens("a question");
        window.CustomMessageDlg("Continue?", TMsgDlgType::mtConfirmation,
                                {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbYes,
                                "VarolanCard Utility");
        WhenModalOpens("Update Prompt");
        window.ShowUpdatePrompt({"VarolanCard Utility Update", "There is a new version",
                                 "Update now?", "Install and Relaunch", "Remind me later"});
        SelectReaderDialog readers(&window);
        WhenModalOpens("Select SmartCard Reader");
        int selected = -1;
        readers.Execute(
            {"Reader A"}, 0, [] { return std::vector<ReaderEntry>{}; }, selected);
        SelectWebBrowserDialog browsers(&window);
        WhenModalOpens("Select Web Browser");
        std::optional<TWebBrowser> chosen;
        browsers.Execute([] { return WebBrowserChoices{}; }, chosen);
        FailedConnectionDialog failed(&window);
        // Shown before its loop starts, so not the application's modal window.
        WhenModalOpens("Failed Connection", [&failed] { return &failed; });
        failed.ShowFailedConnection("Connection refused", nullptr);
    }
}

}  // namespace
}  // namespace varolan
