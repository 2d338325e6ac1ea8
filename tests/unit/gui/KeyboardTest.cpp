// Keyboard alone: every menu title and entry has a mnemonic of its own; in every dialog Tab walks
// the controls in reading order, Enter presses the default button, Escape cancels, the arrows
// move through the lists, and the Failed Connection countdown leaves the focus where it is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenuBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/AboutDialog.h"
#include "gui/FailedConnectionDialog.h"
#include "gui/MainWindow.h"
#include "gui/Mnemonics.h"
#include "gui/SelectReaderDialog.h"
#include "gui/SelectWebBrowserDialog.h"
#include "gui/ServerAddressDialog.h"
#include "gui/UpdatePromptDialog.h"
#include "runtime/Ui.h"
#include "unit/gui/QtTestApplication.h"

namespace varolan {
namespace {

using test::Application;

// The mnemonic letters of a menu's entries: each entry has one, none is taken twice.
void ExpectMnemonicsUnique(QWidget* menu, const std::string& name) {
    QSet<QString> letters;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QString key = QKeySequence::mnemonic(action->text()).toString();
        EXPECT_FALSE(key.isEmpty())
            << name << ": \"" << action->text().toStdString() << "\" has no mnemonic";
        EXPECT_FALSE(letters.contains(key)) << name << ": " << key.toStdString() << " twice";
        letters.insert(key);
    }
}

TEST(KeyboardMenus, EveryTitleAndEntryHasAMnemonicOfItsOwn) {
    Application();
    MainWindow window;
    window.setCheckForUpdates([] {});
    // The texts the agent sets replace the captions: their letters are chosen anew.
    window.SetMainWindowTexts({"VarolanCard Utility 4.0.20", "VarolanCard Utility", "4.0.20",
                               "Varolan", "VarolanCard Utility",
                               "Run VarolanCard Utility at Startup", "About VarolanCard Utility"});
    ExpectMnemonicsUnique(window.menuBar(), "menu bar");
    ExpectMnemonicsUnique(window.firstMenu(), "first menu");
    ExpectMnemonicsUnique(window.helpMenu(), "Help menu");
}

TEST(KeyboardMenus, LettersAreWordStartsFirstAndCaptionsReadTheSame) {
    Application();
    QMenu menu;
    const QStringList captions{"Select Reader", "Select Browser", "Save & Exit", "Sss", "&&"};
    for (const QString& caption : captions) {
        QString literal = caption;
        menu.addAction(literal.replace("&", "&&"));  // the caption as it should read
    }
    AssignMnemonics(&menu);
    QStringList texts, read;
    for (QAction* action : menu.actions()) {
        texts << action->text();
        read << StripMnemonic(action->text());
    }
    EXPECT_EQ(read, captions);
    // "Sss" has no free letter left and no entry of "&&" is a letter.
    EXPECT_EQ(texts,
              (QStringList{"&Select Reader", "Select &Browser", "Save && &Exit", "Sss", "&&&&"}));
    AssignMnemonics(&menu);  // again (new texts): the same letters, no second marker
    QStringList again;
    for (QAction* action : menu.actions())
        again << action->text();
    EXPECT_EQ(again, texts);
}

// The focus after each Tab, starting from where the dialog puts it when it opens.
QStringList TabWalk(QWidget& dialog, int steps) {
    dialog.show();
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog))
        return {"(not active)"};
    QStringList seen;
    for (int i = 0; i <= steps; ++i) {
        QWidget* focus = QApplication::focusWidget();
        seen << (focus ? focus->objectName() : "(none)");
        if (focus)
            QTest::keyClick(focus, Qt::Key_Tab);
    }
    dialog.hide();
    return seen;
}

