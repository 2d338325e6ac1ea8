// The reader search on the GUI thread: retry timer, the branches of ConnectToReader with their
// messages and once-only dialogs.
#include <stdexcept>

#include "reader/PcscResult.h"
#include "support/Figures.h"
#include "unit/app/ReaderSelectionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using Lines = std::vector<std::string>;

TEST_F(ReaderSelectionTest, OneReaderNoneConfiguredIsOpenedFourSecondsAfterStart) {
    api.AddReader("Reader A");
    StartUp();
    clock.Advance(1999);
    EXPECT_EQ(App().connectedReader.get(), "");
    clock.Advance(1);
    EXPECT_EQ(clock.SleptMs(), 2000);  // the wait after listing the readers
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_EQ(TakeQueue(), (Lines{"S|Connected to: Reader A|1|1", "S|Insert VarolanCard.|1|0",
                                  "short|Insert VarolanCard", "renew|..."}));
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_FALSE(tmrPCSCDelay->enabled());
    EXPECT_EQ(tmrPCSCDelay->interval(), 5000);
    EXPECT_TRUE(selection->pcscConnector()->Opened());
}

TEST_F(ReaderSelectionTest, NoReaderLogsAndAsksOnceThenFindsTheReaderWhenPlugged) {
    StartUp();
    clock.Advance(2000);
    EXPECT_EQ(TakeQueue(),
              (Lines{"E|Unable to connect to card reader. No card readers detected.|0|0|1|1",
                     "short|No card reader", "S|Waiting for card reader...|1|1"}));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg,
              "No smartcard readers detected.\r\nEnsure that the card reader drivers are "
              "installed and the card reader is attached.\r\nYou may need to unplug and "
              "re-plugin the card reader or restart your computer.");
    EXPECT_EQ(ui.dialogs[0].caption, "Error");
    EXPECT_EQ(ui.dialogs[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(ui.dialogs[0].buttons, TMsgDlgButtons{TMsgDlgBtn::mbOK});
    EXPECT_TRUE(tmrPCSCDelay->enabled());

    clock.Advance(5000);
    EXPECT_EQ(TakeQueue(),
              (Lines{"E|Unable to connect to card reader. No card readers detected.|0|0|1|0",
                     "short|No card reader", "S|Waiting for card reader...|1|0"}));
    EXPECT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(clock.SleptMs(), 4000);

    api.AddReader("Reader A");
    clock.Advance(5000);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_FALSE(tmrPCSCDelay->enabled());
    EXPECT_FALSE(App().readerMissingShown.load());
}

TEST_F(ReaderSelectionTest, StoppedServiceAsksOnceAndKeepsSearching) {
    api.StopService();
    StartUp();
    clock.Advance(2000);
    EXPECT_EQ(TakeQueue(),
              (Lines{"E|Unable to connect to smart card subsystem.|0|0|1|1",
                     "S|Smart card service: " + PcscResultName(SCARD_E_NO_SERVICE) +
                         " Cause: the smart card service (pcscd) is not running.|0|1",
                     "short|No smart card services", "S|Waiting for smart card subsystem...|1|1"}));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg,
              "Unable to connect to smart card subsystem.\r\nEnsure that your computer's Smart "
              "Card service is running and \r\nrestart VarolanCard Utility.\r\nCause: the "
              "smart card service (pcscd) is not running.");
    EXPECT_EQ(clock.SleptMs(), 0);  // no wait when the subsystem fails
    // A restarted service is back within moments: it is looked for again soon, not in 5 s.
    clock.Advance(ReaderSelection::kServiceRetryMs);
    EXPECT_EQ(TakeQueue(),
              (Lines{"E|Unable to connect to smart card subsystem.|0|0|1|0",
                     "short|No smart card services", "S|Waiting for smart card subsystem...|1|0"}));
    EXPECT_EQ(ui.dialogs.size(), 1u);
    api.StartService();
    api.AddReader("Reader A");
    clock.Advance(ReaderSelection::kServiceRetryMs);
    EXPECT_EQ(clock.SleptMs(), 2000);  // the wait before the first connection stays
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_FALSE(App().subsystemErrorShown.load());
}

