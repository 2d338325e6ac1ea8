// The computer wakes from sleep: logind's wake-up reaches the controller through the platform,
// the card the agent holds is looked at again (the same card keeps or renews its session as the
// service says; a card swapped while nobody watched is a removal and an insertion), and a
// renewal time that passed during the sleep runs at once, and once. The reader's watcher runs
// over the fake PC/SC, the flow against the service simulator, time on the manual clock (whose
// wall clock moves through a sleep while its timers stand still).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FlowFixture.h"
#include "app/ReaderSelection.h"
#include "app/ResumeCheck.h"
#include "autorenew/AutoRenewScheduler.h"
#include "autorenew/RenewalKeys.h"
#include "card/TVarolanCard.h"
#include "common/ByteConv.h"
#include "runtime/GuiDispatcher.h"
#include "server/TCardSession.h"
#include "sim/service/TransactionSideState.h"
#include "support/FakeReaderPicker.h"
#include "support/Polling.h"
#include "transactions/AutoRenewalTimer.h"
#include "transactions/TCardTransactionThread.h"
#include "transactions/TransactionEnvironment.h"

namespace varolan::test {
namespace {

const std::string kKey = MakeHardwareKey("testhost", "tester");
const Bytes kSecret = HexToBytes("00112233445566778899AABBCCDDEEF0");
constexpr const char* kSecondSerial = "B987654321";
constexpr int64_t kHour = 60 * 60 * 1000;
// The serial-number read of the configuration zone (00 B6, address and length after it).
const Bytes kSerialRead = Bytes("\x00\xB6", 2);

class ResumeTest : public FlowTest {
  protected:
    // Renewal's view of the agent: the inserted card, a fixed port, this test's hardware key.
    class Owner : public RenewalOwner {
      public:
        std::shared_ptr<InsertedCard> insertedCard() override { return App().insertedCard.get(); }
        int localPort() override { return 48123; }
        std::string hardwareKey() override { return kKey; }
    };

    void SetUp() override {
        FlowTest::SetUp();
        if (HasFatalFailure())
            return;
        selection = std::make_unique<ReaderSelection>(
            App(), ui, picker, clock, controller->tmrPCSCDelay(), *flow, [] {},
            [this] { return connector; });
        selection->SetConnectRetryPause(20);
        selection->CreateConnector();
        RenewalEnvironment env;
        env.shared = &App();
        env.owner = &owner;
        env.clock = &clock;
        scheduler = std::make_unique<AutoRenewScheduler>(env);
        renewal = std::make_unique<AutoRenewalTimer>(
            controller->tmrAutoRenewal(), *scheduler,
            TransactionEnvironment{&App(), &App(), &App(), *scheduler});
        resume = std::make_unique<ResumeCheck>(clock, controller->tmrAutoRenewal(), *flow,
                                               [this] { return connector; });
        // Wired as the agent wires them.
        subsystems.calls.autoRenewalTimer = [this] { renewal->tmrAutoRenewalTimer(); };
        subsystems.calls.resumed = [this] { resume->Resumed(); };
        ASSERT_TRUE(controller->FormCreate());
        ASSERT_TRUE(platform.resumeHandler) << "the controller did not ask for wake-ups";
        cardA = MakeCard(kSerial);
        cardB = MakeCard(kSecondSerial);
    }
    void TearDown() override {
        App().JoinTransactionThread();
        selection.reset();  // the watcher stops before the flow and the connector go
        resume.reset();
        renewal.reset();
        FlowTest::TearDown();
    }

