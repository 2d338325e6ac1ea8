// Large fonts: with the application font at 1x, 1.5x and 2x every window and dialog lays out
// with room for each of its texts (font metrics against each label's and button's size), and at
// the designed font the main window keeps its designed size as its least.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <functional>
#include <string>

#include "gui/AboutDialog.h"
#include "gui/DownloadProgressWindow.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "gui/ServerAddressDialog.h"
#include "gui/UpdatePromptDialog.h"
#include "gui/ViewLogWindow.h"
#include "unit/gui/QtTestApplication.h"
#include "unit/gui/WidgetFit.h"

namespace varolan {
namespace {

using test::Application;

// The application font scaled for the test's life.
class ScaledFont {
  public:
    // Keeps the font in force at construction so the destructor can put it back. The point size is
    // multiplied by factor, so a 10-point font becomes 15 points at 1.5.
    explicit ScaledFont(double factor) : FBefore(QApplication::font()) {
        QFont font = FBefore;
        font.setPointSizeF(FBefore.pointSizeF() * factor);
        QApplication::setFont(font);
    }
    // Restoring at the end of each loop pass makes each factor scale the original font, not the
    // previous pass's result, and later tests see the usual font.
    ~ScaledFont() { QApplication::setFont(FBefore); }

  private:
    QFont FBefore;
};

TEST(FontScale, EveryWindowHasRoomForItsTextsAtLargerFonts) {
    Application();
    for (const double factor : {1.0, 1.5, 2.0}) {
        // std::to_string prints six decimals, so the trace reads "font x1.500000".
        SCOPED_TRACE("font x" + std::to_string(factor));
        ScaledFont scaled(factor);
        // Built after the scaled font is set, so its widgets lay out with it.
        MainWindow main;
        // These texts replace the designed captions, so they are set before anything is measured.
        main.SetMainWindowTexts({"VarolanCard Utility 4.0.20", "VarolanCard Utility", "4.0.20",
                                 "Varolan", "VarolanCard Utility",
                                 "Run VarolanCard Utility at Startup",
                                 "About VarolanCard Utility"});
        main.SetShortStatusText("Insert VarolanCard");
        main.SetStatusBarText("Connected to the service.");
        main.SetAutoRenewTimeText("2026-12-15 09:30");
        // Only the designed font pins the least size; at larger fonts the window may grow.
        if (factor == 1.0) {
            EXPECT_EQ(main.minimumSize(), QSize(512, 254)) << "the designed size is the least";
        }
        struct Case {
            const char* name;
            std::function<QWidget*()> open;
        } cases[] = {
            {"main window", [&] { return &main; }},
            {"About",
             [&] {
                 main.DoShowAbout();
                 return main.aboutDialog();
             }},
            {"Server Address",
             [&] {
                 main.ShowServerAddress("Server Address",
                                        "The address comes from the settings file.",
                                        "https://service.example/", "", nullptr);
                 return main.findChild<ServerAddressDialog*>();
             }},
            {"View Status Log",
             [&] {
                 main.ShowStatusLog("12:00:00 started");
                 return main.findChild<ViewLogWindow*>();
             }},
            {"Select SmartCard Reader", [&] { return new SelectReaderDialog(&main); }},
            {"Select Web Browser", [&] { return new SelectWebBrowserDialog(&main); }},
            {"Failed Connection",
             [&] {
                 auto* dialog = new FailedConnectionDialog(&main);
                 dialog->lblErrorMessage->setText("Couldn't connect to server");
                 dialog->Init();
                 return dialog;
             }},
            {"Update Prompt",
             [&] {
                 auto* dialog = new UpdatePromptDialog(QPixmap(16, 16), &main);
                 dialog->Init({"VarolanCard Utility Update",
                               "A new version of VarolanCard Utility is available (4.1.0).",
                               "Do you want to install it now?", "Install and Relaunch",
                               "Remind me later"});
                 return dialog;
             }},
            {"Download Progress",
             [&] {
                 main.ShowDownloadProgress("Downloading VarolanCardUtilitySetup-4.1.0.exe", 10);
                 return main.findChild<DownloadProgressWindow*>();
             }},
        };
        // Shown first so the main window is already visible when the first case measures it.
        main.show();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // QPointer turns null if the window is deleted, and the assert also catches a
            // findChild that found nothing.
            QPointer<QWidget> window = c.open();
            ASSERT_NE(window, nullptr);
            window->show();
            // Waits until the window is on screen so its geometry is final before texts are
            // measured.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            test::ExpectEveryTextFits(*window);
            // The main window stays open for the cases that follow; every other window is closed
            // after its check.
            if (window != &main)
                window->close();
        }
    }
}

}  // namespace
}  // namespace varolan
