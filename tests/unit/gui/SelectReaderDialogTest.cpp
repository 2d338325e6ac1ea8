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
    // A zero-delay single shot fires once an event loop runs, which here is Execute's modal loop;
    // with the dialog as context it is dropped if the dialog goes first. The ASSERT only leaves
    // this lambda.
    QTimer::singleShot(0, &dialog, [&dialog, action] {
        ASSERT_TRUE(dialog.isVisible());
        action();
    });
}

// One dialog is reused for all four runs; a pre-selection of -1 gives -1 unless a row is clicked.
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
        // 99 is no valid result, so an output left untouched fails the check.
        int selected = 99;
        EXPECT_EQ(dialog.Execute({"Reader A", "Reader B"}, c.preselected, nullptr, selected), mrOk);
        EXPECT_EQ(selected, c.expected);
    }
}

TEST(SelectReaderDialog, EachLineShowsWhatItsReaderHoldsAndKeepsTheName) {
    Application();
    SelectReaderDialog dialog;
    WhenShown(dialog, [&] {
        ASSERT_EQ(dialog.lbReaders->count(), 3);
        const struct {
            QString text;
            QString name;
        } lines[] = {{"Reader A \u2014 No card", "Reader A"},
                     {"Reader B", "Reader B"},  // nothing known: the name alone
                     {"Reader C \u2014 VarolanCard inserted", "Reader C"}};
        // A line reads "name — state" (em dash) when a state is given and the bare name otherwise;
        // the name alone is kept under Qt::UserRole.
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(dialog.lbReaders->item(row)->text(), lines[row].text);
            EXPECT_EQ(dialog.lbReaders->item(row)->data(Qt::UserRole).toString(), lines[row].name);
        }
        EXPECT_EQ(dialog.lbReaders->currentRow(), 2);
        dialog.btnOK->click();
    });
    int selected = 99;
    EXPECT_EQ(dialog.Execute(
                  {{"Reader A", "No card"}, {"Reader B"}, {"Reader C", "VarolanCard inserted"}}, 2,
                  nullptr, selected),
              mrOk);
    EXPECT_EQ(selected, 2);
}

TEST(SelectReaderDialog, CancelAndRefresh) {
    Application();
    SelectReaderDialog dialog;
    int refreshes = 0;
    WhenShown(dialog, [&] {
        EXPECT_EQ(dialog.lbReaders->item(0)->text(), "Reader A \u2014 No card");
        // btnReset is the Refresh button: it calls the refresh callback at once, so the next lines
        // already see the new list, with no row selected.
        dialog.btnReset->click();
        EXPECT_EQ(dialog.lbReaders->count(), 3);
        EXPECT_TRUE(dialog.lbReaders->selectedItems().isEmpty());
        // Refresh shows the states it was given, not the earlier ones.
        EXPECT_EQ(dialog.lbReaders->item(0)->text(), "Reader A \u2014 VarolanCard inserted");
        EXPECT_EQ(dialog.lbReaders->item(2)->text(), "Reader C");
        dialog.btnCancel->click();
    });
    int selected = 99;
    const int result = dialog.Execute(
        {{"Reader A", "No card"}, {"Reader B", "No card"}}, 0,
        [&] {
            ++refreshes;
            return std::vector<ReaderEntry>{
                {"Reader A", "VarolanCard inserted"}, {"Reader B", "No card"}, {"Reader C"}};
        },
        selected);
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(refreshes, 1);
    // Cancel reports -1 even though row 0 was pre-selected.
    EXPECT_EQ(selected, -1);
}

}  // namespace