TEST_F(ReaderSelectionTest, AServiceThatStaysAwayIsLookedForAtTheRegularPaceAfterAWhile) {
    api.StopService();
    StartUp();
    clock.Advance(2000);
    const int fastTries = ReaderSelection::kServiceRetries;
    clock.Advance(fastTries * ReaderSelection::kServiceRetryMs);
    TakeQueue();
    EXPECT_EQ(tmrPCSCDelay->interval(), ReaderSelection::kSearchIntervalMs);
    // No search between two regular ticks.
    clock.Advance(ReaderSelection::kSearchIntervalMs - 1);
    EXPECT_EQ(TakeQueue(), Lines{});
    clock.Advance(1);
    EXPECT_EQ(TakeQueue(),
              (Lines{"E|Unable to connect to smart card subsystem.|0|0|1|0",
                     "short|No smart card services", "S|Waiting for smart card subsystem...|1|0"}));
}

// Each way the service can be out of reach gets its own cause, in the dialog under the usual
// text and in the status log with the code.
TEST_F(ReaderSelectionTest, AnUnreachableServiceIsNamedByItsCause) {
    struct Case {
        LONG code;
        const char* cause;
    } cases[] = {
        {SCARD_E_SERVICE_STOPPED,
         "Cause: the smart card library and the smart card service (pcscd) are of different "
         "versions."},
        {SCARD_W_SECURITY_VIOLATION,
         "Cause: the system's access policy refused the smart card service to this session (for "
         "example a remote or inactive session)."},
        {SCARD_F_COMM_ERROR, "Cause: the smart card service (pcscd) stopped."},
        {SCARD_E_NO_MEMORY, "Cause: Not enough memory. (0x80100006)."},
    };
    api.StopService();
    StartUp();
    clock.Advance(2000);
    TakeQueue();
    ui.dialogs.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        App().subsystemErrorShown = false;  // as after a success: the next failure asks again
        api.FailEstablishContext(c.code);
        clock.Advance(ReaderSelection::kServiceRetryMs);
        EXPECT_EQ(
            TakeQueue(),
            (Lines{"E|Unable to connect to smart card subsystem.|0|0|1|1",
                   "S|Smart card service: " + PcscResultName(c.code) + " " + c.cause + "|0|1",
                   "short|No smart card services", "S|Waiting for smart card subsystem...|1|1"}));
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].msg,
                  "Unable to connect to smart card subsystem.\r\nEnsure that your computer's "
                  "Smart Card service is running and \r\nrestart VarolanCard Utility.\r\n" +
                      std::string(c.cause));
        ui.dialogs.clear();
    }
}

TEST_F(ReaderSelectionTest, MissingConfiguredReaderIsLoggedEveryTimeAndAskedOnce) {
    App().selectedReader.set("Reader B");
    api.AddReader("Reader A");
    StartUp();
    const std::string text =
        "Selected card reader not available: Reader B\r\nEnsure the selected card reader is "
        "connected or select a different card reader.";
    clock.Advance(2000);
    EXPECT_EQ(TakeQueue(), (Lines{"E|" + text + "|0|0|1|1", "short|No card reader",
                                  "S|Waiting for selected card reader availability...|1|1"}));
    for (int i = 0; i < 3; ++i) {
        clock.Advance(5000);
        EXPECT_EQ(TakeQueue(), (Lines{"E|" + text + "|0|0|1|1", "short|No card reader",
                                      "S|Waiting for selected card reader availability...|1|0"}));
    }
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg, text);
    // 2 s to the first attempt, then every 7 s (5 s timer plus the 2 s wait).
    EXPECT_EQ(clock.ElapsedMs(), 2000 + 2000 + 3 * 7000);
    api.AddReader("Reader B");
    clock.Advance(5000);
    EXPECT_EQ(App().connectedReader.get(), "Reader B");
    EXPECT_EQ(selection->pcscConnector()->UseReaderNum(), 1);
}

