// The reader dialog shows what each reader holds and starts on the reader with the VarolanCard;
// the reader search finds the saved reader again when it came back under another index.
#include "unit/app/ReaderSelectionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using Lines = std::vector<std::string>;
// ATR of a card that the dialog reports as "Other card inserted" rather than as a VarolanCard. The
// length is passed explicitly, so the Bytes value holds exactly these eight bytes.
const Bytes kOtherAtr("\x3B\x8F\x80\x01\x80\x4F\x0C\xA0", 8);

// Another program's exclusive connection to the card in reader.
SCARDHANDLE HoldExclusively(FakePcscApi& pcsc, const std::string& reader) {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void. On failure the helper goes on and returns a zero handle.
    SCARDCONTEXT context = 0;
    EXPECT_EQ(pcsc.EstablishContext(SCARD_SCOPE_SYSTEM, context), SCARD_S_SUCCESS);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Exclusive share mode is what makes the dialog add "in use by another program" to the
    // reader's state. The returned handle keeps the hold until it is disconnected.
    EXPECT_EQ(pcsc.Connect(context, reader.c_str(), SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, card, protocol),
              SCARD_S_SUCCESS);
    return card;
}

// Each row is one reader, added in table order, so names and states are the lists the dialog must
// show, in that order.
TEST_F(ReaderSelectionTest, TheDialogShowsWhatEachReaderHolds) {
    const struct {
        const char* reader;
        const char* state;
    } table[] = {
        {"Empty 00 00", "No card"},
        // Watched and connected by us (shared): that is no other program's hold.
        {"Ours 00 00", "VarolanCard inserted"},
        {"Other 00 00", "Other card inserted"},
        {"Mute 00 00", "Card not responding"},
        {"Exclusive 00 00", "VarolanCard inserted, in use by another program"},
        {"Bank card held 00 00", "Other card inserted, in use by another program"},
    };
    // The reader names and their expected state texts, collected row by row.
    Lines names, states;
    for (const auto& row : table) {
        api.AddReader(row.reader);
        names.push_back(row.reader);
        states.push_back(row.state);
    }
    // Only "Ours 00 00" is the saved reader that StartUp watches. The other readers hold cards
    // that the dialog has to probe itself.
    api.Insert("Ours 00 00", NewCard());
    api.Insert("Other 00 00", std::make_shared<ScriptedCard>(kOtherAtr));
    // A VarolanCard that does not answer gives "Card not responding", not "VarolanCard inserted".
    api.Insert("Mute 00 00", NewCard(), /*mute=*/true);
    api.Insert("Exclusive 00 00", NewCard());
    api.Insert("Bank card held 00 00", std::make_shared<ScriptedCard>(kOtherAtr));
    // The returned handles are dropped on purpose: both readers stay held exclusively for the rest
    // of the test.
    HoldExclusively(api, "Exclusive 00 00");
    HoldExclusively(api, "Bank card held 00 00");
    // The saved reader decides the pre-selection below: index 1 in the table.
    App().selectedReader.set("Ours 00 00");
    StartUp();
    // The search's first attempt comes 2 s after start-up. The wait then holds until the watcher
    // has reported the card in the saved reader.
    clock.Advance(2000);
    ASSERT_TRUE(WaitForPendingOrCalled(8));

    // Cancel, so the dialog only records what it was shown. The check below proves the saved
    // reader is left as it was.
    picker.answers.push_back({mrCancel});
    selection->DoSelectSmartCardReader();
    ASSERT_EQ(picker.shown.size(), 1u);
    EXPECT_EQ(picker.shown[0].readers, names);
    EXPECT_EQ(picker.shown[0].states, states);
    EXPECT_EQ(picker.shown[0].preselected, 1);  // the saved reader
    EXPECT_EQ(App().selectedReader.get(), "Ours 00 00");
}