    void Put(const std::shared_ptr<FlowCard>& card) {
        api.Insert(kReader, card);
        cardIn = card == cardA ? kSerial : kSecondSerial;
    }
    // Inserted and settled with a session, the reader watched.
    void InsertA() {
        ASSERT_TRUE(connector->Open());
        Put(cardA);
        Settle();
        ASSERT_NE(Session(), nullptr);
        ASSERT_EQ(CardSN(), kSerial);
    }
    // The computer sleeps for ms and wakes; the check after the wake-up has not run yet.
    void SleepAndWake(int64_t ms) {
        clock.Suspend(ms);
        platform.resumeHandler();
    }
    // Lets the watcher and the GUI thread's timers run until nothing moves any more: the
    // watcher waits, no card event, insertion or check is pending, the flow is idle, and the
    // connector's handle agrees with what is in the reader.
    void Settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int quiet = 0;
        while (quiet < 5 && std::chrono::steady_clock::now() < end) {
            api.WaitForActiveWaits(1, 1000);
            clock.Advance(200);
            const bool agrees = connector->HeldCard().handleHeld == !cardIn.empty();
            const bool idle = api.ActiveWaits() == 1 && !selection->tmrCardEvents().enabled() &&
                              !flow->InsertionPending() && !flow->Busy() && !resume->Pending();
            quiet = agrees && idle ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        clock.Advance(200);  // the queue drain shows what the last steps posted
    }
    size_t RequestsTo(const std::string& path) const {
        return sim->State().RequestsTo(path).size();
    }
    sim::TransactionSideState& side() { return sim->State().Transactions(); }
    // The card's renewal settings for this computer, enrolled with the service, and the
    // schedule computed (the timer armed through the controller's queue).
    void EnrolForRenewal(const sim::EnrolmentSchedule& schedule) {
        std::shared_ptr<TVarolanCard> card = CurrentCard();
        const std::string sid = Session()->sessionID;
        ASSERT_TRUE(card->putCryptoFile(73, -1, sim::EncodeRenewalSettings(kSecret, kKey, schedule),
                                        sid, true));
        side().Enrol(kSerial, {kKey, kSecret});
        side().Take(kSerial, "");  // the settings are on the card already
        ASSERT_TRUE(scheduler->scheduleAutoRenewal(*card));
        clock.Advance(100);  // the drain applies the timer record
        ASSERT_TRUE(controller->tmrAutoRenewal().enabled());
    }
    // The renewal timer's polls placed so that its next one falls inside the wait after a
    // wake-up: a renewal that is not held until the card is confirmed runs before the check.
    void RenewalPollDueSoon() {
        clock.Advance(1000);  // the first look: not due, the next in 5 s
        clock.Advance(AutoRenewalTimer::kRetryMs - 1000);
        ASSERT_TRUE(controller->tmrAutoRenewal().enabled());
    }
    int LogSize() const { return static_cast<int>(App().statusLog.Lines().size()); }
    bool TransactionRunning() const {
        auto thread = App().cardTransactionThread.get();
        return thread && !thread->Finished();
    }

