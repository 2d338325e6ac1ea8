// Card events from the watcher thread to CardStatusCallBack on the GUI thread, and the reader
// search restarting after the reader or the service is lost.
#include "reader/PcscResult.h"
#include "support/TestInsertedCard.h"
#include "unit/app/ReaderSelectionFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

using Lines = std::vector<std::string>;

class CardEventsTest : public ReaderSelectionTest {
  protected:
    // Start-up with "Reader A" opened by the search, the watcher idle.
    void OpenReaderA() {
        api.AddReader("Reader A");
        StartUp();
        clock.Advance(2000);
        ASSERT_EQ(App().connectedReader.get(), "Reader A");
        ASSERT_TRUE(api.WaitForActiveWaits(1));
        TakeQueue();
    }
};

TEST_F(CardEventsTest, InsertionAndRemovalReachTheCallbackOnTheNextTick) {
    OpenReaderA();
    // Nothing polls for events: the watcher arms the card-event timer when it leaves one.
    Timer& tmrCardEvents = selection->tmrCardEvents();
    EXPECT_FALSE(tmrCardEvents.enabled());
    clock.Advance(10000);
    EXPECT_FALSE(tmrCardEvents.enabled());
    api.Insert("Reader A", NewCard());
    ASSERT_TRUE(WaitForPending(8));
    EXPECT_TRUE(tmrCardEvents.enabled());
    EXPECT_EQ(App().cardConnectionState.load(), 2);
    EXPECT_TRUE(callbacks.empty());
    clock.Advance(99);
    EXPECT_TRUE(callbacks.empty());
    clock.Advance(1);
    EXPECT_EQ(callbacks, (std::vector<int>{8}));
    EXPECT_FALSE(tmrCardEvents.enabled());
    EXPECT_EQ(selection->pcscConnector()->AttrCardATR(), kCardAtr);

    api.Pull("Reader A");
    ASSERT_TRUE(WaitForPending(0));
    EXPECT_EQ(App().cardConnectionState.load(), 1);
    clock.Advance(100);
    EXPECT_EQ(callbacks, (std::vector<int>{8, 0}));
    clock.Advance(1000);
    EXPECT_EQ(callbacks.size(), 2u);
}

TEST_F(CardEventsTest, CardPresentWhenTheReaderIsOpenedStartsAtOnce) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    StartUp();
    clock.Advance(2000);
    ASSERT_TRUE(WaitForPendingOrCalled(8));
    clock.Advance(100);
    EXPECT_EQ(callbacks, (std::vector<int>{8}));
}

TEST_F(CardEventsTest, InsertAndRemoveWithinOneTickGiveNothing) {
    OpenReaderA();
    api.Insert("Reader A", NewCard());
    ASSERT_TRUE(WaitForPending(8));
    api.Pull("Reader A");
    ASSERT_TRUE(WaitForPending(0));
    clock.Advance(100);
    // The tick finds no card and holds none: no insertion and no removal of a card never seen.
    EXPECT_TRUE(callbacks.empty());
    ASSERT_EQ(cardEvents.ticks.size(), 1u);
    EXPECT_FALSE(cardEvents.ticks[0].handleHeld);
}

TEST_F(CardEventsTest, ConnectionIsTriedEightTimesThenReported) {
    OpenReaderA();
    const int before = api.ConnectCalls();
    api.FailConnect(SCARD_E_SHARING_VIOLATION, 8);
    api.Insert("Reader A", NewCard());
    Lines lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : TakeQueue())
            lines.push_back(l);
        return !lines.empty();
    }));
    EXPECT_EQ(lines, (Lines{"E|Unable to connect to card. Resinsert the VarolanCard to try "
                            "again.|1|0|1|1"}));
    EXPECT_EQ(api.ConnectCalls() - before, 8);
    EXPECT_FALSE(selection->pcscConnector()->HeldCard().handleHeld);
    EXPECT_EQ(App().cardConnectionState.load(), 0);
}

TEST_F(CardEventsTest, ConnectionSucceedingOnALaterAttemptCounts) {
    OpenReaderA();
    const int before = api.ConnectCalls();
    api.FailConnect(SCARD_E_SHARING_VIOLATION, 3);
    api.Insert("Reader A", NewCard());
    ASSERT_TRUE(WaitForPending(8));
    EXPECT_EQ(api.ConnectCalls() - before, 4);
    EXPECT_TRUE(TakeQueue().empty());
}

TEST_F(CardEventsTest, MuteCardIsReportedUnlessItFollowsARemoval) {
    OpenReaderA();
    api.Insert("Reader A", NewCard(), /*mute=*/true);
    Lines lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : TakeQueue())
            lines.push_back(l);
        return lines.size() >= 2;
    }));
    EXPECT_EQ(lines, (Lines{"E|The inserted card is not responding and may be defective. "
                            "Ensure the card is inserted properly and try again.|1|0|1|1",
                            "short|Error"}));
    EXPECT_FALSE(selection->pcscConnector()->HeldCard().handleHeld);

    // The report a reader may give right after a removal is ignored once.
    App().cardConnectionState.store(1);
    selection->pcscCardInvalid(*selection->pcscConnector());
    EXPECT_TRUE(TakeQueue().empty());
    EXPECT_EQ(App().cardConnectionState.load(), 0);
}

