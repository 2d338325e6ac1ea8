// The reader connector on the fake PC/SC: listing, watching, connecting, attributes, transmit.
#include <gtest/gtest.h>

#include <PCSC/reader.h>

#include <functional>
#include <memory>
#include <vector>

#include "reader/TPCSCConnector.h"
#include "support/FakePcscApi.h"
#include "unit/reader/ConnectorEvents.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// The fake PC/SC service is shared by each test, and every test gets a new connector over it. By
// default the insert hook connects in shared mode, so a watched insertion leaves the connector
// connected.
class ConnectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connector = std::make_unique<TPCSCConnector>(api);
        events.Attach(*connector, [this](TPCSCConnector& c) {
            if (connectOnInsert)
                c.Connect(SCARD_SHARE_SHARED);
        });
    }
    // Init, select reader index and open; waits until the watcher is idle in its wait.
    void OpenReader(int index) {
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(index);
        ASSERT_TRUE(connector->Open());
        // Waiting until one status-change wait is blocked makes sure the watcher has started, so a
        // later Insert, Pull or Unplug is seen as a change and does not race the watcher's start.
        ASSERT_TRUE(api.WaitForActiveWaits(1));
    }
    std::shared_ptr<ScriptedCard> NewCard() { return std::make_shared<ScriptedCard>(kCardAtr); }

    FakePcscApi api;
    ConnectorEvents events;
    bool connectOnInsert = true;
    // The connector is declared last, so it is destroyed first, while the api and events it calls
    // into still exist.
    std::unique_ptr<TPCSCConnector> connector;
};

TEST_F(ConnectorTest, NoReaderAttachedIsAWorkingSubsystemWithAnEmptyList) {
    EXPECT_TRUE(connector->Init());
    EXPECT_EQ(connector->NumReaders(), 0);
    EXPECT_TRUE(connector->ReaderList().empty());
    // Having no reader is not a failure: Init returns true but still records the no-readers error,
    // followed by a list change.
    EXPECT_EQ(events.All(), (std::vector<std::string>{
                                ErrorEvent(esInit, SCARD_E_NO_READERS_AVAILABLE), "listChange"}));
}

TEST_F(ConnectorTest, StoppedServiceFailsInit) {
    api.StopService();
    EXPECT_FALSE(connector->Init());
    // A stopped service records only the error and no list change.
    EXPECT_EQ(events.All(), (std::vector<std::string>{ErrorEvent(esInit, SCARD_E_NO_SERVICE)}));
}

TEST_F(ConnectorTest, ListsReadersInServiceOrderAndKeepsThemWhenTheFillFails) {
    api.AddReader("Reader B");
    api.AddReader("Reader A");
    ASSERT_TRUE(connector->Init());
    EXPECT_EQ(connector->ReaderList(), (std::vector<std::string>{"Reader B", "Reader A"}));
    EXPECT_EQ(connector->NumReaders(), 2);

    // When only the list fill fails, Init returns false and the count drops to 0, but the earlier
    // names stay in ReaderList.
    api.FailListReadersFill(SCARD_E_NO_MEMORY);
    EXPECT_FALSE(connector->Init());
    EXPECT_EQ(connector->NumReaders(), 0);
    EXPECT_EQ(connector->ReaderList(), (std::vector<std::string>{"Reader B", "Reader A"}));
}

TEST_F(ConnectorTest, InitReachesARestartedServiceWithAFreshContext) {
    api.AddReader("Reader A");
    ASSERT_TRUE(connector->Init());
    api.StopService();
    EXPECT_FALSE(connector->Init());
    api.StartService();
    EXPECT_TRUE(connector->Init());
    EXPECT_EQ(connector->ReaderList(), (std::vector<std::string>{"Reader A"}));
    // Destruction must release the context set up after the restart as well as any earlier one.
    connector.reset();
    EXPECT_EQ(api.OpenContexts(), 0);
}

TEST_F(ConnectorTest, OpenWithoutSelectedReaderFails) {
    api.AddReader("Reader A");
    ASSERT_TRUE(connector->Init());
    EXPECT_FALSE(connector->Open());
    EXPECT_FALSE(connector->Opened());
    // No reader is selected, so no watcher wait may have been started.
    EXPECT_EQ(api.ActiveWaits(), 0);
}

