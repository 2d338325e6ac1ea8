// The Select Web Browser dialog (Qt, offscreen): texts, size, pre-selection, Refresh, results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "gui/MainWindow.h"
#include "gui/Mnemonics.h"
#include "gui/SelectWebBrowserDialog.h"
#include "runtime/Ui.h"
#include "unit/gui/QtTestApplication.h"

using namespace varolan;

namespace {

using test::Application;

// Runs action once the modal dialog is up.
void WhenShown(SelectWebBrowserDialog& dialog, std::function<void()> action) {
    // Fires inside Execute's modal loop; the ASSERT only leaves this lambda.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        ASSERT_TRUE(dialog.isVisible());
        action();
    });
}

// The three entries shared by the tests; cases refer to them by index.
const WebBrowserList kBrowsers{
    {"System Default", ""}, {"Firefox", "/usr/bin/firefox-esr"}, {"Chromium", "/usr/bin/chromium"}};

TEST(SelectWebBrowserDialog, OkGivesTheSelectedBrowser) {
    Application();
    SelectWebBrowserDialog dialog;
    // Each run's filler gives kBrowsers and the pre-selected row; chosen gets the browser of the
    // row current at OK, or nullopt when no row is current.
    struct Case {
        int preselected;
        int click;  // row to select before OK; -2 keeps the pre-selection
        std::optional<TWebBrowser> expected;
    } cases[] = {{2, -2, kBrowsers[2]},
                 {0, -2, kBrowsers[0]},
                 {-1, -2, std::nullopt},
                 {-1, 1, kBrowsers[1]},
                 {0, 2, kBrowsers[2]}};
    for (const Case& c : cases) {
        WhenShown(dialog, [&] {
            EXPECT_EQ(dialog.lbWebBrowsers->count(), 3);
            EXPECT_EQ(dialog.lbWebBrowsers->item(1)->text(), "Firefox");
            if (c.click >= 0)
                dialog.lbWebBrowsers->setCurrentRow(c.click);
            dialog.btnOK->click();
        });
        // Starts empty each run, so a value left over from an earlier case cannot pass.
        std::optional<TWebBrowser> chosen;
        EXPECT_EQ(dialog.Execute(
                      [&] {
                          return WebBrowserChoices{kBrowsers, c.preselected};
                      },
                      chosen),
                  mrOk);
        // Prints the case's pre-selection and click to identify a failure.
        EXPECT_EQ(chosen, c.expected) << c.preselected << " " << c.click;
    }
}

TEST(SelectWebBrowserDialog, RefreshFillsAgainAndCancelChoosesNothing) {
    Application();
    SelectWebBrowserDialog dialog;
    int fills = 0;
    // The first call gives three browsers with row 0 pre-selected; every later call adds Google
    // Chrome as row 3 and pre-selects it.
    auto fill = [&] {
        ++fills;
        WebBrowserList browsers = kBrowsers;
        if (fills > 1)
            browsers.push_back({"Google Chrome", "/opt/google/chrome/google-chrome"});
        return WebBrowserChoices{browsers, fills > 1 ? 3 : 0};
    };
    WhenShown(dialog, [&] {
        EXPECT_EQ(dialog.lbWebBrowsers->currentRow(), 0);
        dialog.btnRefresh->click();
        EXPECT_EQ(dialog.lbWebBrowsers->count(), 4);
        EXPECT_EQ(dialog.lbWebBrowsers->currentRow(), 3);
        EXPECT_EQ(dialog.lbWebBrowsers->item(3)->text(), "Google Chrome");
        dialog.btnCancel->click();
    });
    // Starts with a value, so Cancel clearing it to nullopt is visible.
    std::optional<TWebBrowser> chosen = kBrowsers[1];
    EXPECT_EQ(dialog.Execute(fill, chosen), mrCancel);
    // Two fills: one when Execute opens the dialog, one from Refresh.
    EXPECT_EQ(fills, 2);
    EXPECT_FALSE(chosen.has_value());

    // After a Refresh, OK gives the entry of the list shown last.
    fills = 0;
    // With fills back at 0, the dialog opens with three entries and Refresh again brings four,
    // with row 3 current.
    WhenShown(dialog, [&] {
        dialog.btnRefresh->click();
        dialog.btnOK->click();
    });
    EXPECT_EQ(dialog.Execute(fill, chosen), mrOk);
    // OK after Refresh gives row 3 of the refreshed list, not an entry of the first one.
    EXPECT_EQ(chosen, (TWebBrowser{"Google Chrome", "/opt/google/chrome/google-chrome"}));
}

TEST(SelectWebBrowserMenu, TheEntryFollowsTheReaderChoiceAndRunsItsHandler) {
    Application();
    MainWindow window;
    QStringList captions;
    // StripMnemonic removes the mnemonic marker, so captions compare as they read.
    for (QAction* action : window.firstMenu()->actions())
        captions << StripMnemonic(action->text());
    const qsizetype reader = captions.indexOf("Select Smart Card Reader...");
    ASSERT_GE(reader, 0);
    // Guards captions[reader + 1] against reading past the end when the reader entry is last.
    ASSERT_GT(captions.size(), reader + 1);
    EXPECT_EQ(captions[reader + 1], "Select Web Browser...");
    int selections = 0;
    window.setSelectBrowserHandler([&] { ++selections; });
    QAction* entry = window.findChild<QAction*>("mmiSelectWebBrowser");
    ASSERT_NE(entry, nullptr);
    // trigger() runs the handler at once, so the count can be checked on the next line.
    entry->trigger();
    EXPECT_EQ(selections, 1);
}

}  // namespace
