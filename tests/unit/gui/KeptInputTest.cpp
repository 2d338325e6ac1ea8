// Dialogs keep what the user typed and show what matters: Enter in Server Address keeps the typed
// address (never the "Default" button's), its edit shows a whole service address, and View
// Status Log opens at its newest line and closes with Escape.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <string>
#include <vector>

#include "gui/ServerAddressDialog.h"
#include "gui/ViewLogWindow.h"
#include "unit/gui/QtTestApplication.h"

namespace varolan {
namespace {

using test::Application;

// A service address of exactly the longest length the edit is made for.
const QString kLongAddress = "https://renewals.varolancard-services.example.gov.tr/agent/4";

TEST(ServerAddressDialog, EnterKeepsTheTypedAddressAndCloses) {
    Application();
    ServerAddressDialog dialog;
    std::vector<std::string> edits;
    dialog.open("Server Address", "", "https://old.example/", "https://default.example/",
                [&](const std::string& text) { edits.push_back(text); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.findChild<QLineEdit*>("edtServerURL");
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, "https://typed.example/");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible()) << "Enter closes the dialog";
    EXPECT_EQ(edit->text(), "https://typed.example/");
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back(), "https://typed.example/") << "the typed address is the one in force";

    // Enter with the focus on "Default" is that button's own press; the edit's Enter never is.
    dialog.open("Server Address", "", "https://typed.example/", "https://default.example/",
                [&](const std::string& text) { edits.push_back(text); });
    auto* defaultButton = dialog.findChild<QPushButton*>("btnDefault");
    ASSERT_NE(defaultButton, nullptr);
    EXPECT_FALSE(defaultButton->isDefault());
    EXPECT_FALSE(defaultButton->autoDefault());
    defaultButton->click();
    EXPECT_EQ(edits.back(), "https://default.example/");
    dialog.hide();
}

TEST(ServerAddressDialog, ShowsAWholeServiceAddress) {
    Application();
    ASSERT_EQ(kLongAddress.size(), ServerAddressDialog::kShownAddressLength);
    ServerAddressDialog dialog;
    dialog.open("Server Address", "", kLongAddress.toStdString(), "", nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.findChild<QLineEdit*>("edtServerURL");
    ASSERT_NE(edit, nullptr);
    // The room for text: the edit less its frame, its text margins and the 2-pixel margin that
    // QLineEdit keeps on either side.
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    const QMargins margins = edit->textMargins();
    const int room = edit->width() - 2 * frame - margins.left() - margins.right() - 2 * 2;
    EXPECT_GE(room, edit->fontMetrics().horizontalAdvance(kLongAddress))
        << "the edit is " << edit->width() << " pixels wide";
    EXPECT_GE(dialog.width(), 383) << "the designed size is the least";
    EXPECT_GE(dialog.height(), 101);
    dialog.hide();
}

TEST(ViewLogWindow, OpensAtTheNewestLineAndEscapeClosesIt) {
    Application();
    ViewLogWindow window;
    QStringList lines;
    for (int i = 1; i <= 300; ++i)
        lines << QString("12:00:%1 event %2").arg(i % 60).arg(i);
    window.setLogText(lines.join('\n'));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QPlainTextEdit* memo = window.memo();
    QScrollBar* bar = memo->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "the fixture is longer than the window";
    EXPECT_EQ(bar->value(), bar->maximum());
    // The newest line is the one at the foot of the memo's view.
    const QPoint foot(4, memo->viewport()->height() - memo->fontMetrics().height() / 2 - 2);
    EXPECT_EQ(memo->cursorForPosition(foot).block().text(), lines.last());

    // A line that arrives while it is open is in view as well.
    window.appendLine("12:01:00 newest");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    QTest::keyClick(memo, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible()) << "Escape closes the log";
}

}  // namespace
}  // namespace varolan