TEST_F(ConnectorTest, WatcherContextFailureIsReportedAsOpenError) {
    api.AddReader("Reader A");
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    // The fake fails the next context set-up, which Open reports under the esOpen source.
    api.FailEstablishContext(SCARD_E_NO_MEMORY);
    EXPECT_FALSE(connector->Open());
    EXPECT_EQ(events.Count(ErrorEvent(esOpen, SCARD_E_NO_MEMORY)), 1);
}

TEST_F(ConnectorTest, CardPresentAtOpenIsInsertedAtOnceWithItsAtrFromTheStatus) {
    api.AddReader("Reader A");
    api.SetAttribute(SCARD_ATTR_VENDOR_IFD_SERIAL_NO, "SN-1");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    EXPECT_TRUE(connector->Connected());
    // vpcd does not offer SCARD_ATTR_ATR_STRING: the ATR comes from the card status.
    EXPECT_EQ(connector->AttrCardATR(), kCardAtr);
    EXPECT_EQ(connector->AttrVendorName(), "Virtual PCD");
    EXPECT_EQ(connector->AttrVendorSerial(), "SN-1");
    EXPECT_EQ(connector->AttrICCType(), "");  // attribute not offered: cleared
    // With no SetProtocol call, the fake's card connects with T0.
    EXPECT_EQ(connector->AttrProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T0));
}

TEST_F(ConnectorTest, AttributesFromTheReaderWhenOffered) {
    api.AddReader("Reader A");
    api.SetAtrAttributeSupported(true);
    const uint32_t iccTypes[] = {1, 2, 7};
    const char* names[] = {"ISO7816A", "ISO7816S", "UNKNOWN"};
    for (int i = 0; i < 3; ++i) {
        // The 4-byte attribute is built from the uint32_t's own memory, so it has the host's byte
        // order. The values 1 and 2 map to named types and 7 maps to "UNKNOWN".
        api.SetAttribute(SCARD_ATTR_ICC_TYPE_PER_ATR,
                         Bytes(reinterpret_cast<const char*>(&iccTypes[i]), 4));
        api.Insert("Reader A", NewCard());
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        // Connect is called directly without Open, so no watcher runs and each round's attributes
        // come from this connection alone.
        ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
        EXPECT_EQ(connector->AttrICCType(), names[i]);
        EXPECT_EQ(connector->AttrCardATR(), kCardAtr);
        connector->Disconnect();
    }
}

TEST_F(ConnectorTest, RemovalClearsAttributesAndDisconnects) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    // The watcher must be back in its wait after handling the insertion, or the Pull could happen
    // before it waits again.
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    api.Pull("Reader A");
    ASSERT_TRUE(events.WaitFor("removed"));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    EXPECT_FALSE(connector->Connected());
    EXPECT_EQ(connector->AttrCardATR(), "");
    EXPECT_EQ(connector->AttrVendorName(), "");
    EXPECT_EQ(connector->AttrVendorSerial(), "");
    // On removal, the ICC type falls back to "UNKNOWN" rather than to an empty string as the other
    // attributes do.
    EXPECT_EQ(connector->AttrICCType(), "UNKNOWN");
    EXPECT_EQ(api.OpenHandles(), 0);
    // A card pull must not be reported as the reader going away.
    EXPECT_EQ(events.Count("readerRemoved"), 0);
    // Reinsertion is seen again.
    api.Insert("Reader A", NewCard());
    EXPECT_TRUE(events.WaitFor("inserted", 2));
}

TEST_F(ConnectorTest, ACardSwappedBetweenTwoWaitsIsARemovalAndAnInsertion) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    const CardGeneration first = connector->Generation();
    // Present before and after: only the card-event count tells the watcher the card went.
    api.Insert("Reader A", NewCard());
    ASSERT_TRUE(events.WaitFor("inserted", 2));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    std::vector<std::string> cardEvents;
    for (const std::string& e : events.All())
        if (e == "inserted" || e == "removed")
            cardEvents.push_back(e);
    const std::vector<std::string> expected = {"inserted", "removed", "inserted"};
    EXPECT_EQ(cardEvents, expected);
    EXPECT_TRUE(connector->Connected());
    // The reconnection to the swapped-in card gets a new generation.
    EXPECT_NE(connector->Generation(), first);
    EXPECT_EQ(api.OpenHandles(), 1);  // the old card's handle was given back
}

