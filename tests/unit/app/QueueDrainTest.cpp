#include <stdexcept>
#include <thread>

#include "ControllerFixture.h"

using namespace varolan;
using namespace varolan::test;

using QueueDrain = ControllerTest;

TEST_F(QueueDrain, OldestFirstAndRecordsPostedDuringTheDrainInTheSameTick) {
    controller();
    PostStatusLog("first", true, true);
    PostStatusLog("second", true, true);
    bool posted = false;
    ui.onProcessMessages = [&] {
        if (!posted) {
            posted = true;
            // Another thread posts while the GUI thread is processing a record.
            std::thread([] { PostStatusLog("during", false, true); }).join();
        }
    };
    drain();
    std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(": first"), std::string::npos);
    EXPECT_NE(lines[1].find(": second"), std::string::npos);
    EXPECT_NE(lines[2].find(": during"), std::string::npos);
    EXPECT_EQ(ui.statusBar, "second");  // "during" was not displayed
    EXPECT_EQ(App().messageQueue.Count(), 0u);
}

TEST_F(QueueDrain, NothingIsShownBeforeTheTimerFires) {
    controller();
    PostShortStatusText("Card inserted...");
    clock.Advance(49);
    EXPECT_EQ(ui.shortStatus, "");
    clock.Advance(1);
    EXPECT_EQ(ui.shortStatus, "Card inserted...");
}

TEST_F(QueueDrain, TimerIsReEnabledWhenProcessingRaisesAndTheRestWaitsForTheNextTick) {
    MainController& c = controller();
    PostStatusLog("explodes", true, true);
    PostStatusLog("after", true, true);
    int calls = 0;
    ui.onProcessMessages = [&] {
        if (++calls == 1)
            throw std::runtime_error("paint failed");
    };
    drain();
    EXPECT_TRUE(c.tmrMessageHandler().enabled());
    EXPECT_EQ(App().messageQueue.Count(), 1u);  // "after" waits
    drain();
    EXPECT_EQ(App().messageQueue.Count(), 0u);
    EXPECT_EQ(ui.statusBar, "after");
}

TEST_F(QueueDrain, UnknownRecordIsDroppedWithoutEffect) {
    controller();
    PostRecord(std::monostate{});
    PostStatusLog("still processed", true, false);
    drain();
    EXPECT_EQ(App().messageQueue.Count(), 0u);
    EXPECT_EQ(ui.statusBar, "still processed");
    EXPECT_TRUE(log().empty());
}

TEST_F(QueueDrain, TimerRecordsDriveTheAutoRenewalAndReaderTimers) {
    MainController& c = controller();
    PostRecord(TAutoRenewTimerInfo{true, 60000});
    PostRecord(TPCSCTimerInfo{true});
    drain();
    EXPECT_TRUE(c.tmrAutoRenewal().enabled());
    EXPECT_EQ(c.tmrAutoRenewal().interval(), 60000);
    EXPECT_TRUE(c.tmrPCSCDelay().enabled());
    EXPECT_EQ(c.tmrPCSCDelay().interval(), 2000);  // interval unchanged
}