    FakeReaderPicker picker;
    std::unique_ptr<ReaderSelection> selection;
    Owner owner;
    std::unique_ptr<AutoRenewScheduler> scheduler;
    std::unique_ptr<AutoRenewalTimer> renewal;
    std::unique_ptr<ResumeCheck> resume;
    std::shared_ptr<FlowCard> cardA, cardB;
    std::string cardIn;  // the serial of the card in the reader, "" for none
};

// The same card stays in through the sleep: the service is asked once whether its session
// lives. A living session is kept with its card object and page; one the service ended is
// replaced as at an insertion: a new card object, a new session of this card, its page opened.
TEST_F(ResumeTest, SameCardKeepsOrRenewsItsSessionAsTheServiceSays) {
    const struct {
        const char* name;
        bool endedByService;
    } cases[] = {{"session alive", false}, {"session ended by the service", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertA();
        if (HasFatalFailure())
            return;
        const std::shared_ptr<InsertedCard> before = Inserted();
        const std::string sid = Session()->sessionID;
        const size_t launched = Launched().size();
        const size_t checks = RequestsTo("/sc/checksession");
        const size_t starts = RequestsTo("/sc/startsession");
        if (c.endedByService)
            sim->State().InvalidateSession(sid);

        const int mark = LogSize();
        SleepAndWake(9 * kHour);
        clock.Advance(ResumeCheck::kSettleMs - 1);
        EXPECT_EQ(RequestsTo("/sc/checksession"), checks) << "asked before the reader settled";
        Settle();
        const int from = LogIndex("Resumed from sleep.", mark);
        ASSERT_GE(from, 0);

        EXPECT_EQ(RequestsTo("/sc/checksession"), checks + 1);
        ASSERT_NE(Session(), nullptr);
        EXPECT_EQ(CardSN(), kSerial);
        if (!c.endedByService) {
            EXPECT_EQ(Inserted(), before) << "a living session's card is kept as it is";
            EXPECT_EQ(Session()->sessionID, sid);
            EXPECT_EQ(RequestsTo("/sc/startsession"), starts);
            EXPECT_EQ(Launched().size(), launched);
            EXPECT_GE(LogIndex("Card session still open after sleep.", from), 0);
            EXPECT_EQ(LogIndex("Card removed.", from), -1);
        } else {
            EXPECT_NE(Inserted(), before);
            const std::string renewed = Session()->sessionID;
            EXPECT_NE(renewed, sid);
            auto record = sim->State().FindSession(renewed);
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->cardSN, kSerial);
            ASSERT_EQ(Launched().size(), launched + 1);
            EXPECT_EQ(Launched().back(), LaunchURL(renewed));
            const int ended = LogIndex("The card session ended during sleep.", from);
            ASSERT_GE(ended, 0);
            const int removed = LogIndex("Card removed.", ended);
            ASSERT_GE(removed, 0);
            EXPECT_GE(LogIndex("Card inserted.", removed), 0);
        }
        for (const auto& dialog : ui.dialogs)
            EXPECT_NE(dialog.type, TMsgDlgType::mtError) << "error box: " << dialog.msg;
        // Next case from an empty reader.
        api.Pull(kReader);
        cardIn.clear();
        Settle();
        ASSERT_EQ(Inserted(), nullptr);
    }
}

// Another card put in while the computer slept, the reader seeing no event (or only a reset of
// the card): the old card is removed and the new one gets its own insertion and session. The
// old card's renewal, due during the sleep, never runs: the only command the old card object
// sends to the new card is the serial-number read that tells them apart.
TEST_F(ResumeTest, CardSwappedDuringSleepIsARemovalAndAnInsertion) {
    sim::EnrolmentSchedule daily;
    daily.renewImmediately = false;
    daily.renewDaily = true;
    for (int& minutes : daily.weekdayMinutes)
        minutes = 8 * 60;
    const struct {
        const char* name;
        bool reset;
    } cases[] = {{"swap unseen", false}, {"swap seen as a reset", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InsertA();
        if (HasFatalFailure())
            return;
        EnrolForRenewal(daily);
        RenewalPollDueSoon();
        if (HasFatalFailure())
            return;
        const std::shared_ptr<InsertedCard> old = Inserted();
        const size_t checks = RequestsTo("/sc/checksession");
        const size_t renewals = side().RenewalsServed().size();
        const size_t launched = Launched().size();
        // What reaches card B while the old card object is still the inserted card.
        std::vector<Bytes> sentForOld;
        cardB->beforeCommand = [&](const Bytes& apdu) {
            if (Inserted() == old)
                sentForOld.push_back(apdu);
        };
        api.SwapUnseen(kReader, cardB, c.reset);
        cardIn = kSecondSerial;

        const int mark = LogSize();
        SleepAndWake(30 * kHour);  // a renewal time of the old card passed meanwhile
        Settle();

        ASSERT_NE(Inserted(), nullptr);
        EXPECT_NE(Inserted(), old);
        EXPECT_EQ(CardSN(), kSecondSerial);
        ASSERT_NE(Session(), nullptr);
        auto record = sim->State().FindSession(Session()->sessionID);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->cardSN, kSecondSerial) << "the session is the old card's";
        ASSERT_EQ(Launched().size(), launched + 1);
        EXPECT_EQ(Launched().back(), LaunchURL(Session()->sessionID));
        const int from = LogIndex("Resumed from sleep.", mark);
        ASSERT_GE(from, 0);
        const int removed = LogIndex("Card removed.", from);
        ASSERT_GE(removed, 0);
        EXPECT_GE(LogIndex("Card inserted.", removed), 0);
        EXPECT_EQ(side().RenewalsServed().size(), renewals) << "the old card's renewal ran";
        ASSERT_FALSE(sentForOld.empty()) << "the card was not asked who it is";
        for (const Bytes& apdu : sentForOld)
            EXPECT_EQ(apdu.substr(0, 2), kSerialRead)
                << "sent for the old card: " << BytesToHex(apdu);
        EXPECT_EQ(RequestsTo("/sc/checksession"), checks) << "the old session was asked about";

        cardB->beforeCommand = nullptr;
        api.Pull(kReader);
        cardIn.clear();
        Settle();
        ASSERT_EQ(Inserted(), nullptr);
        // Fresh cards for the next case.
        cardA = MakeCard(kSerial);
        cardB = MakeCard(kSecondSerial);
    }
}

// Three renewal times (every day at 08:00) pass while the computer sleeps: after the wake-up
// one renewal runs, as soon as the card is confirmed and not a monotonic timer tick later, and
// the next renewal time is the next one from now.
TEST_F(ResumeTest, RenewalTimesPassedDuringSleepRunOnceAtTheWakeUp) {
    InsertA();
    sim::EnrolmentSchedule daily;
    daily.renewImmediately = false;
    daily.renewDaily = true;
    for (int& minutes : daily.weekdayMinutes)
        minutes = 8 * 60;
    EnrolForRenewal(daily);
    if (HasFatalFailure())
        return;
    const TDateTime first = CurrentCard()->nextRenewalDate.get();
    ASSERT_GT(first, clock.Now());
    RenewalPollDueSoon();
    ASSERT_TRUE(side().RenewalsServed().empty());

    clock.Suspend(static_cast<int64_t>((first - clock.Now()) * 86400000.0) + 2 * 24 * kHour +
                  60 * 1000);
    ASSERT_GT(clock.Now(), first + 2);  // three daily times are behind
    platform.resumeHandler();
    // Held until the card is confirmed (the timer's poll would have come meanwhile), then at
    // once.
    clock.Advance(ResumeCheck::kSettleMs - 1);
    EXPECT_TRUE(side().RenewalsServed().empty()) << "renewed before the card was confirmed";
    clock.Advance(10);
    ASSERT_EQ(side().RenewalsServed().size(), 1u) << "not run at the wake-up";
    ASSERT_TRUE(WaitFor([this] { return !TransactionRunning(); }, std::chrono::seconds(10)));
    EXPECT_EQ(CurrentCard()->lastCompletedTransactionID.get(), side().RenewalsServed()[0]);
    clock.Advance(AutoRenewalTimer::kWatchMs + 100);  // the run is judged and rescheduled
    const TDateTime next = CurrentCard()->nextRenewalDate.get();
    EXPECT_GT(next, clock.Now());
    EXPECT_LT(next, clock.Now() + 1);
    clock.Advance(10 * 60 * 1000);
    EXPECT_EQ(side().RenewalsServed().size(), 1u) << "a missed time ran again";
}

// The wake-up's check comes while the GUI thread sits in a modal dialog (or a lock wait): no
// card or server work runs nested there; the check runs once the dialog has closed.
TEST_F(ResumeTest, ACheckDueDuringAModalDialogRunsWhenItCloses) {
    InsertA();
    if (HasFatalFailure())
        return;
    const size_t checks = RequestsTo("/sc/checksession");
    {
        GuiWaitScope modal;
        SleepAndWake(kHour);
        clock.Advance(ResumeCheck::kSettleMs + 1000);
        EXPECT_EQ(RequestsTo("/sc/checksession"), checks) << "server work nested in a dialog";
        EXPECT_TRUE(resume->Pending());
    }
    gui.RunPending();
    EXPECT_EQ(RequestsTo("/sc/checksession"), checks + 1);
    EXPECT_FALSE(resume->Pending());
}

// Without a card nothing is asked of anyone, and a wake-up during the shut-down does nothing.
TEST_F(ResumeTest, NothingToCheckWithoutACardOrOnceTheShutDownHasBegun) {
    ASSERT_TRUE(connector->Open());
    Settle();
    SleepAndWake(kHour);
    Settle();
    EXPECT_GE(LogIndex("Resumed from sleep."), 0);
    EXPECT_EQ(RequestsTo("/sc/checksession"), 0u);
    EXPECT_EQ(Inserted(), nullptr);

    InsertA();
    if (HasFatalFailure())
        return;
    const size_t lines = App().statusLog.Lines().size();
    controller->DoExit();
    SleepAndWake(kHour);
    clock.Advance(ResumeCheck::kSettleMs + 1000);
    EXPECT_EQ(RequestsTo("/sc/checksession"), 0u);
    const std::vector<std::string> after = App().statusLog.Lines();
    for (size_t i = lines; i < after.size(); ++i)
        EXPECT_EQ(after[i].find("Resumed from sleep."), std::string::npos);
}

}  // namespace
}  // namespace varolan::test