TEST_F(ConnectorTest, ReaderUnpluggedWhileEmptyIsReaderRemovedOnceAndTheWatcherEnds) {
    api.AddReader("Reader A");
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("waiting"));
    // The call count taken here lets the test show below that the unplug started no further wait.
    const int callsBefore = api.StatusChangeCalls();
    api.Unplug("Reader A");
    ASSERT_TRUE(events.WaitFor("readerRemoved"));
    // No active wait remains, meaning the watcher has ended by itself before Close.
    ASSERT_TRUE(api.WaitForActiveWaits(0));
    connector->Close();
    EXPECT_EQ(events.Count("readerRemoved"), 1);
    EXPECT_EQ(events.Count("removed"), 0);
    // The watcher stopped on the UNKNOWN state: it did not go on into a failing wait.
    EXPECT_EQ(api.StatusChangeCalls(), callsBefore);
    for (const auto& e : events.All())
        EXPECT_EQ(e.rfind("error:", 0), std::string::npos) << e;
}

TEST_F(ConnectorTest, ReaderUnpluggedWithACardIsRemovalThenReaderRemoved) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    api.Unplug("Reader A");
    ASSERT_TRUE(events.WaitFor("readerRemoved"));
    connector->Close();
    std::vector<std::string> all = events.All();
    auto removed = std::find(all.begin(), all.end(), "removed");
    auto readerRemoved = std::find(all.begin(), all.end(), "readerRemoved");
    ASSERT_NE(removed, all.end());
    EXPECT_LT(removed, readerRemoved);
    EXPECT_FALSE(connector->Connected());
    EXPECT_EQ(api.OpenHandles(), 0);
}

TEST_F(ConnectorTest, ReaderGoneBeforeTheFirstWaitFailsWithUnknownReader) {
    api.AddReader("Reader A");
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    // The reader vanishes between Init and Open, so Open still succeeds and the failure reaches
    // the test only as an event from the watcher thread.
    api.Unplug("Reader A");
    ASSERT_TRUE(connector->Open());
    ASSERT_TRUE(events.WaitFor(ErrorEvent(esGetStatus, SCARD_E_UNKNOWN_READER)));
    EXPECT_TRUE(connector->Opened());  // until Close
    connector->Close();
    EXPECT_FALSE(connector->Opened());
}

TEST_F(ConnectorTest, MuteCardIsInvalidAndNeverInserted) {
    api.AddReader("Reader A");
    OpenReader(0);
    // The fake inserts this card as mute; the watcher must report it invalid without ever calling
    // Connect.
    api.Insert("Reader A", NewCard(), /*mute=*/true);
    ASSERT_TRUE(events.WaitFor("invalid"));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    EXPECT_EQ(events.Count("inserted"), 0);
    EXPECT_EQ(api.ConnectCalls(), 0);
}

TEST_F(ConnectorTest, WaitErrorIsReportedAndAFreshWatcherContextServesTheNextOpen) {
    api.AddReader("Reader A");
    OpenReader(0);
    api.FailStatusChange(SCARD_E_NO_SERVICE);
    ASSERT_TRUE(events.WaitFor(ErrorEvent(esGetStatus, SCARD_E_NO_SERVICE)));
    // After a failed wait the watcher ends, leaving no wait active; the card inserted next goes
    // unseen until Open starts a new watcher, which finds it present.
    ASSERT_TRUE(api.WaitForActiveWaits(0));
    api.Insert("Reader A", NewCard());
    EXPECT_EQ(events.Count("inserted"), 0);  // nobody watches any more
    ASSERT_TRUE(connector->Open());
    EXPECT_TRUE(events.WaitFor("inserted"));
}