TEST_F(QueueDrain, ErrorLinesPopupsAndServerReports) {
    std::vector<std::string> raised;
    SubsystemCalls hooks;
    hooks.raiseOnServer = [&](const std::string& text) { raised.push_back(text); };
    controller(std::move(hooks));
    PostErrorLog("Two\r\nlines", {.popup = true, .raiseOnServer = true});
    PostErrorLog("quiet", {.display = false});
    drain();
    EXPECT_EQ(ui.statusBar, "Two lines");
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg, "Two\r\nlines");  // the pop-up keeps the line breaks
    EXPECT_EQ(ui.dialogs[0].caption, "VarolanCard Utility Error");
    EXPECT_EQ(ui.dialogs[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(ui.dialogs[0].buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
    EXPECT_EQ(raised, std::vector<std::string>{"Two lines"});
    std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("** ", 0), 0u);
    EXPECT_NE(lines[0].find(": Two lines"), std::string::npos);
    EXPECT_NE(lines[1].find(": quiet"), std::string::npos);

    // A Linux error text ends its lines with a bare LF: one line in the status bar and the log,
    // the line breaks kept in the pop-up.
    PostErrorLog("Unable to open /dev/bus/usb\nPermission denied", {.popup = true});
    drain();
    EXPECT_EQ(ui.statusBar, "Unable to open /dev/bus/usb Permission denied");
    ASSERT_EQ(log().size(), 3u);
    EXPECT_NE(log()[2].find(": Unable to open /dev/bus/usb Permission denied"), std::string::npos);
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_EQ(ui.dialogs[1].msg, "Unable to open /dev/bus/usb\nPermission denied");
}

// A second pop-up posted while the first is open waits for it; texts posted meanwhile by other
// threads are not lost.
TEST_F(QueueDrain, SecondPopupWaitsForTheFirstAndNothingIsLost) {
    controller();
    PostErrorLog("first error", {.popup = true});
    int open = 0;
    ui.onDialog = [&](const FakeUi::Dialog& d) {
        ++open;
        if (d.msg == "first error") {
            std::thread([] {
                PostErrorLog("second error", {.popup = true});
                PostStatusLog("meanwhile", true, true);
            }).join();
            clock.Advance(500);  // timers keep running while the dialog is open
            EXPECT_EQ(ui.dialogs.size(), 1u) << "no nested drain while a dialog is open";
        }
        --open;
    };
    drain();
    ASSERT_EQ(ui.dialogs.size(), 2u);
    EXPECT_EQ(ui.dialogs[1].msg, "second error");
    std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(": meanwhile"), std::string::npos);
}

TEST_F(QueueDrain, StatusLogWindowGetsNewLinesAndRefillsOnReopen) {
    MainController& c = controller();
    PostStatusLog("one", false, true);
    drain();
    c.DoShowStatusLog();
    EXPECT_TRUE(ui.statusLogVisible);
    ASSERT_EQ(ui.statusLogMemo.size(), 1u);
    EXPECT_NE(ui.statusLogMemo[0].find(": one"), std::string::npos);

    PostStatusLog("two", false, true);
    PostStatusLog("not logged", true, false);
    drain();
    ASSERT_EQ(ui.statusLogMemo.size(), 2u);
    EXPECT_NE(ui.statusLogMemo[1].find(": two"), std::string::npos);

    ui.statusLogVisible = false;  // closed: memo cleared, log kept
    ui.statusLogMemo.clear();
    PostStatusLog("three", false, true);
    drain();
    EXPECT_TRUE(ui.statusLogMemo.empty());
    c.DoShowStatusLog();
    ASSERT_EQ(ui.statusLogMemo.size(), 1u);
    const std::string& all = ui.statusLogMemo[0];
    EXPECT_NE(all.find(": one\r\n"), std::string::npos);
    EXPECT_NE(all.find(": two\r\n"), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 7), ": three");
}

// An idle agent polls nothing: the drain timer runs only while records wait, armed by the post
// that finds the queue empty (from any thread).
TEST_F(QueueDrain, DrainIsArmedByAPostAndIdleOtherwise) {
    MainController& c = controller();
    EXPECT_FALSE(c.tmrMessageHandler().enabled());
    clock.Advance(60000);
    EXPECT_EQ(ui.processMessagesCalls, 0);

    std::thread([] { PostStatusLog("from a worker", true, true); }).join();
    EXPECT_TRUE(c.tmrMessageHandler().enabled());
    clock.Advance(30);
    PostStatusLog("second", true, true);  // joins the pending drain, does not postpone it
    clock.Advance(20);
    EXPECT_EQ(ui.statusBar, "second");
    EXPECT_EQ(log().size(), 2u);
    EXPECT_FALSE(c.tmrMessageHandler().enabled());

    // A step that throws stops this drain only: the rest keeps the timer armed.
    PostStatusLog("explodes", true, true);
    PostStatusLog("after", true, true);
    int calls = 0;
    ui.onProcessMessages = [&] {
        if (++calls == 1)
            throw std::runtime_error("paint failed");
    };
    drain();
    EXPECT_TRUE(c.tmrMessageHandler().enabled());
    drain();
    EXPECT_EQ(ui.statusBar, "after");
    EXPECT_FALSE(c.tmrMessageHandler().enabled());
    PostStatusLog("later", true, true);
    drain();
    EXPECT_EQ(ui.statusBar, "later");
}

// A record posted before the controller exists is drained once it does.
TEST_F(QueueDrain, RecordsPostedBeforeTheControllerAreDrained) {
    PostShortStatusText("early");
    controller();
    drain();
    EXPECT_EQ(ui.shortStatus, "early");
}
