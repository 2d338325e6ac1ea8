// What happens while the flow waits in a dialog: a removal runs at once and the waiting flow
// ends without touching what the removal freed (run this under the address sanitizer: the
// removal really frees the session, card info and card objects while the flow is inside a
// request); an insertion meanwhile waits and is never lost; every card starts fresh.
#include <gtest/gtest.h>

#include "FlowFixture.h"
#include "app/UploadStatusLog.h"
#include "card/TVarolanCard.h"
#include "cardfs/TFat.h"
#include "common/ByteConv.h"
#include "runtime/GuiDispatcher.h"
#include "server/TCardInfo.h"
#include "server/TCardSession.h"

namespace varolan::test {
namespace {

class Reentrancy : public FlowTest {
  protected:
    // The first request after the card's first Read User Zone (the directory's upload) fails,
    // so the flow waits in the Failed Connection dialog with its session, card info and
    // directory loaded; whileOpen runs in it (once) and the dialog is then answered with Try
    // Again.
    void DialogAfterDirectoryRead(const std::shared_ptr<FlowCard>& card,
                                  std::function<void()> whileOpen) {
        card->beforeCommand = [this](const Bytes& apdu) {
            if (apdu.size() > 1 && static_cast<uint8_t>(apdu[1]) == 0xB2 && !FArmed) {
                FArmed = true;
                sim::Fault fault;
                fault.kind = sim::FaultKind::HttpError;
                fault.remaining = 1;
                sim->State().SetFault(fault);
            }
        };
        prompt.Script({TryAgainAnswer::TryAgain});
        prompt.WhileOpen([this, whileOpen] {
            if (FOpened++ == 0)
                whileOpen();
        });
    }
    int dialogsOpened() const { return FOpened; }

  private:
    bool FArmed = false;
    int FOpened = 0;
};

TEST_F(Reentrancy, ARemovalDuringADialogRunsAtOnceAndTheFlowEndsWithCardRemoved) {
    auto card = MakeCard();
    std::weak_ptr<TVarolanCard> cardObject;
    std::weak_ptr<TCardSession> session;
    std::weak_ptr<TCardInfo> info;
    bool removedAtOnce = false;
    DialogAfterDirectoryRead(card, [&] {
        // The flow is inside the directory upload: its session and card info are stored.
        cardObject = CurrentCard();
        session = Session();
        info = Info();
        ASSERT_FALSE(session.expired());
        ASSERT_FALSE(info.expired());
        Pull();
        Run(200);  // the card-events timer and the queue drain run inside the dialog
        removedAtOnce = Logged("Card removed.") && ui.shortStatus == "Insert VarolanCard" &&
                        CurrentCard() == nullptr && Session() == nullptr && Info() == nullptr;
        // Only the flow's own copies keep them now; the state no longer does.
        EXPECT_FALSE(App().cardInserted);
    });
    Insert(card);
    Run();
    ASSERT_EQ(dialogsOpened(), 1);
    EXPECT_TRUE(removedAtOnce);

    // The flow noticed: its request was abandoned, "Card removed." once from the flow, and no
    // failure of a step about a card that is not there.
    const int removal = LogIndex("Card removed.");
    const int flowEnd = LogIndex("Card removed.", removal + 1);
    ASSERT_GT(flowEnd, removal);
    EXPECT_EQ(LogIndex("Card removed.", flowEnd + 1), -1);
    EXPECT_EQ(LogIndex("Failed to launch."), -1);
    EXPECT_TRUE(ui.dialogs.empty()) << "no pop-up";
    EXPECT_EQ(ui.shortStatus, "Insert VarolanCard") << "no \"Error\" once the card is out";
    EXPECT_TRUE(Launched().empty());
    EXPECT_FALSE(Logged("Launching " + sim->HttpsURL() + " in web browser..."));
    // Nothing the removal dropped came back, and nothing keeps it alive.
    EXPECT_EQ(CurrentCard(), nullptr);
    EXPECT_EQ(Session(), nullptr);
    EXPECT_EQ(Info(), nullptr);
    EXPECT_EQ(Auth(), nullptr);
    EXPECT_TRUE(cardObject.expired());
    EXPECT_TRUE(session.expired());
    EXPECT_TRUE(info.expired());
}

TEST_F(Reentrancy, AnInsertionDuringADialogWaitsForTheFlowAndIsNeverLost) {
    auto first = MakeCard();
    auto second = MakeCard("A000000018");
    bool startedNested = true;
    DialogAfterDirectoryRead(first, [&] {
        Pull();
        Run(200);
        Insert(second);
        Run(200);
        startedNested = LogIndex("Card inserted.", LogIndex("Card inserted.") + 1) >= 0;
        EXPECT_TRUE(flow->InsertionPending());
    });
    Insert(first);
    Run(1000);
    EXPECT_FALSE(startedNested) << "the second card's flow ran inside the first one's dialog";
    EXPECT_FALSE(flow->InsertionPending());

    // The first flow ended ("Card removed." from its step, after the removal's own line), then
    // the second card's flow ran to the browser.
    const int firstEnd = LogIndex("Card removed.", LogIndex("Card removed.") + 1);
    ASSERT_GE(firstEnd, 0);
    EXPECT_GT(LogIndex("Card inserted.", firstEnd), firstEnd);
    ASSERT_EQ(sim->State().Sessions().size(), 2u);
    const std::string sid = Session()->sessionID;
    auto secondSession = sim->State().FindSession(sid);
    ASSERT_TRUE(secondSession.has_value());
    EXPECT_EQ(secondSession->cardSN, "A000000018");
    EXPECT_EQ(Launched(), std::vector<std::string>{LaunchURL(sid)});
    EXPECT_EQ(CardSN(), "A000000018");
}

TEST_F(Reentrancy, EveryInsertionStartsFreshAndOpensANewSession) {
    auto low = MakeCard(kSerial, 0xE0);  // 3 attempts left: one low-counter authentication
    Insert(low);
    Run();
    std::shared_ptr<TVarolanCard> first = CurrentCard();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->lowCounterAuthAllowed.load());
    std::weak_ptr<TVarolanCard> firstObject = first;
    first.reset();
    const std::string firstSid = Session()->sessionID;