TEST_F(CardEventsTest, ReaderUnpluggedWhileWatchingRestartsTheSearchWhichFindsItAgain) {
    OpenReaderA();
    api.Unplug("Reader A");
    Lines lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : TakeQueue())
            lines.push_back(l);
        return lines.size() >= 4;
    }));
    EXPECT_EQ(lines, (Lines{"S|Lost connection with card reader. Card reader removed?|1|1",
                            "short|No card reader", "timer|1", "timer|soon"}));
    ASSERT_TRUE(api.WaitForActiveWaits(0));
    DeliverTimerInfos(lines);
    EXPECT_TRUE(tmrPCSCDelay->enabled());
    clock.Advance(5000);  // reader still away
    EXPECT_TRUE(tmrPCSCDelay->enabled());
    TakeQueue();
    api.Plug("Reader A");
    api.Insert("Reader A", NewCard());
    clock.Advance(5000);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_FALSE(tmrPCSCDelay->enabled());
    ASSERT_TRUE(WaitForPendingOrCalled(8));
}

TEST_F(CardEventsTest, ReaderUnpluggedWithACardObjectIsAnErrorLine) {
    OpenReaderA();
    PublishTestCard(nullptr);
    api.Unplug("Reader A");
    Lines lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : TakeQueue())
            lines.push_back(l);
        return lines.size() >= 3;
    }));
    EXPECT_EQ(lines[0], "E|Lost connection with card reader. Card reader removed?|0|0|1|1");
    App().TakeInsertedCard();
}

TEST_F(CardEventsTest, WaitErrorsFromTheWatcher) {
    struct Case {
        LONG code;
        Lines lines;
    } cases[] = {
        {SCARD_E_NO_READERS_AVAILABLE,
         {"S|Lost connection with card reader. Card reader removed?|1|1", "short|No card reader",
          "timer|1", "timer|soon"}},
        {SCARD_E_READER_UNAVAILABLE,
         {"S|Lost connection with card reader. Card reader removed?|1|1", "short|No card reader",
          "timer|1", "timer|soon"}},
        {SCARD_E_UNKNOWN_READER,
         {"S|Lost connection with card reader. Card reader removed?|1|1", "short|No card reader",
          "timer|1", "timer|soon"}},
        {SCARD_E_NO_SERVICE,
         {"E|Lost connection with smart card subsystem. Services disabled?|0|0|1|1",
          "S|Cause: the smart card service (pcscd) is not running.|0|1",
          "short|No smart card services", "timer|1", "timer|soon"}},
        {SCARD_F_COMM_ERROR,
         {"E|Lost connection with smart card subsystem. Services disabled?|0|0|1|1",
          "S|Cause: the smart card service (pcscd) stopped.|0|1", "short|No smart card services",
          "timer|1", "timer|soon"}},
        {SCARD_E_SERVICE_STOPPED,
         {"E|Lost connection with smart card subsystem. Services disabled?|0|0|1|1",
          "S|Cause: the smart card library and the smart card service (pcscd) are of different "
          "versions.|0|1",
          "short|No smart card services", "timer|1", "timer|soon"}},
        {SCARD_E_INVALID_PARAMETER, {}},
    };
    OpenReaderA();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(selection->pcscConnector()->Open());
        ASSERT_TRUE(api.WaitForActiveWaits(1));
        TakeQueue();
        api.FailStatusChange(c.code);
        // Every failure of the watch is logged with the code's name first.
        Lines expected{"S|Card reader watch failed: " + PcscResultName(c.code) + "|0|1"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        Lines lines;
        WaitUntil([&] {
            for (auto& l : TakeQueue())
                lines.push_back(l);
            return lines.size() >= expected.size();
        });
        selection->pcscConnector()->Close();
        for (auto& l : TakeQueue())
            lines.push_back(l);
        EXPECT_EQ(lines, expected);
    }
    // Errors of other sources produce nothing here.
    selection->pcscError(*selection->pcscConnector(), esTransmit, SCARD_E_NO_SERVICE);
    selection->pcscError(*selection->pcscConnector(), esInit, SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_TRUE(TakeQueue().empty());
}

TEST_F(CardEventsTest, ServiceStoppedWhileWatchingRestartsTheSearchUntilItIsBack) {
    OpenReaderA();
    api.Insert("Reader A", NewCard());
    ASSERT_TRUE(WaitForPending(8));
    clock.Advance(100);
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    TakeQueue();
    api.StopService();  // the wait fails as pcsc-lite's does when pcscd goes: F_COMM_ERROR
    Lines lines;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& l : TakeQueue())
            lines.push_back(l);
        return lines.size() >= 6;
    }));
    EXPECT_EQ(lines,
              (Lines{"S|Card reader watch failed: " + PcscResultName(SCARD_F_COMM_ERROR) + "|0|1",
                     "E|Lost connection with smart card subsystem. Services disabled?|0|0|1|1",
                     "S|Cause: the smart card service (pcscd) stopped.|0|1",
                     "short|No smart card services", "timer|1", "timer|soon"}));
    // The card went with the service: it counts as removed now, not when the service is back.
    const HeldCardState held = selection->pcscConnector()->HeldCard();
    EXPECT_FALSE(held.handleHeld);
    // The search runs at once and then looks for the service again soon.
    DeliverTimerInfos(lines);
    clock.Advance(ReaderSelection::kSearchSoonMs);
    Lines down = TakeQueue();
    EXPECT_TRUE(Has(down, "E|Unable to connect to smart card subsystem.|0|0|1|1"));
    EXPECT_TRUE(Has(down, "S|Waiting for smart card subsystem...|1|1"));
    api.StartService();
    clock.Advance(ReaderSelection::kServiceRetryMs);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    // The card still in the reader is seen by the new watcher.
    ASSERT_TRUE(WaitForPendingOrCalled(8));
}