TEST_F(ReaderSelectionTest, OpenFailuresOfTheConfiguredAndOfTheOnlyReader) {
    struct Case {
        std::string selected;
        std::string errorLine;
        std::string waitingLine;
        std::string dialog;
    } cases[] = {
        {"Reader A", "Failed to connect to selected card reader: Reader A",
         "Waiting for selected card reader availability...",
         "Failed to connect to the selected card reader.\r\nClose any other programs that may "
         "be using the smart card reader \r\nor select a different card reader."},
        {"", "Failed to connect to card reader: Reader A",
         "Waiting for card reader availability...",
         "No smartcard readers available.\r\nClose any other programs that may be using the "
         "smart card reader\r\nand restart VarolanCard Utility."},
    };
    api.AddReader("Reader A");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        App().readerOpenErrorShown.store(false);
        ui.dialogs.clear();
        App().selectedReader.set(c.selected);
        selection->CreateConnector();
        ASSERT_TRUE(selection->pcscConnector()->Init());
        TakeQueue();
        // The watcher's own context cannot be had, twice.
        api.FailEstablishContext(SCARD_E_NO_MEMORY);
        api.FailEstablishContext(SCARD_E_NO_MEMORY);
        EXPECT_FALSE(selection->ConnectToReader());
        EXPECT_EQ(TakeQueue(), (Lines{"E|" + c.errorLine + "|0|0|1|1", "short|No card reader",
                                      "S|" + c.waitingLine + "|1|1"}));
        EXPECT_FALSE(selection->ConnectToReader());
        EXPECT_EQ(TakeQueue(), (Lines{"E|" + c.errorLine + "|0|0|1|0", "short|No card reader",
                                      "S|" + c.waitingLine + "|1|0"}));
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].msg, c.dialog);
        EXPECT_EQ(App().connectedReader.get(), "");
    }
}

TEST_F(ReaderSelectionTest, AutomaticChoicePrefersScrScmUsbThenTakesAnyReader) {
    // Two readers, none configured: the dialog is cancelled, then the automatic choice runs.
    struct Case {
        std::vector<std::string> readers;
        std::string opened;
    } cases[] = {
        {{"Virtual PCD 00 00", "SCM Microsystems SCR3310 USB 01"},
         "SCM Microsystems SCR3310 USB 01"},
        {{"Virtual PCD 00 00", "Virtual PCD 00 01"}, "Virtual PCD 00 00"},
    };
    for (const Case& c : cases) {
        FakePcscApi local;
        const auto sel = SelectionOver(local, c.readers);
        TakeQueue();
        ui.dialogs.clear();
        picker.answers.push_back({mrCancel});
        EXPECT_TRUE(sel->ConnectToReader());
        EXPECT_EQ(App().connectedReader.get(), c.opened);
        EXPECT_EQ(App().selectedReader.get(), "");
        ASSERT_EQ(ui.dialogs.size(), 1u);
        EXPECT_EQ(ui.dialogs[0].msg,
                  "You didn't select a card reader, so a card reader will automatically be "
                  "selected.");
        EXPECT_EQ(ui.dialogs[0].caption, "Card Reader Error");
    }
}

TEST_F(ReaderSelectionTest, AutomaticPassTwoLinesInTheSearch) {
    // The dialog's OK path failed to open anything, so the search's own second pass is used
    // once the reader can be opened again.
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    StartUp();
    ASSERT_TRUE(selection->pcscConnector()->Init());
    picker.answers.push_back({mrOk, -1});
    // The dialog's automatic choice fails on both readers; the search's pass 2 then works.
    picker.whileOpen = [this] {
        api.FailEstablishContext(SCARD_E_NO_MEMORY);
        api.FailEstablishContext(SCARD_E_NO_MEMORY);
    };
    clock.Advance(2000);
    Lines lines = TakeQueue();
    EXPECT_TRUE(Has(lines, "E|Failed to connect to Reader A|0|0|1|1"));
    EXPECT_TRUE(Has(lines, "E|Failed to connect to Reader B|0|0|1|1"));
    EXPECT_TRUE(Has(lines, "S|Insert VarolanCard.|1|1"));
    EXPECT_TRUE(Has(lines, "short|Insert VarolanCard."));
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].caption, "Card Reader Error");
    EXPECT_EQ(saves, 1);
}

TEST_F(ReaderSelectionTest, NothingOpensAtAllAsksOnce) {
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    selection->CreateConnector();
    for (int round = 0; round < 2; ++round) {
        picker.answers.push_back({mrCancel});
        // The main context is established once; the watcher context is refused every time
        // (two readers, tried after the dialog and again by the search).
        ASSERT_TRUE(selection->pcscConnector()->Init());
        for (int i = 0; i < 4; ++i)
            api.FailEstablishContext(SCARD_E_NO_MEMORY);
        TakeQueue();
        EXPECT_FALSE(selection->ConnectToReader());
        Lines lines = TakeQueue();
        const std::string f = round == 0 ? "1" : "0";
        EXPECT_TRUE(Has(lines, "E|Failed to connect to a card reader.|0|0|1|" + f));
        EXPECT_TRUE(Has(lines, "S|Waiting for card reader availability...|1|" + f));
    }
    int searchDialogs = 0;
    for (const auto& d : ui.dialogs)
        if (d.msg ==
            "No smartcard readers available.\r\nClose any other programs that may be "
            "using the smart card reader.")
            ++searchDialogs;
    EXPECT_EQ(searchDialogs, 1);
}

}  // namespace