TEST(KeyboardDialogs, TabWalksEveryControlInReadingOrder) {
    Application();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        QStringList walk;  // from the control that has the focus on opening, round to it again
    } cases[] = {
        {"Select SmartCard Reader",
         [] { return std::make_unique<SelectReaderDialog>(); },
         {"lbReaders", "btnOK", "btnCancel", "btnReset", "lbReaders"}},
        {"Select Web Browser",
         [] { return std::make_unique<SelectWebBrowserDialog>(); },
         {"lbWebBrowsers", "btnOK", "btnCancel", "btnRefresh", "lbWebBrowsers"}},
        {"Failed Connection",
         [] { return std::make_unique<FailedConnectionDialog>(); },
         {"btnTryAgain", "btnCancel", "btnTryAgain"}},
        {"Server Address",
         [] {
             auto dialog = std::make_unique<ServerAddressDialog>();
             dialog->open("Server Address", "", "https://service.example/", "", nullptr);
             return dialog;
         },
         {"edtServerURL", "btnDefault", "edtServerURL"}},
        {"Update Prompt",
         [] {
             auto dialog = std::make_unique<UpdatePromptDialog>(QPixmap(8, 8));
             dialog->Init({"VarolanCard Utility Update", "There is a new version", "Update now?",
                           "Install and Relaunch", "Remind me later"});
             return dialog;
         },
         {"btnOK", "btnCancel", "btnOK"}},
        {"About", [] { return std::make_unique<AboutDialog>(QPixmap(8, 8)); }, {"btnOK", "btnOK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> dialog = c.make();
        EXPECT_EQ(TabWalk(*dialog, c.walk.size() - 1).join(" > ").toStdString(),
                  c.walk.join(" > ").toStdString());
    }
}

// Runs keys once the dialog's own loop is running.
void WhenOpen(QWidget& dialog, std::function<void()> keys) {
    QTimer::singleShot(0, &dialog, [&dialog, keys] {
        dialog.activateWindow();
        if (QTest::qWaitForWindowActive(&dialog))
            keys();
        else
            ADD_FAILURE() << "the dialog did not become active";
    });
}

void Key(Qt::Key key) {
    QTest::keyClick(QApplication::focusWidget(), key);
}

TEST(KeyboardDialogs, ArrowsChooseAReaderEnterConfirmsEscapeCancels) {
    Application();
    SelectReaderDialog dialog;
    const auto none = [] { return std::vector<ReaderEntry>{}; };
    int selected = -1;
    WhenOpen(dialog, [] {
        Key(Qt::Key_Down);
        Key(Qt::Key_Down);
        Key(Qt::Key_Return);
    });
    EXPECT_EQ(dialog.Execute({"Reader A", "Reader B", "Reader C"}, 0, none, selected), mrOk);
    EXPECT_EQ(selected, 2) << "two rows down from the preselected first";

    WhenOpen(dialog, [] {
        Key(Qt::Key_Up);
        Key(Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.Execute({"Reader A", "Reader B"}, 1, none, selected), mrCancel);
}

TEST(KeyboardDialogs, BrowserListMovesWithTheArrows) {
    Application();
    SelectWebBrowserDialog dialog;
    std::optional<TWebBrowser> chosen;
    WhenOpen(dialog, [] {
        Key(Qt::Key_Down);  // from no selection to the first
        Key(Qt::Key_Down);
        Key(Qt::Key_Enter);
    });
    const auto fill = [] {
        return WebBrowserChoices{
            {{"Firefox", "/usr/bin/firefox"}, {"Chromium", "/usr/bin/chromium"}}, -1};
    };
    EXPECT_EQ(dialog.Execute(fill, chosen), mrOk);
    EXPECT_EQ(chosen, (TWebBrowser{"Chromium", "/usr/bin/chromium"}));
}

TEST(KeyboardDialogs, TheCountdownLeavesTheFocusWhereTheUserMovedIt) {
    Application();
    FailedConnectionDialog dialog;
    WhenOpen(dialog, [&dialog] {
        EXPECT_EQ(QApplication::focusWidget(), dialog.btnTryAgain) << "opens on the default";
        Key(Qt::Key_Tab);
        dialog.tmrTryAgainTimer();  // two ticks of the countdown
        dialog.tmrTryAgainTimer();
        EXPECT_EQ(QApplication::focusWidget(), dialog.btnCancel);
        Key(Qt::Key_Space);  // presses the focused button
    });
    TryAgainResult result = dialog.ShowFailedConnection("Connection refused", {});
    EXPECT_TRUE(result.bClickedCancel);

    WhenOpen(dialog, [] { Key(Qt::Key_Return); });
    result = dialog.ShowFailedConnection("Connection refused", {});
    EXPECT_TRUE(result.bClickedTryAgain) << "Enter on opening presses Try Again";

    WhenOpen(dialog, [] { Key(Qt::Key_Escape); });
    result = dialog.ShowFailedConnection("Connection refused", {});
    EXPECT_FALSE(result.bClickedTryAgain || result.bTimerRanOut) << "Escape is no retry";
}

}  // namespace
}  // namespace varolan