TEST_F(CardEventsTest, ConsoleReconnectRebuildsTheConnectorAndRetriesAfterOneSecond) {
    OpenReaderA();
    std::shared_ptr<TPCSCConnector> old = selection->pcscConnector();
    controller->OnSessionChange(WTS_CONSOLE_CONNECT);
    EXPECT_FALSE(old->Opened());
    EXPECT_NE(selection->pcscConnector(), old);
    EXPECT_EQ(connectorsMade, 2);
    old.reset();
    EXPECT_EQ(tmrPCSCDelay->interval(), 1000);
    EXPECT_TRUE(tmrPCSCDelay->enabled());
    clock.Advance(1000);
    EXPECT_EQ(App().connectedReader.get(), "Reader A");
    EXPECT_TRUE(selection->pcscConnector()->Opened());
    EXPECT_EQ(api.MaxConcurrentWaits(), 1);
}

// A console reconnect drops the connector but keeps the per-card objects: the card object shares
// the connector, so the old one stays valid (closed) until the card goes. Freed under the card,
// every later command would read freed memory (the address sanitizer run proves it).
TEST_F(CardEventsTest, CardObjectKeepsItsConnectorAcrossAConsoleReconnect) {
    OpenReaderA();
    api.Insert("Reader A", NewCard());
    ASSERT_TRUE(WaitForPending(8));
    clock.Advance(100);
    ASSERT_EQ(callbacks, std::vector<int>{8});
    // What the insertion flow does with the event.
    InsertTestCard(selection->pcscConnector());
    // No weak_ptr here: it would keep the connector's storage (made together with its count)
    // alive, and a read of the destroyed object would go unnoticed by the sanitizer. Its PC/SC
    // context tells whether it lives.
    const TPCSCConnector* old = selection->pcscConnector().get();
    const int contexts = api.OpenContexts();

    controller->OnSessionChange(WTS_CONSOLE_CONNECT);
    ASSERT_NE(selection->pcscConnector().get(), old);
    std::shared_ptr<TVarolanCard> card = InsertedCardObject();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(api.OpenContexts(), contexts);  // the old connector still holds its context
    EXPECT_EQ(card->getCardATR(), kCardAtr);
    // A command reaches the old connector, which refuses it: its card handle has gone (the
    // sanitizer watches every access it makes).
    card->getCardSN();

    App().TakeInsertedCard();
    card.reset();
    EXPECT_EQ(api.OpenContexts(), 0);  // the card was the old connector's last holder
}

TEST_F(CardEventsTest, FormCloseStopsWatchingAndDisconnects) {
    api.AddReader("Reader A");
    api.Insert("Reader A", NewCard());
    StartUp();
    clock.Advance(2000);
    ASSERT_TRUE(WaitForPendingOrCalled(8));
    selection->FormClose();
    EXPECT_FALSE(selection->pcscConnector()->Opened());
    EXPECT_EQ(api.ActiveWaits(), 0);
    EXPECT_EQ(api.OpenHandles(), 0);
    selection.reset();
    EXPECT_EQ(api.OpenContexts(), 0);
}

}  // namespace

namespace {

TEST_F(CardEventsTest, AConnectorOutlivingTheReaderLogicNoLongerCallsIt) {
    OpenReaderA();
    std::shared_ptr<TPCSCConnector> held = selection->pcscConnector();
    selection.reset();
    EXPECT_FALSE(held->Opened());
    // A worker still holding it: the failing transmit raises no event into freed code.
    EXPECT_EQ(held->GetResponseFromCard(Bytes(5, '\0')), "");
    EXPECT_FALSE(held->Connect(SCARD_SHARE_SHARED));
    EXPECT_TRUE(TakeQueue().empty());
}

}  // namespace