namespace {

// A failure the search does not expect (here the error dialog itself fails) must not end the
// search: the timer adapter swallows what escapes, so the handler re-arms the timer itself.
TEST_F(ReaderSelectionTest, SearchGoesOnAfterAnyFailure) {
    int failures = 1;
    ui.onDialog = [&](const FakeUi::Dialog&) {
        if (failures-- > 0)
            throw std::runtime_error("dialog could not be shown");
    };
    StartUp();
    EXPECT_NO_THROW(clock.Advance(2000));
    EXPECT_TRUE(tmrPCSCDelay->enabled());
    EXPECT_EQ(tmrPCSCDelay->interval(), 5000);
    EXPECT_TRUE(Has(TakeQueue(), "E|Card reader search failed: dialog could not be shown|0|0|0|1"));

    api.AddReader("Reader A");
    clock.Advance(5000);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_FALSE(tmrPCSCDelay->enabled());
}

// While the reader dialog is open, its event loop runs the timers and drains the queue: a
// reader-timer record (a reader lost meanwhile) re-arms the retry timer, whose ticks must not
// start a second search with a second dialog over the first.
TEST_F(ReaderSelectionTest, RetryTimerNeverReEntersTheOpenReaderDialog) {
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    for (bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "dialog from the menu" : "dialog of the search");
        picker.shown.clear();
        picker.answers.push_back({mrOk, 1});
        int opened = 0;
        picker.whileOpen = [&] {
            if (++opened > 1)
                return;  // a nested dialog: counted, not recursed into
            DeliverTimerInfos({"timer|1"});
            clock.Advance(15000);
        };
        if (fromMenu) {
            tmrPCSCDelay->setEnabled(true);  // still searching when the user opens the menu
            selection->DoSelectSmartCardReader();
        } else {
            StartUp();
            clock.Advance(2000);
        }
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(picker.shown.size(), 1u);
        EXPECT_EQ(App().connectedReader.get(), "Reader B");
        EXPECT_TRUE(selection->pcscConnector()->Opened());
        picker.whileOpen = nullptr;
        tmrPCSCDelay->setEnabled(false);
        App().selectedReader.set("");
        TakeQueue();
    }
}

}  // namespace

namespace {

// A reader plugged while the search waits for one is opened at once (after the search's own
// 2 s wait), not at the next tick of the 5 s timer.
TEST_F(ReaderSelectionTest, APluggedReaderIsOpenedWithoutWaitingForTheNextTick) {
    StartUp();
    clock.Advance(2000);
    TakeQueue();
    const auto plugged = std::chrono::steady_clock::now();
    api.AddReader("Reader A");
    Lines lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : TakeQueue())
            lines.push_back(l);
        return Has(lines, "timer|soon");
    }));
    // The search's start follows kSearchSoonMs later, then its 2 s wait.
    Figures("readersearch").Record("reader_plugged_to_search_asked_ms", MsSince(plugged));
    DeliverTimerInfos(lines);
    clock.Advance(ReaderSelection::kSearchSoonMs);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_EQ(clock.SleptMs(), 4000);  // both searches waited their 2 s
    EXPECT_EQ(tmrPCSCDelay->interval(), ReaderSelection::kSearchIntervalMs);
    // A reader is watched: the plug-and-play wait has ended.
    ASSERT_TRUE(api.WaitForActiveWaits(1));
}

// Without the plug-and-play reader the timer alone finds a plugged reader.
TEST_F(ReaderSelectionTest, WithoutPlugAndPlayTheTimerStillFindsAPluggedReader) {
    api.SetPnpNotificationSupported(false);
    StartUp();
    clock.Advance(2000);
    TakeQueue();
    api.AddReader("Reader A");
    clock.Advance(ReaderSelection::kSearchIntervalMs - 1);
    EXPECT_EQ(App().connectedReader.get(), "");
    clock.Advance(1);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
}

}  // namespace
