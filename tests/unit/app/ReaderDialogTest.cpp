// The Select SmartCard Reader dialog as the reader logic drives it: pre-selection, the three
// outcomes, Refresh, and the menu entry.
#include "unit/app/ReaderSelectionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using Lines = std::vector<std::string>;
// Holds SCR, SCM and USB, so it is the preferred model when no reader is configured.
const char kPreferred[] = "SCM Microsystems Inc. SCR3310 USB Smart Card Reader 00 00";

// The answers follow the picker's codes: -2 keeps the pre-selection, -1 chooses nothing, and 0
// picks the first reader. OK without a choice still opens the preferred reader but saves an empty
// name. Cancel opens it too, saves nothing and shows the "automatically selected" dialog.
TEST_F(ReaderSelectionTest, TwoReadersNoneConfiguredShowsTheDialogWithThePreferredOne) {
    struct Case {
        const char* name;
        FakeReaderPicker::Answer answer;
        std::string opened;
        std::string selectedAfter;
        int saves;
        size_t dialogs;
    } cases[] = {
        {"ok with pre-selection", {mrOk, -2}, kPreferred, kPreferred, 1, 0},
        {"ok with other reader", {mrOk, 0}, "Virtual PCD 00 00", "Virtual PCD 00 00", 1, 0},
        {"ok without selection", {mrOk, -1}, kPreferred, "", 1, 0},
        {"cancel", {mrCancel}, kPreferred, "", 0, 1},
    };
    api.AddReader("Virtual PCD 00 00");
    api.AddReader(kPreferred);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no configured reader, no saves, no dialogs and no picker record.
        App().selectedReader.set("");
        saves = 0;
        ui.dialogs.clear();
        picker.shown.clear();
        picker.answers.push_back(c.answer);
        // A new connector per case, so the previous case's open reader has no effect.
        selection->CreateConnector();
        EXPECT_TRUE(selection->ConnectToReader());
        ASSERT_EQ(picker.shown.size(), 1u);
        EXPECT_EQ(picker.shown[0].readers, (Lines{"Virtual PCD 00 00", kPreferred}));
        EXPECT_EQ(picker.shown[0].preselected, 1);
        EXPECT_EQ(App().connectedReader.get(), c.opened);
        EXPECT_EQ(App().selectedReader.get(), c.selectedAfter);
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(ui.dialogs.size(), c.dialogs);
        EXPECT_TRUE(selection->pcscConnector()->Opened());
        // Drops this case's queue lines before the next one.
        TakeQueue();
    }
}

TEST_F(ReaderSelectionTest, PreSelection) {
    struct Case {
        std::string sDefault;
        Lines readers;
        // These names carry no index. A saved name that is not listed, like "C", gives -1. A
        // single reader is never pre-selected, even with the preferred name.
        int preselected;
    } cases[] = {
        {"B", {"A", "B"}, 1}, {"C", {"A", "B"}, -1},           {"", {"A", "x SCR y scm z usb"}, 1},
        {"", {"A", "B"}, -1}, {"", {"x SCR y scm z usb"}, -1},  // one reader: nothing pre-selected
    };
    for (const Case& c : cases) {
        FakePcscApi local;
        const auto sel = SelectionOver(local, c.readers);
        picker.shown.clear();
        picker.answers.push_back({mrCancel});
        sel->SelectCardReader(c.sDefault);
        ASSERT_EQ(picker.shown.size(), 1u);
        EXPECT_EQ(picker.shown[0].preselected, c.preselected) << c.sDefault;
    }
}

// Pressing OK on the reader already in use still reopens it. The card then produces a removal and
// a new insertion callback.
TEST_F(ReaderSelectionTest, MenuOkWithACardInTheReaderRunsTheInsertionAgain) {
    App().selectedReader.set("Reader B");
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    api.Insert("Reader B", NewCard());
    StartUp();
    clock.Advance(2000);
    ASSERT_TRUE(WaitForPendingOrCalled(8));
    // Gives the timers time to deliver the pending callback before the list is checked.
    clock.Advance(100);
    ASSERT_EQ(callbacks, (std::vector<int>{8}));
    // The watcher is waiting for a state change on Reader B before the menu is used.
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    TakeQueue();

    picker.answers.push_back({mrOk, -2});
    selection->DoSelectSmartCardReader();
    ASSERT_EQ(picker.shown.size(), 1u);
    EXPECT_EQ(picker.shown[0].preselected, 1);
    ASSERT_TRUE(WaitForPending(8));
    clock.Advance(100);
    // The reader was reopened: the old handle went, the card has a new one (a removal and an
    // insertion, so the card gets a fresh session).
    EXPECT_EQ(callbacks, (std::vector<int>{8, 0, 8}));
    EXPECT_EQ(App().selectedReader.get(), "Reader B");
    // The unchanged reader is saved anyway, once.
    EXPECT_EQ(saves, 1);
    // The reopen never leaves two watchers waiting at the same time.
    EXPECT_LE(api.MaxConcurrentWaits(), 1);
}