// The states are read twice: once when the dialog opens and once after its Refresh. Each read
// reflects the cards at that moment, not a cached list.
TEST_F(ReaderSelectionTest, RefreshShowsTheStatesOfNow) {
    api.AddReader("Reader A 00 00");
    api.AddReader("Reader B 00 00");
    api.Insert("Reader A 00 00", NewCard());
    const SCARDHANDLE held = HoldExclusively(api, "Reader A 00 00");
    // No StartUp, so nothing of ours watches Reader A. The exclusive hold belongs only to the
    // other program.
    selection->CreateConnector();
    // -2 keeps the pre-selection. Refresh makes the picker record the list and states after a
    // re-read.
    picker.answers.push_back({mrOk, -2, /*refresh=*/true});
    // Runs while the dialog is open, between the first listing and the Refresh.
    picker.whileOpen = [&] {
        // The other program lets go; the card moves to the other reader.
        api.Disconnect(held, SCARD_LEAVE_CARD);
        api.Pull("Reader A 00 00");
        api.Insert("Reader B 00 00", NewCard());
    };
    // With an empty saved name, the call returns true here after OK.
    EXPECT_TRUE(selection->SelectCardReader(""));
    ASSERT_EQ(picker.shown.size(), 1u);
    EXPECT_EQ(picker.shown[0].states,
              (Lines{"VarolanCard inserted, in use by another program", "No card"}));
    ASSERT_TRUE(picker.shown[0].refreshed);
    EXPECT_EQ(picker.shown[0].afterRefresh, (Lines{"Reader A 00 00", "Reader B 00 00"}));
    EXPECT_EQ(picker.shown[0].statesAfterRefresh, (Lines{"No card", "VarolanCard inserted"}));
}

// A connect refused with SCARD_E_SHARING_VIOLATION is reported as held by another program. This
// holds even though no exclusive handle exists.
TEST_F(ReaderSelectionTest, ACardRefusedAsHeldElsewhereShowsSoUntilItIsConnected) {
    // A sharing violation without the exclusive bit: another program's transaction, say.
    api.AddReader("Reader A 00 00");
    api.AddReader("Reader B 00 00");
    api.Insert("Reader A 00 00", NewCard());
    // The injected failure repeats; its second argument matches the connect count awaited below.
    api.FailConnect(SCARD_E_SHARING_VIOLATION, 8);
    App().selectedReader.set("Reader A 00 00");
    StartUp();
    clock.Advance(2000);
    ASSERT_TRUE(WaitUntil([&] { return api.ConnectCalls() >= 8; }));
    // Reopens the dialog, cancels it, and returns the states it showed, or an empty list if it was
    // not shown.
    const auto states = [&] {
        picker.shown.clear();
        picker.answers.push_back({mrCancel});
        selection->DoSelectSmartCardReader();
        return picker.shown.empty() ? Lines{} : picker.shown[0].states;
    };
    EXPECT_EQ(states(), (Lines{"VarolanCard inserted, in use by another program", "No card"}));

    // Once the card is gone, the "held" state goes with it.
    api.Pull("Reader A 00 00");
    EXPECT_EQ(states(), (Lines{"No card", "No card"}));
    api.Insert("Reader A 00 00", NewCard());
    // The reinserted card is connected by our watcher, so it is no longer shown as in use.
    ASSERT_TRUE(WaitForPending(8)) << "the card put back is connected";
    EXPECT_EQ(states(), (Lines{"VarolanCard inserted", "No card"}));
}

