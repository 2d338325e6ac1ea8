// The reader dialog's states and the saved reader under another index, with pcsc-lite, pcscd
// and the vpcd readers ("Virtual PCD 00 00" with the virtual card, "Virtual PCD 00 01" empty):
// what pcscd itself reports for a card held exclusively by another program and for our own
// shared connection.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include "app/AppState.h"
#include "app/ReaderSelection.h"
#include "reader/PcscApi.h"
#include "support/FakeReaderPicker.h"
#include "support/FakeUi.h"
#include "support/Figures.h"
#include "support/ManualClock.h"
#include "support/Polling.h"
#include "support/QueuedRecords.h"
#include "support/RecordingCardEvents.h"
#include "support/sim/CardSimProcess.h"
#include "support/sim/ReaderWait.h"

using namespace varolan;

namespace {

constexpr const char* kCardReader = "Virtual PCD 00 00";
constexpr const char* kEmptyReader = "Virtual PCD 00 01";
using Lines = std::vector<std::string>;

class ReaderChoiceRealStack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(vpcdLock.held()) << "another test keeps the vpcd reader";
        InstallAppState(&state);
        tmrPCSCDelay = clock.CreateTimer(2000, false, [] {});
        selection = std::make_unique<ReaderSelection>(
            App(), ui, picker, clock, *tmrPCSCDelay, cardEvents, [] {},
            [] { return std::make_shared<TPCSCConnector>(SystemPcscApi()); });
        selection->SetConnectRetryPause(50);
        selection->CreateConnector();
    }
    void TearDown() override {
        if (selection)
            selection->FormClose();
        selection.reset();
        if (card)
            sim::test::PullAndWait(*card, kCardReader);
        card.reset();
        InstallAppState(nullptr);
    }
    void StartCard() {
        ASSERT_EQ(sim::test::MakeCardImage(image, {"--size", "16K", "--serial", "A123456789"},
                                           dir.path() + "/new.log"),
                  0);
        card = std::make_unique<sim::test::CardSimProcess>(dir.path(), image);
        ASSERT_TRUE(card->running());
        ASSERT_TRUE(sim::test::WaitForReader(kCardReader, SCARD_STATE_PRESENT));
    }
    // The menu's reader dialog, cancelled: the states it showed for the vpcd readers.
    Lines VpcdStates() {
        picker.shown.clear();
        picker.answers.push_back({mrCancel});
        selection->DoSelectSmartCardReader();
        Lines states;
        if (picker.shown.empty())
            return states;
        const auto& shown = picker.shown[0];
        for (const char* reader : {kCardReader, kEmptyReader}) {
            auto it = std::find(shown.readers.begin(), shown.readers.end(), reader);
            states.push_back(it == shown.readers.end()
                                 ? "(not listed)"
                                 : shown.states[static_cast<size_t>(it - shown.readers.begin())]);
        }
        return states;
    }

    AppState state;
    sim::test::VpcdMachineLock vpcdLock;
    sim::test::TempDir dir;
    std::string image = dir.path() + "/card.img";
    std::unique_ptr<sim::test::CardSimProcess> card;
    test::ManualClock clock;
    test::FakeUi ui;
    test::FakeReaderPicker picker;
    std::unique_ptr<Timer> tmrPCSCDelay;
    test::RecordingCardEvents cardEvents;
    std::unique_ptr<ReaderSelection> selection;
};

TEST_F(ReaderChoiceRealStack, StatesAsPcscdReportsThem) {
    StartCard();
    // Another program takes the card for itself.
    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    SCARDHANDLE held = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(other, kCardReader, SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &held, &protocol),
              SCARD_S_SUCCESS);

    // Watching the empty reader, the dialog is asked from the menu.
    App().selectedReader.set(kEmptyReader);
    ASSERT_TRUE(selection->ConnectToReader());
    EXPECT_EQ(VpcdStates(), (Lines{"VarolanCard inserted, in use by another program", "No card"}));

    // The other program lets go; we watch the card's reader and hold the card (shared).
    ASSERT_EQ(SCardDisconnect(held, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(other);
    App().selectedReader.set(kCardReader);
    ASSERT_TRUE(selection->ConnectToReader());
    ASSERT_TRUE(test::WaitFor([&] { return selection->pcscConnector()->HeldCard().handleHeld; },
                              std::chrono::seconds(10), std::chrono::milliseconds(10)));
    EXPECT_EQ(VpcdStates(), (Lines{"VarolanCard inserted", "No card"}));
    // The look runs on the GUI thread before the dialog opens: it must not hold it up.
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<ReaderCardState> looked = selection->pcscConnector()->ReaderCardStates();
        slowest = std::max(slowest, test::MsSince(t0));
        ASSERT_FALSE(looked.empty());
        EXPECT_EQ(looked[0].content, ReaderContent::VarolanCard);
    }
    test::Figures("reader").Record("reader_states_look_max_ms", slowest);
    EXPECT_LT(slowest, 200);
    EXPECT_EQ(picker.shown[0].preselected,
              static_cast<int>(std::find(picker.shown[0].readers.begin(),
                                         picker.shown[0].readers.end(), kCardReader) -
                               picker.shown[0].readers.begin()));
}

TEST_F(ReaderChoiceRealStack, TheSavedReaderUnderAnotherIndexIsTaken) {
    App().selectedReader.set("Virtual PCD 01 00");
    test::TakeQueueLines();
    ASSERT_TRUE(selection->ConnectToReader());
    EXPECT_EQ(App().connectedReader.get(), kCardReader);
    EXPECT_EQ(App().selectedReader.get(), "Virtual PCD 01 00");
    const Lines lines = test::TakeQueueLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "S|Selected card reader Virtual PCD 01 00 not found; using Virtual PCD 00 "
                        "00, the same reader model.|1|1"),
              lines.end());
    EXPECT_TRUE(ui.dialogs.empty());
}

}  // namespace