TEST_F(ConnectorTest, SelectingTheSameReaderAgainLeavesWatcherAndConnectionAlone) {
    api.AddReader("Reader A");
    api.AddReader("Reader B");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    const int calls = api.StatusChangeCalls();
    // Selecting the index already in use must not restart the watcher or drop the connection,
    // which the unchanged wait and call counts show.
    connector->SetUseReaderNum(0);
    EXPECT_TRUE(connector->Opened());
    EXPECT_TRUE(connector->Connected());
    EXPECT_EQ(api.ActiveWaits(), 1);
    EXPECT_EQ(api.StatusChangeCalls(), calls);
    // Another reader (or an index out of range, which is ignored) is different.
    connector->SetUseReaderNum(5);
    EXPECT_TRUE(connector->Opened());
    connector->SetUseReaderNum(1);
    // Moving to another valid reader closes the watcher and drops the connection.
    EXPECT_FALSE(connector->Opened());
    EXPECT_FALSE(connector->Connected());
    EXPECT_EQ(api.ActiveWaits(), 0);
    EXPECT_EQ(connector->UseReaderNum(), 1);
}

TEST_F(ConnectorTest, CloseStopsWatchingAndDisconnects) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    connector->Close();
    EXPECT_FALSE(connector->Opened());
    EXPECT_FALSE(connector->Connected());
    EXPECT_EQ(api.ActiveWaits(), 0);
    EXPECT_EQ(api.OpenHandles(), 0);
    events.Clear();
    api.Pull("Reader A");
    api.Insert("Reader A", NewCard());
    // After Close no watcher remains, so neither the pull nor the new insertion raises any event.
    EXPECT_TRUE(events.All().empty());
}

TEST_F(ConnectorTest, DestructionReleasesEveryContextAndHandle) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    OpenReader(0);
    ASSERT_TRUE(events.WaitFor("inserted"));
    // Two contexts are open: the connector's own and the watcher's, each of which must be released
    // on destruction.
    EXPECT_EQ(api.OpenContexts(), 2);
    EXPECT_EQ(api.OpenHandles(), 1);
    connector.reset();
    EXPECT_EQ(api.OpenContexts(), 0);
    EXPECT_EQ(api.OpenHandles(), 0);
}

// A card that went between its insertion and the connection is no connection: no handle, no
// error event (the removal follows), and nothing can be sent for it.
TEST_F(ConnectorTest, ConnectToARemovedCardIsNoConnection) {
    api.AddReader("Reader A");
    ASSERT_TRUE(connector->Init());
    connector->SetUseReaderNum(0);
    // Both codes mean the card went before the connection. Connect returns false and hands the
    // code back through result, but raises no error event, as checked below.
    for (LONG gone : {SCARD_W_REMOVED_CARD, SCARD_E_NO_SMARTCARD}) {
        SCOPED_TRACE(gone);
        api.FailConnect(gone);
        LONG result = SCARD_S_SUCCESS;
        EXPECT_FALSE(connector->Connect(SCARD_SHARE_SHARED, &result));
        EXPECT_EQ(result, gone);
        EXPECT_FALSE(connector->Connected());
        const HeldCardState held = connector->HeldCard();
        EXPECT_FALSE(held.handleHeld);
        // The outcome is preset to another value, so the check proves GetResponseFromCard wrote
        // toRefused.
        TransmitOutcome outcome = TransmitOutcome::toAnswered;
        // Even the generation current after the failed connect is refused, because no handle is
        // held.
        EXPECT_EQ(connector->GetResponseFromCard(Bytes(5, '\0'), held.generation, outcome), "");
        EXPECT_EQ(outcome, TransmitOutcome::toRefused) << "no handle: nothing goes out";
    }
    EXPECT_TRUE(api.Transmitted().empty());
    EXPECT_EQ(events.Count(ErrorEvent(esConnect, SCARD_W_REMOVED_CARD)), 0);
    // A sharing violation is a real connect failure and is reported once as an event.
    api.FailConnect(SCARD_E_SHARING_VIOLATION);
    EXPECT_FALSE(connector->Connect(SCARD_SHARE_SHARED));
    EXPECT_EQ(events.Count(ErrorEvent(esConnect, SCARD_E_SHARING_VIOLATION)), 1);
}