    // The same card again: a new session and new objects.
    Pull();
    Run();
    Insert(low);
    Run();
    const std::string againSid = Session()->sessionID;
    EXPECT_NE(againSid, firstSid);
    EXPECT_TRUE(firstObject.expired());

    // A healthy card next: nothing of the low card's allowance carries over.
    Pull();
    Run();
    Insert(MakeCard("A000000018", 0xFF));
    Run();
    auto current = CurrentCard();
    ASSERT_NE(current, nullptr);
    EXPECT_FALSE(current->lowCounterAuthAllowed.load());
    EXPECT_EQ(Launched().size(), 3u);
    EXPECT_EQ(sim->State().Sessions().size(), 3u);
}

TEST_F(Reentrancy, ASwapWithinOneTickIsARemovalAndAnInsertion) {
    Insert(MakeCard());
    Run();
    ASSERT_TRUE(client->connected);
    const std::string active = App().activeServerURL.get();
    ASSERT_FALSE(active.empty());
    App().lastRaisedError.set("E42");
    // The next card comes before the removal was seen: one tick finds another generation.
    api.Pull(kReader);
    Insert(MakeCard(kSerial, 0xFF, HexToBytes("3B8F8001804F0CA000000306")));
    Run();
    EXPECT_GE(LogIndex("Card removed."), 0);
    EXPECT_FALSE(client->connected) << "the removal's, as for any removal";
    // The address in use stays the web client's (the page it serves keeps its origin); the
    // next connection renews it.
    EXPECT_EQ(App().activeServerURL.get(), active);
    EXPECT_EQ(App().lastRaisedError.get(), "");
    EXPECT_EQ(Session(), nullptr);
    EXPECT_EQ(Info(), nullptr);
    EXPECT_EQ(CardSN(), "");
    EXPECT_NE(CurrentCard(), nullptr);
}

TEST_F(Reentrancy, TheStatusLogUploadConnectsThroughTheFlow) {
    ui.inputAnswers.push_back({true, kSerial});
    mmiSendStatusLogClick(ui, [this] { return flow->Connect(); });
    Run(100);
    EXPECT_TRUE(Logged("Connecting..."));
    EXPECT_TRUE(client->connected);
    EXPECT_EQ(sim->State().Logs().size(), 1u);
    ASSERT_FALSE(ui.dialogs.empty());
    EXPECT_EQ(ui.dialogs.back().msg, "Status log uploaded successfully.");
    EXPECT_EQ(ui.dialogs.back().caption, "Status log uploaded");
}

TEST_F(Reentrancy, AFailedUploadShowsNoSuccessAndAnInsertionDuringItsDialogWaits) {
    ASSERT_TRUE(sim->SetRefusing(true));
    client->connected = false;
    bool startedNested = true;
    prompt.Script({TryAgainAnswer::Cancel, TryAgainAnswer::Cancel, TryAgainAnswer::Cancel});
    bool once = false;
    prompt.WhileOpen([&] {
        if (once)
            return;
        once = true;
        Insert(MakeCard());
        Run(200);
        startedNested = Logged("Card inserted.");
    });
    mmiSendStatusLogClick(ui, [this] { return flow->Connect(); });
    EXPECT_FALSE(startedNested);
    for (const auto& d : ui.dialogs)
        EXPECT_NE(d.caption, "Status log uploaded");
    ASSERT_TRUE(sim->SetRefusing(false));
    Run();
    EXPECT_TRUE(
        Logged("Failed to upload status log. Not connected. Copy and paste the status log into an "
               "email."));
    // The insertion that waited ran afterwards, to the browser.
    EXPECT_TRUE(Logged("Card inserted."));
    EXPECT_EQ(Launched().size(), 1u);
}

}  // namespace
}  // namespace varolan::test

namespace varolan::test {
namespace {

TEST_F(Reentrancy, AnInsertionDuringAnyOtherModalDialogStartsWhenItCloses) {
    {
        GuiWaitScope modal;  // e.g. an error box of the queue or a lock wait
        Insert(MakeCard());
        Run();
        EXPECT_FALSE(Logged("Card inserted."));
        EXPECT_TRUE(flow->InsertionPending());
    }
    Run();
    EXPECT_TRUE(Logged("Card inserted."));
    EXPECT_EQ(Launched().size(), 1u);
}

}  // namespace
}  // namespace varolan::test
