// The main menu as the user sees it, its launch-at-login entry and the About dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <cmath>

#include "app/MainController.h"
#include "gui/AboutDialog.h"
#include "gui/MainWindow.h"
#include "gui/Mnemonics.h"
#include "unit/gui/QtTestApplication.h"
#include "unit/gui/WidgetFit.h"

using namespace varolan;

namespace {

using test::Application;

// "-" for a separator; captions as they read (without the mnemonic marker).
QStringList Captions(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? "-" : StripMnemonic(action->text()));
    return out;
}

TEST(MainMenu, HasEveryEntryInItsPlace) {
    Application();
    MainWindow window;
    window.setCheckForUpdates([] {});
    window.SetMainWindowTexts({"VarolanCard Utility 4.0.20", "VarolanCard Utility", "4.0.20",
                               "Varolan", "VarolanCard Utility",
                               "Run VarolanCard Utility at Startup", "About VarolanCard Utility"});
    EXPECT_EQ(StripMnemonic(window.firstMenu()->title()), "VarolanCard Utility");
    EXPECT_EQ(Captions(window.firstMenu()),
              (QStringList{"Run VarolanCard Utility at Startup", "-", "Select Smart Card Reader...",
                           "Select Web Browser...", "-", "Exit"}));
    EXPECT_EQ(StripMnemonic(window.helpMenu()->title()), "Help");
    EXPECT_EQ(Captions(window.helpMenu()),
              (QStringList{"View Status Log", "Upload Status Log", "-", "Server Address...", "-",
                           "Check for Updates", "-", "About VarolanCard Utility"}));
}

TEST(MainMenu, TheLaunchAtLoginEntryShowsTheMarkItsHandlerSets) {
    Application();
    MainWindow window;
    QAction* entry = window.findChild<QAction*>("mmiLaunchAtWindowsLogin");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isCheckable());
    window.SetLaunchAtLoginChecked(true);
    EXPECT_TRUE(entry->isChecked());

    // The handler gets the mark from before the click; the mark is the one it sets.
    std::vector<bool> before;
    bool result = true;  // e.g. a system entry keeps the program starting
    window.setLaunchAtLoginHandler([&](bool checkedBefore) {
        before.push_back(checkedBefore);
        window.SetLaunchAtLoginChecked(result);
    });
    entry->trigger();
    EXPECT_TRUE(entry->isChecked());
    result = false;
    entry->trigger();
    EXPECT_FALSE(entry->isChecked());
    result = true;
    entry->trigger();
    EXPECT_TRUE(entry->isChecked());
    EXPECT_EQ(before, (std::vector<bool>{true, true, false}));
}

TEST(AboutDialog, IsFilledCentredOverTheMainWindowAndNotModal) {
    Application();
    MainWindow window;
    window.move(140, 120);  // room around it on the 800x600 offscreen screen
    window.show();
    QAction* entry = window.findChild<QAction*>("mmiAbout");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    AboutDialog* about = window.aboutDialog();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(about->windowTitle(), "About");
    EXPECT_EQ(about->lblTitle->text(), "VarolanCard Utility");
    EXPECT_EQ(about->lblVersion->text(),
              QString::fromStdString(MainController::GetVersionString()));
    EXPECT_EQ(about->lblVendorName->text(), "Varolan");
    EXPECT_EQ(about->lblTitle->font().pointSize(), 24);
    EXPECT_EQ(about->lblVersion->font().pointSize(), 14);
    EXPECT_EQ(about->lblVendorName->font().pointSize(), 14);
    test::ExpectEveryTextFits(*about);
    EXPECT_FALSE(about->imgLogo->pixmap().isNull()) << "the main window's logo";

    // Centred over the main window, wherever that is.
    const QRect main = window.frameGeometry();
    const QRect own = about->frameGeometry();
    // (each half difference rounded to the even neighbour)
    const double left = main.left() + (main.width() - own.width()) / 2.0;
    const double top = main.top() + (main.height() - own.height()) / 2.0;
    EXPECT_LE(std::abs(own.left() - left), 0.5);
    EXPECT_LE(std::abs(own.top() - top), 0.5);

    about->btnOK->click();
    EXPECT_FALSE(about->isVisible());
}

}  // namespace