class TransmitTest : public ConnectorTest {
  protected:
    // The card is connected directly without Open, so no watcher thread runs. Events are cleared,
    // so each test sees only what transmitting raises.
    void SetUp() override {
        ConnectorTest::SetUp();
        api.AddReader("Reader A");
        card = NewCard();
        api.Insert("Reader A", card);
        ASSERT_TRUE(connector->Init());
        connector->SetUseReaderNum(0);
        ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
        events.Clear();
    }
    std::shared_ptr<ScriptedCard> card;
};

TEST_F(TransmitTest, ReturnsTheRawAnswerWithStatusBytes) {
    // The queued answer is returned byte for byte, status words included; an error status such as
    // 69 82 is passed through the same way.
    card->QueueAnswer(Bytes("\x01\x02\x90\x00", 4));
    EXPECT_EQ(connector->GetResponseFromCard(Bytes("\x00\xB6\x00\x00\x02", 5)),
              Bytes("\x01\x02\x90\x00", 4));
    card->QueueAnswer(Bytes("\x69\x82", 2));
    EXPECT_EQ(connector->GetResponseFromCard(Bytes("\x00\xB6\x00\x00\x02", 5)),
              Bytes("\x69\x82", 2));
    // The PCI sent with the command carries the connected protocol.
    EXPECT_EQ(api.TransmitPcis().back().dwProtocol, static_cast<unsigned long>(SCARD_PROTOCOL_T0));
}

TEST_F(TransmitTest, LengthLimitIs260Bytes) {
    // A 261-byte command is refused before it reaches the fake and raises no event. A 260-byte one
    // goes out whole, and with no answer queued the card replies 90 00.
    EXPECT_EQ(connector->GetResponseFromCard(Bytes(261, '\x11')), "");
    EXPECT_TRUE(api.Transmitted().empty());
    EXPECT_EQ(connector->GetResponseFromCard(Bytes(260, '\x11')), Bytes("\x90\x00", 2));
    ASSERT_EQ(api.Transmitted().size(), 1u);
    EXPECT_EQ(api.Transmitted()[0].size(), 260u);
    EXPECT_TRUE(events.All().empty());
}

TEST_F(TransmitTest, LostDataOnAHeaderOnlyCommandCountsAsSuccess) {
    struct Case {
        size_t length;
        LONG code;
        Bytes expected;
        bool error;
    } cases[] = {
        {4, SCARD_E_COMM_DATA_LOST, Bytes("\x90\x00", 2), false},
        {5, SCARD_E_COMM_DATA_LOST, "", true},
        {3, SCARD_E_COMM_DATA_LOST, "", true},
        {4, SCARD_W_REMOVED_CARD, "", true},
        {4, SCARD_E_NOT_TRANSACTED, "", true},
    };
    for (const Case& c : cases) {
        events.Clear();
        api.FailTransmit(c.code);
        EXPECT_EQ(connector->GetResponseFromCard(Bytes(c.length, '\x00')), c.expected)
            << c.length << " " << c.code;
        EXPECT_EQ(events.Count(ErrorEvent(esTransmit, c.code)), c.error ? 1 : 0);
    }
}

TEST_F(TransmitTest, T1CardsAreAddressedWithT1) {
    connector->Disconnect();
    api.SetProtocol(SCARD_PROTOCOL_T1);
    // The reconnection picks up the protocol set on the fake, and the commands that follow must be
    // sent with the T1 PCI.
    ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    EXPECT_EQ(connector->AttrProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    connector->GetResponseFromCard(Bytes(4, '\x00'));
    EXPECT_EQ(api.TransmitPcis().back().dwProtocol, static_cast<unsigned long>(SCARD_PROTOCOL_T1));
}

// A removal's disconnection leaves the card alone: the handle may already name another card
// (a pull and push seen late), which a reset would hit.
TEST_F(TransmitTest, DisconnectLeavesTheCardAsItIs) {
    connector->Disconnect();
    EXPECT_FALSE(connector->Connected());
    // Disconnect must not reset the card.
    EXPECT_EQ(card->Resets(), 0);
    EXPECT_EQ(api.OpenHandles(), 0);
    // Once disconnected, sending yields an empty answer.
    EXPECT_EQ(connector->GetResponseFromCard(Bytes(4, '\x00')), "");
}

}  // namespace