TEST_F(ReaderSelectionTest, PreselectionPrefersTheVarolanCardReader) {
    // A name containing SCR, scm and usb, in any case, is the preferred reader model.
    const char* preferred = "x SCR y scm z usb 00 00";
    struct Case {
        const char* name;
        std::string sDefault;
        Lines readers;
        Lines varolanCards;  // readers with a VarolanCard in them
        Lines otherCards;
        // Taken together, the cases set the order: the saved reader wins, even when found only
        // under another index. After it comes a reader with a VarolanCard, and among several
        // VarolanCards the preferred name. Another kind of card gives no preference. When a saved
        // name is gone and no VarolanCard is present, nothing is pre-selected, not even the
        // preferred name.
        int preselected;
    } cases[] = {
        {"the one VarolanCard", "", {"A 00 00", "B 00 00"}, {"B 00 00"}, {}, 1},
        {"VarolanCard before the preferred name", "", {"A 00 00", preferred}, {"A 00 00"}, {}, 0},
        {"another card is no reason", "", {"A 00 00", "B 00 00"}, {}, {"B 00 00"}, -1},
        {"two VarolanCards: the preferred name",
         "",
         {"A 00 00", preferred, "C 00 00"},
         {"A 00 00", "C 00 00"},
         {},
         1},
        {"the saved reader wins", "A 00 00", {"A 00 00", "B 00 00"}, {"B 00 00"}, {}, 0},
        {"saved reader gone", "Z 00 00", {"A 00 00", "B 00 00"}, {"B 00 00"}, {}, 1},
        {"saved reader under another index", "B 01 00", {"A 00 00", "B 00 00"}, {"A 00 00"}, {}, 1},
        {"saved reader gone, no VarolanCard", "Z 00 00", {"A 00 00", preferred}, {}, {}, -1},
        {"one reader with a VarolanCard", "", {"A 00 00"}, {"A 00 00"}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fake per case, so no reader or card leaks from one case into the next.
        FakePcscApi local;
        const auto sel = SelectionOver(local, c.readers);
        for (const auto& r : c.varolanCards)
            local.Insert(r, NewCard());
        for (const auto& r : c.otherCards)
            local.Insert(r, std::make_shared<ScriptedCard>(kOtherAtr));
        // Clears the previous case's record, so index 0 below is this case's dialog.
        picker.shown.clear();
        picker.answers.push_back({mrCancel});
        sel->SelectCardReader(c.sDefault);
        ASSERT_EQ(picker.shown.size(), 1u);
        EXPECT_EQ(picker.shown[0].readers, c.readers);
        EXPECT_EQ(picker.shown[0].preselected, c.preselected);
    }
}

// The saved name may differ from a listed one only in its next-to-last number. The last number
// must match: "01 01" never matches "00 00". The match must also be unique: "Reader 02 00" fits
// both "Reader 00 00" and "Reader 01 00" and so fails.
TEST_F(ReaderSelectionTest, TheSavedReaderIsFoundAgainUnderAnotherIndex) {
    struct Case {
        const char* name;
        std::string saved;
        Lines readers;
        std::string opened;  // "": the search fails
        Lines firstLines;
    } cases[] = {
        {"one candidate",
         "Virtual PCD 01 00",
         {"Virtual PCD 00 00", "Virtual PCD 00 01", "Other Reader 01 00"},
         "Virtual PCD 00 00",
         {"S|Selected card reader Virtual PCD 01 00 not found; using Virtual PCD 00 00, the same "
          "reader model.|1|1",
          "S|Connected to: Virtual PCD 00 00|1|1"}},
        {"two candidates",
         "Reader 02 00",
         {"Reader 00 00", "Reader 01 00"},
         "",
         {"E|Selected card reader not available: Reader 02 00\r\nEnsure the selected card reader "
          "is connected or select a different card reader.|0|0|1|1"}},
        {"the exact name first",
         "Reader 01 00",
         {"Reader 00 00", "Reader 01 00"},
         "Reader 01 00",
         {"S|Connected to: Reader 01 00|1|1"}},
        {"another slot is another reader",
         "Virtual PCD 01 01",
         {"Virtual PCD 00 00"},
         "",
         {"E|Selected card reader not available: Virtual PCD 01 01\r\nEnsure the selected card "
          "reader is connected or select a different card reader.|0|0|1|1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePcscApi local;
        const auto sel = SelectionOver(local, c.readers);
        App().selectedReader.set(c.saved);
        // Resets the once-only flag, so each failing case can show its own dialog.
        App().readerMissingShown.store(false);
        ui.dialogs.clear();
        // Drops earlier queue lines, so the check below sees only this connection's lines.
        TakeQueue();
        EXPECT_EQ(sel->ConnectToReader(), !c.opened.empty());
        const Lines lines = TakeQueue();
        ASSERT_GE(lines.size(), c.firstLines.size());
        // Only the leading lines are compared; any lines after them are not checked.
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + c.firstLines.size()), c.firstLines);
        EXPECT_EQ(App().connectedReader.get(), c.opened);
        EXPECT_EQ(sel->pcscConnector()->Opened(), !c.opened.empty());
        // The setting keeps the saved name: the reader may come back under it.
        EXPECT_EQ(App().selectedReader.get(), c.saved);
        // A failed search shows exactly one dialog; a found reader shows none.
        EXPECT_EQ(ui.dialogs.size(), c.opened.empty() ? 1u : 0u);
        // The search never falls back to asking the user through the reader dialog.
        EXPECT_TRUE(picker.shown.empty());
        // Closes this case's selection before the next one builds its own.
        sel->FormClose();
    }
    // No case writes the setting, neither the found reader nor a cleared name.
    EXPECT_EQ(saves, 0);
}

}  // namespace