// Cancel from the menu leaves the open reader, its single watch, the queue, the dialogs and the
// saved setting all as they were.
TEST_F(ReaderSelectionTest, MenuCancelWhileWatchingChangesNothing) {
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    App().selectedReader.set("Reader A");
    StartUp();
    clock.Advance(2000);
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    TakeQueue();
    picker.answers.push_back({mrCancel});
    selection->DoSelectSmartCardReader();
    EXPECT_TRUE(selection->pcscConnector()->Opened());
    EXPECT_EQ(api.ActiveWaits(), 1);
    EXPECT_TRUE(TakeQueue().empty());
    EXPECT_TRUE(ui.dialogs.empty());
    EXPECT_EQ(saves, 0);
}

TEST_F(ReaderSelectionTest, RefreshRereadsTheListAndClearsTheSelection) {
    api.AddReader("Reader A");
    App().selectedReader.set("Reader A");
    StartUp();
    clock.Advance(2000);
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    TakeQueue();
    api.AddReader("Reader B");
    // Index 1 refers to the list after the Refresh, that is Reader B.
    picker.answers.push_back({mrOk, 1, /*refresh=*/true});
    // The reader is reset only after the dialog closes; while it is open the connector stays open.
    picker.whileOpen = [this] { EXPECT_TRUE(selection->pcscConnector()->Opened()); };
    EXPECT_TRUE(selection->SelectCardReader("Reader A"));
    ASSERT_EQ(picker.shown.size(), 1u);
    EXPECT_EQ(picker.shown[0].readers, (Lines{"Reader A"}));
    EXPECT_TRUE(picker.shown[0].refreshed);
    EXPECT_EQ(picker.shown[0].afterRefresh, (Lines{"Reader A", "Reader B"}));
    // Choosing a new reader is logged as a reset followed by the connection.
    Lines lines = TakeQueue();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "S|Resetting card reader...|1|1");
    EXPECT_EQ(lines[1], "S|Reset card reader.|1|1");
    EXPECT_EQ(lines[2], "S|Connected to: Reader B|1|1");
    EXPECT_EQ(App().selectedReader.get(), "Reader B");
}

// A Refresh with no service shows its own caption. Its text ends "restart your computer", unlike
// the search's dialog.
TEST_F(ReaderSelectionTest, RefreshWithTheServiceGoneSaysSo) {
    api.AddReader("Reader A");
    selection->CreateConnector();
    picker.answers.push_back({mrCancel, -1, /*refresh=*/true});
    picker.whileOpen = [this] { api.StopService(); };
    selection->SelectCardReader("");
    ASSERT_GE(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].caption, "Error. Unable to get reader list.");
    EXPECT_EQ(
        ui.dialogs[0].msg,
        "Unable to connect to smart card subsystem.\r\nEnsure that your computer's Smart "
        "Card service is running and\r\nrestart your computer.\r\nCause: the smart card service "
        "(pcscd) is not running.");
}

TEST_F(ReaderSelectionTest, OkOnAReaderThatCannotBeOpened) {
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    selection->CreateConnector();
    // The main context is established before the dialog. The failure injected while it is open
    // hits the next context, the one used to open the chosen reader.
    ASSERT_TRUE(selection->pcscConnector()->Init());
    picker.answers.push_back({mrOk, 1});
    picker.whileOpen = [this] { api.FailEstablishContext(SCARD_E_NO_MEMORY); };
    EXPECT_FALSE(selection->SelectCardReader(""));
    EXPECT_EQ(TakeQueue(),
              (Lines{"E|Failed to connect to selected card reader: Reader B|0|0|1|1"}));
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].msg,
              "Unable to connect to the selected card reader.\r\nClose any other programs that "
              "may be using the smart card reader\r\nand restart VarolanCard Utility.");
    EXPECT_EQ(ui.dialogs[0].caption, "Card Reader Error");
    EXPECT_EQ(saves, 0);
    // The choice is kept in memory even though the open failed, but it is not saved.
    EXPECT_EQ(App().selectedReader.get(), "Reader B");
}

}  // namespace