// A card swapped in the reader: the watcher connects the new card (a new generation), and a
// command meant for the old card's generation is refused without reaching the reader.
TEST_F(ConnectorTest, ACommandForAnEarlierCardNeverReachesTheCardSwappedIn) {
    api.AddReader("Reader A");
    auto first = NewCard();
    api.Insert("Reader A", first);
    OpenReader(0);
    // "inserted" is recorded after the insertion handler's Connect has returned.
    ASSERT_TRUE(events.WaitFor("inserted"));
    const CardGeneration firstGeneration = connector->Generation();
    const Bytes readSerial("\x00\xB6\x00\x19\x07", 5);
    // The preset value is overwritten only if the card answered.
    TransmitOutcome outcome = TransmitOutcome::toRefused;
    first->QueueAnswer(Bytes("\x01\x90\x00", 3));
    EXPECT_EQ(connector->GetResponseFromCard(readSerial, firstGeneration, outcome),
              Bytes("\x01\x90\x00", 3));
    EXPECT_EQ(outcome, TransmitOutcome::toAnswered);

    auto second = NewCard();
    api.Pull("Reader A");
    ASSERT_TRUE(events.WaitFor("removed"));
    api.Insert("Reader A", second);
    ASSERT_TRUE(events.WaitFor("inserted", 2));
    ASSERT_TRUE(connector->Connected());
    // The transmit count taken here proves the refused command never reached the fake reader.
    const size_t sent = api.Transmitted().size();
    EXPECT_EQ(connector->GetResponseFromCard(readSerial, firstGeneration, outcome), "");
    EXPECT_EQ(outcome, TransmitOutcome::toRefused);
    EXPECT_EQ(api.Transmitted().size(), sent) << "the reader never saw the command";
    EXPECT_TRUE(second->Received().empty());

    // The second card's own generation reaches it.
    second->QueueAnswer(Bytes("\x02\x90\x00", 3));
    // The generation read now belongs to the second card, so this command is sent and answered.
    EXPECT_EQ(connector->GetResponseFromCard(readSerial, connector->Generation(), outcome),
              Bytes("\x02\x90\x00", 3));
    EXPECT_EQ(outcome, TransmitOutcome::toAnswered);
    EXPECT_EQ(second->Received(), std::vector<Bytes>{readSerial});
}

// Each step changes the generation, even a reconnection to the same card. A command carrying the
// generation from before the step is refused and nothing is transmitted.
TEST_F(TransmitTest, EveryConnectionAndDisconnectionStartsANewGeneration) {
    const Bytes command("\x00\xB6\x00\x00\x02", 5);
    struct Step {
        const char* name;
        std::function<void()> act;
        bool connectedAfter;
    };
    const std::vector<Step> steps{
        {"connect again to the same card", [&] { connector->Connect(SCARD_SHARE_SHARED); }, true},
        {"disconnect", [&] { connector->Disconnect(); }, false},
        {"connect after the disconnection", [&] { connector->Connect(SCARD_SHARE_SHARED); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const CardGeneration before = connector->Generation();
        step.act();
        ASSERT_EQ(connector->Connected(), step.connectedAfter);
        EXPECT_NE(connector->Generation(), before);
        const size_t sent = api.Transmitted().size();
        TransmitOutcome outcome = TransmitOutcome::toAnswered;
        EXPECT_EQ(connector->GetResponseFromCard(command, before, outcome), "");
        EXPECT_EQ(outcome, TransmitOutcome::toRefused);
        EXPECT_EQ(api.Transmitted().size(), sent);
    }
    // A failure of the reader itself is not a refusal.
    api.FailTransmit(SCARD_E_NOT_TRANSACTED);
    TransmitOutcome outcome = TransmitOutcome::toAnswered;
    EXPECT_EQ(connector->GetResponseFromCard(command, connector->Generation(), outcome), "");
    // A failure of the reader itself reports toFailed rather than toRefused, so a caller can tell
    // the two apart.
    EXPECT_EQ(outcome, TransmitOutcome::toFailed);
}
