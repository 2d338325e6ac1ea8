// The Select SmartCard Reader dialog: texts, size, pre-selection, Refresh and the results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "gui/SelectReaderDialog.h"
#include "runtime/Ui.h"
#include "unit/gui/QtTestApplication.h"

using namespace varolan;

namespace {

using test::Application;

// Runs action once the modal dialog is up.
void WhenShown(SelectReaderDialog& dialog, std::function<void()> action) {
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        ASSERT_TRUE(dialog.isVisible());
        action();
    });
}

TEST(SelectReaderDialog, OkReturnsThePreselectedOrChosenEntry) {
    Application();
    SelectReaderDialog dialog;
    struct Case {
        int preselected;
        int click;  // row to select before OK; -2 keeps the pre-selection
        int expected;
    } cases[] = {{1, -2, 1}, {-1, -2, -1}, {-1, 0, 0}, {0, 1, 1}};
    for (const Case& c : cases) {
        WhenShown(dialog, [&] {
            EXPECT_EQ(dialog.lbReaders->count(), 2);
            if (c.click >= 0)
                dialog.lbReaders->setCurrentRow(c.click);
            dialog.btnOK->click();
        });
        int selected = 99;
        EXPECT_EQ(dialog.Execute({"Reader A", "Reader B"}, c.preselected, nullptr, selected), mrOk);
        EXPECT_EQ(selected, c.expected);
    }
}

TEST(SelectReaderDialog, CancelAndRefresh) {
    Application();
    SelectReaderDialog dialog;
    int refreshes = 0;
    WhenShown(dialog, [&] {
        dialog.btnReset->click();
        EXPECT_EQ(dialog.lbReaders->count(), 3);
        EXPECT_TRUE(dialog.lbReaders->selectedItems().isEmpty());
        EXPECT_EQ(dialog.lbReaders->item(2)->text(), "Reader C");
        dialog.btnCancel->click();
    });
    int selected = 99;
    const int result = dialog.Execute(
        {"Reader A", "Reader B"}, 0,
        [&] {
            ++refreshes;
            return std::vector<std::string>{"Reader A", "Reader B", "Reader C"};
        },
        selected);
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(selected, -1);
}

}  // namespace
