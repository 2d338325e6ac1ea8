// The dialog's countdown and buttons. Timer ticks are driven by the test (tmrTryAgainTimer),
// never waited for.
#include <gtest/gtest.h>

#include "unit/gui/QtTestApplication.h"
#include "unit/gui/WidgetFit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "gui/FailedConnectionDialog.h"

namespace varolan {
namespace {

using test::Application;

// Runs work once the dialog's modal loop is running.
void WhenShown(std::function<void()> work) {
    // A zero-delay single shot only runs when an event loop handles the queue. The next such loop
    // is the modal loop that ShowFailedConnection starts, so work sees the dialog already open.
    QTimer::singleShot(0, Application().instance(), std::move(work));
}

class FailedConnectionDialogTest : public ::testing::Test {
  protected:
    // Creates the shared QApplication before any widget is built; every test here needs it.
    void SetUp() override { Application(); }
};

TEST_F(FailedConnectionDialogTest, LayoutAndTexts) {
    FailedConnectionDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Failed Connection");
    EXPECT_EQ(dialog.lblFailedConnection->text(), "Failed to connect to server:");
    EXPECT_TRUE(dialog.lblErrorMessage->font().bold());
    EXPECT_EQ(dialog.btnCancel->text(), "Cancel");
    EXPECT_EQ(dialog.btnTryAgain->text(), "Try Again");
    // The countdown ticks once every 1000 ms, and the timer stays off until the dialog is shown.
    EXPECT_EQ(dialog.tmrTryAgain->interval(), 1000);
    EXPECT_FALSE(dialog.tmrTryAgain->isActive());
    test::ExpectEveryTextFits(dialog);
}

TEST_F(FailedConnectionDialogTest, LeftAloneItCountsDownAndRetries) {
    FailedConnectionDialog dialog;
    std::vector<QString> labels;
    bool timerRunning = false;
    WhenShown([&] {
        timerRunning = dialog.tmrTryAgain->isActive();
        labels.push_back(dialog.lblRetryingCountdown->text());
        // The label reads 5 on opening, and each of the five ticks takes one off. That gives six
        // labels, from 5 down to 0, and the fifth tick ends the dialog as the timer running out.
        for (int i = 0; i < 5; ++i) {
            dialog.tmrTryAgainTimer();
            labels.push_back(dialog.lblRetryingCountdown->text());
        }
    });
    // Blocks in the dialog's modal loop until a button is pressed, the countdown ends, or the
    // dialog is released. The empty callable means no "still wanted" check.
    TryAgainResult result = dialog.ShowFailedConnection("Connection refused", {});
    EXPECT_TRUE(timerRunning);
    EXPECT_EQ(dialog.lblErrorMessage->text(), "Connection refused");
    EXPECT_EQ(labels,
              (std::vector<QString>{"Retrying in: 5 seconds ...", "Retrying in: 4 seconds ...",
                                    "Retrying in: 3 seconds ...", "Retrying in: 2 seconds ...",
                                    "Retrying in: 1 seconds ...", "Retrying in: 0 seconds ..."}));
    EXPECT_TRUE(result.bTimerRanOut);
    EXPECT_FALSE(result.bClickedTryAgain || result.bClickedCancel);
    EXPECT_TRUE(result.Retry());
    EXPECT_FALSE(dialog.tmrTryAgain->isActive());
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(FailedConnectionDialogTest, ButtonsDecide) {
    struct Case {
        bool tryAgain;
        bool retry;
    } cases[] = {{true, true}, {false, false}};
    FailedConnectionDialog dialog;
    for (const Case& c : cases) {
        WhenShown([&] {
            // The tick takes the label from 5 to 4 before the click. Both cases then expect 4,
            // which proves each showing starts again from 5; without that reset the second case
            // would read 3.
            dialog.tmrTryAgainTimer();  // one tick gone: the next showing starts from 5 again
            (c.tryAgain ? dialog.btnTryAgain : dialog.btnCancel)->click();
        });
        TryAgainResult result = dialog.ShowFailedConnection("x", {});
        EXPECT_EQ(result.Retry(), c.retry);
        EXPECT_EQ(result.bClickedTryAgain, c.tryAgain);
        EXPECT_EQ(result.bClickedCancel, !c.tryAgain);
        EXPECT_FALSE(result.bTimerRanOut);
        EXPECT_EQ(dialog.lblRetryingCountdown->text(), "Retrying in: 4 seconds ...");
    }
}

TEST_F(FailedConnectionDialogTest, ASecondFailureWhileOpenGetsItsOwnDialog) {
    FailedConnectionDialog dialog;
    TryAgainResult inner;
    WhenShown([&] {
        // Queued while the outer work is still running, so it runs inside the loop of the second
        // showing below, not the first.
        WhenShown([&] {
            // The nested dialog is the active modal one now.
            FailedConnectionDialog* nested = nullptr;
            // Looks among the top-level windows for a visible Failed Connection dialog that is not
            // the outer one.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<FailedConnectionDialog*>(w);
                if (d && d != &dialog && d->isVisible())
                    nested = d;
            }
            ASSERT_NE(nested, nullptr);
            EXPECT_EQ(nested->lblErrorMessage->text(), "inner");
            nested->btnCancel->click();
        });
        // A second ShowFailedConnection on the same object while it is open. It returns only after
        // the nested dialog's Cancel, and then the outer dialog is still waiting.
        inner = dialog.ShowFailedConnection("inner", {});
        if (!inner.bClickedCancel)
            return;  // keep a failure from waiting for the countdown
        dialog.btnTryAgain->click();
    });
    TryAgainResult outer = dialog.ShowFailedConnection("outer", {});
    EXPECT_TRUE(inner.bClickedCancel);
    EXPECT_TRUE(outer.bClickedTryAgain);
    EXPECT_EQ(dialog.lblErrorMessage->text(), "outer");
}

TEST_F(FailedConnectionDialogTest, ReleasedItCancels) {
    FailedConnectionDialog dialog;
    // Release while the dialog is open ends it as cancelled.
    WhenShown([&] { dialog.Release(); });
    EXPECT_TRUE(dialog.ShowFailedConnection("x", {}).bClickedCancel);
    bool shown = false;
    WhenShown([&] { shown = dialog.isVisible(); });
    // Once released, later calls return cancelled without showing anything. The queued check
    // therefore runs only at the processEvents below and finds the dialog hidden.
    EXPECT_TRUE(dialog.ShowFailedConnection("y", {}).bClickedCancel);
    QApplication::processEvents();
    EXPECT_FALSE(shown);
}

TEST_F(FailedConnectionDialogTest, EndsAsCancelledWhenItsRequestIsNoLongerWanted) {
    FailedConnectionDialog dialog;
    bool wanted = true;
    bool shown = false;
    // The card goes one second into the countdown; the dialog must not wait for the end of it.
    WhenShown([&] {
        shown = dialog.isVisible();
        // After one second the request stops being wanted. The dialog must notice this and end as
        // cancelled instead of finishing the 5-second countdown.
        QTimer::singleShot(1000, Application().instance(), [&] { wanted = false; });
    });
    QElapsedTimer elapsed;
    elapsed.start();
    TryAgainResult result = dialog.ShowFailedConnection("x", [&] { return wanted; });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(result.bClickedCancel);
    EXPECT_FALSE(result.Retry());
    // 2500 ms leaves room for the one-second delay plus polling, but is well short of the full
    // five seconds.
    EXPECT_LT(elapsed.elapsed(), 2500);
    EXPECT_FALSE(dialog.isVisible());

    // Not wanted from the start: no dialog at all.
    shown = false;
    WhenShown([&] { shown = dialog.isVisible(); });
    // Not wanted from the first check, so no modal loop runs at all.
    EXPECT_TRUE(dialog.ShowFailedConnection("y", [] { return false; }).bClickedCancel);
    QApplication::processEvents();
    EXPECT_FALSE(shown);
}

}  // namespace
}  // namespace varolan
