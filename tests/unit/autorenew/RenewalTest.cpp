// Scheduling on the card with the simulator and a manual clock, the unattended run behind the
// renewal timer, enrolment end to end, and the deferral of a renewal tick while the GUI thread
// sits in a dialog.
#include <functional>
#include <iterator>
#include <memory>

#include "autorenew/RenewalKeys.h"
#include "autorenew/RenewalSchedule.h"
#include "card/InsertedCard.h"
#include "cardfs/TAutoRenewal2File.h"
#include "common/AsciiCase.h"
#include "common/ByteConv.h"
#include "runtime/GuiDispatcher.h"
#include "server/TCardSession.h"
#include "support/CardImageFiles.h"
#include "support/FakeGuiDispatcher.h"
#include "support/FakeUi.h"
#include "support/ManualClock.h"
#include "support/transactions/TransactionFixture.h"
#include "transactions/AutoRenewalTimer.h"

using namespace varolan;
using namespace varolan::test;

namespace {
// Hardware key for this host and user. The owner reports it unless a test changes hardwareKey, and
// PutSettings stores it on the card by default.
const std::string kKey = MakeHardwareKey("testhost", "tester");
const Bytes kSecret = Hex("00112233445566778899AABBCCDDEEF0");
// Fixed so that a new session's record on the simulator can be checked for the port the owner
// reports.
constexpr int kPort = 48123;
}  // namespace

// Builds the renewal pieces on TransactionTest's simulator card: the scheduler, a ManualClock
// timer, and the AutoRenewalTimer that this timer drives.
class RenewalTest : public TransactionTest {
  protected:
    // Renewal's owner: the inserted card of the state object, a fixed port and the hardware key
    // the test sets.
    class Owner : public RenewalOwner {
      public:
        explicit Owner(RenewalTest& test) : FTest(test) {}
        // Looks the card up in App() on each call instead of holding on to it.
        std::shared_ptr<InsertedCard> insertedCard() override { return App().insertedCard.get(); }
        int localPort() override { return kPort; }
        // Read on each call, so a change to the fixture's hardwareKey, as SchedulingOutcomes
        // makes, reaches the next scheduling.
        std::string hardwareKey() override { return FTest.hardwareKey; }

      private:
        RenewalTest& FTest;
    };

    void SetUp() override {
        TransactionTest::SetUp();
        // The fake dispatcher is installed before anything can post GUI work to it. TearDown
        // removes it before the fixture member is destroyed.
        SetGuiDispatcher(&dispatcher);
        InsertPullable();
        auto session = std::make_shared<TCardSession>();
        session->sessionID = sid;
        std::shared_ptr<InsertedCard> inserted = App().insertedCard.get();
        // An identity and a session pointing at the simulator's HTTPS URL are set on the inserted
        // card, so scheduling starts from a card that already has a session.
        inserted->identity.set({kSerial, Bytes(16, 'I'), "CM"});
        inserted->ReplaceSession(session, sim->HttpsURL());
        RenewalEnvironment env;
        env.shared = &App();
        env.owner = &owner;
        env.clock = &clock;
        // The scheduler gets the manual clock, so time moves only when a test advances it.
        scheduler = std::make_unique<AutoRenewScheduler>(env);
        TransactionEnvironment tenv{&App(), &App(), &App(), *scheduler};
        // The callback reads renewal only when the timer fires, so renewal can be created on the
        // next line, after the timer it needs.
        timer = clock.CreateTimer(0, false, [this] { renewal->tmrAutoRenewalTimer(); });
        renewal = std::make_unique<AutoRenewalTimer>(*timer, *scheduler, tenv);
    }
    void TearDown() override {
        // Waits for any transaction thread before destroying renewal, so no running transaction
        // outlives it.
        App().JoinTransactionThread();
        renewal.reset();
        SetGuiDispatcher(nullptr);
        TransactionTest::TearDown();
    }
    void PutSettings(const sim::EnrolmentSchedule& schedule, const Bytes& secret = kSecret,
                     const std::string& key = kKey) {
        // Writes the encoded settings as card file 73 and asserts that the write succeeded.
        ASSERT_TRUE(card->putCryptoFile(73, -1, sim::EncodeRenewalSettings(secret, key, schedule),
                                        sid, true));
        Messages();
    }
    // Applies the queued records the controller's drain would: timer records to the timer;
    // returns the rest as text.
    std::vector<std::string> Drain() {
        std::vector<std::string> out;
        // Records are taken off the queue, so a second Drain sees only the records queued since
        // the first.
        for (QueueRecord& record : TakeQueuedRecords()) {
            if (auto* t = std::get_if<TAutoRenewTimerInfo>(&record)) {
                // Without this, the ManualClock timer would not follow new schedules, and the
                // enabled checks and clock advances would test stale settings.
                timer->setEnabled(t->enabled);
                timer->setInterval(t->interval);
            }
            out.push_back(DescribeRecord(record));
        }
        return out;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Starting from Wednesday 2026-03-18 10:00, the next Monday 08:00 is 2026-03-23, five days
    // later, and the next Thursday 08:00 is 2026-03-19.
    ManualClock clock{EncodeDateTime(2026, 3, 18, 10, 0)};  // a Wednesday
    FakeGuiDispatcher dispatcher;
    std::string hardwareKey = kKey;
    // Declared after hardwareKey, which Owner::hardwareKey() reads through the fixture.
    Owner owner{*this};
    std::unique_ptr<AutoRenewScheduler> scheduler;
    std::unique_ptr<Timer> timer;
    std::unique_ptr<AutoRenewalTimer> renewal;
};

TEST_F(RenewalTest, SchedulingOutcomes) {
    // A card with no settings file is not a failure: scheduling returns true and the timer stays
    // off.
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    auto lines = Drain();
    EXPECT_TRUE(
        Has(lines, "S|Didn't schedule auto renewal. No auto renewal settings to schedule.|1|1"));
    EXPECT_TRUE(Has(lines, "renew|None"));
    EXPECT_FALSE(timer->enabled());

    sim::EnrolmentSchedule weekly;
    weekly.renewImmediately = false;
    weekly.renewDaily = true;
    weekly.weekdayMinutes[1] = 480;  // Monday 08:00
    // Settings made for another host leave the card's shared secret empty.
    PutSettings(weekly, kSecret, MakeHardwareKey("otherhost", "tester"));
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    lines = Drain();
    EXPECT_TRUE(Has(lines, "S|No auto renewal settings for this machine.|1|1"));
    EXPECT_EQ(card->sharedSecret.get(), "");

    PutSettings(weekly);
    // An upper-cased key still matches the stored one, so the key comparison ignores ASCII case.
    hardwareKey = UpperCaseAscii(kKey);
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    lines = Drain();
    // Going from Wednesday 10:00 to the Monday 08:00 entry in weekdayMinutes[1] gives 2026-03-23
    // 08:00.
    const std::string text = RenewalDateText(EncodeDateTime(2026, 3, 23, 8, 0));
    EXPECT_TRUE(Has(lines, "S|Found auto renewal settings for this machine.|1|1"));
    EXPECT_TRUE(Has(lines, "S|Scheduled to auto renew: " + text + "|1|1"));
    EXPECT_TRUE(Has(lines, "renew|" + text));
    EXPECT_TRUE(timer->enabled());
    EXPECT_EQ(card->sharedSecret.get(), kSecret);
    EXPECT_NEAR(card->nextRenewalDate.get(), EncodeDateTime(2026, 3, 23, 8, 0), 1e-9);

    PutSettings(weekly, Bytes(16, '\0'));
    EXPECT_FALSE(scheduler->scheduleAutoRenewal(*card));
    lines = Drain();
    EXPECT_TRUE(Has(lines, "E|Failed to schedule auto renewal. No shared key.|0|0|1|1"));
    EXPECT_TRUE(Has(lines, "renew|None"));
    EXPECT_FALSE(timer->enabled());
}

TEST_F(RenewalTest, ImmediateOncePerCardObject) {
    sim::EnrolmentSchedule now;  // renew immediately only
    PutSettings(now);
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    auto lines = Drain();
    EXPECT_TRUE(Has(lines, "S|Scheduled to auto renew: immediately|1|1"));
    EXPECT_TRUE(Has(lines, "renew|Now"));
    // Scheduling the same card object again offers nothing, so the immediate renewal is given only
    // once.
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    lines = Drain();
    EXPECT_TRUE(Has(lines, "S|No auto renewal scheduled.|1|1"));
    EXPECT_TRUE(Has(lines, "renew|None"));
}

TEST_F(RenewalTest, InvalidSessionIsReplacedReportingTheBoundPort) {
    // The session the card holds is invalidated on the simulator, so scheduling has to get a new
    // one.
    sim->State().InvalidateSession(sid);
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    auto lines = Drain();
    EXPECT_TRUE(Has(lines, "S|Checking card session...|1|1"));
    EXPECT_TRUE(Has(lines, "S|Getting new card session...|1|1"));
    auto session = App().insertedCard.get()->session();
    ASSERT_TRUE(session);
    EXPECT_NE(session->sessionID, sid);
    EXPECT_TRUE(Has(lines, "S|Got card session: " + session->sessionID + "|1|1"));
    auto record = sim->State().FindSession(session->sessionID);
    ASSERT_TRUE(record);
    // The new session's record carries the owner's localPort as its HTTP port.
    EXPECT_EQ(record->httpPort, std::to_string(kPort));
}

TEST_F(RenewalTest, EnrolThenRenewUnattendedRetryingAfterAnIncompleteReply) {
    auto web = App().webClient.get();
    const Bytes secret = MakeRandomKey();
    // Enrols through the web client; the settings reach the card only once the service's
    // transaction thread runs.
    ASSERT_TRUE(web->sendARKey(kKey, secret, sid));
    RunThread();  // the service's enrolment transaction writes the settings
    auto settings = card->getAutoRenewalSettings(sid);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->secretKey, secret);
    EXPECT_EQ(settings->hardwareKey, kKey);

    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    Drain();
    ASSERT_TRUE(timer->enabled());
    // An OK reply without the expected transaction ID makes the first tick fail.
    sim->State().ScriptReply("/sc/autorenew", "OK");
    clock.Advance(1000);
    auto lines = Drain();
    EXPECT_TRUE(
        Has(lines,
            "E|Server returned empty or invalid response for auto renew transaction ID.|0|0|1|1"));
    EXPECT_TRUE(Has(
        lines,
        "E|Failed to auto renew. Failed to get card transaction. Will try again later.|0|0|1|1"));
    EXPECT_TRUE(timer->enabled());
    // After that failure the timer is re-armed at 5000 ms, and no renewal has reached the server
    // yet.
    EXPECT_EQ(timer->interval(), 5000);
    EXPECT_TRUE(side().RenewalsServed().empty());

    clock.Advance(5000);
    ASSERT_EQ(side().RenewalsServed().size(), 1u);
    WaitForThread();
    EXPECT_EQ(card->lastCompletedTransactionID.get(), side().RenewalsServed()[0]);
    clock.Advance(AutoRenewalTimer::kWatchMs);  // the run is judged once its thread has ended
    lines = Drain();
    // The immediate renewal has run, so nothing more is scheduled and the extra minute below
    // serves no renewal.
    EXPECT_TRUE(Has(lines, "S|No auto renewal scheduled.|1|1")) << "immediate ran once";
    clock.Advance(60000);
    EXPECT_EQ(side().RenewalsServed().size(), 1u);
}

TEST_F(RenewalTest, TickDuringADialogIsDeferredUntilItCloses) {
    sim::EnrolmentSchedule now;
    PutSettings(now);
    side().Enrol(kSerial, {kKey, kSecret});
    side().Take(kSerial, "");  // the settings are on the card already
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    Drain();
    ASSERT_TRUE(timer->enabled());

    FakeUi ui;
    size_t requestsInDialog = 0;
    // Runs while the dialog is open. Advancing 20 s fires the renewal timer, and running the
    // pending GUI work at this point must not start any card or server work.
    ui.onDialog = [&](const FakeUi::Dialog&) {
        Mark();
        clock.Advance(20000);  // the renewal timer fires while the dialog is open
        dispatcher.RunPending();
        requestsInDialog = Requests().size() + Apdus().size();
        EXPECT_TRUE(renewal->Deferred());
    };
    // A question (modal): the GUI thread sits in its nested loop.
    ui.CustomMessageDlg("Busy?", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo},
                        TMsgDlgBtn::mbNo, "x");
    EXPECT_EQ(requestsInDialog, 0u) << "no card or server work inside the dialog";
    EXPECT_TRUE(side().RenewalsServed().empty());
    dispatcher.RunPending();  // back in the event loop: the deferred tick runs
    EXPECT_FALSE(renewal->Deferred());
    ASSERT_EQ(side().RenewalsServed().size(), 1u);
    WaitForThread();
    EXPECT_EQ(card->lastCompletedTransactionID.get(), side().RenewalsServed()[0]);
}

// An error box left on screen holds nothing up: it is modeless, so an unattended agent with one
// open still renews on time.
TEST_F(RenewalTest, AnInformationBoxOnScreenDoesNotHoldRenewalUp) {
    sim::EnrolmentSchedule now;
    PutSettings(now);
    side().Enrol(kSerial, {kKey, kSecret});
    side().Take(kSerial, "");
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    Drain();
    ASSERT_TRUE(timer->enabled());

    FakeUi ui;
    bool deferredWhileShown = true;
    size_t renewalsWhileShown = 0;
    // The tick runs while the error box is shown: it is not deferred, and one renewal is served
    // inside the callback.
    ui.onDialog = [&](const FakeUi::Dialog&) {
        clock.Advance(20000);  // the renewal timer fires while the box is on screen
        dispatcher.RunPending();
        deferredWhileShown = renewal->Deferred();
        renewalsWhileShown = side().RenewalsServed().size();
    };
    ui.CustomMessageDlg("Failed to set user zone.", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK},
                        TMsgDlgBtn::mbOK, "VarolanCard Utility Error");
    EXPECT_FALSE(deferredWhileShown);
    EXPECT_EQ(renewalsWhileShown, 1u);
    WaitForThread();
    EXPECT_EQ(card->lastCompletedTransactionID.get(), side().RenewalsServed()[0]);
}

namespace {

// A specific date of yesterday at 09:00, one day before the clock's start, so it has already
// passed when it is scheduled.
sim::EnrolmentSchedule PassedDate() {
    sim::EnrolmentSchedule s;
    s.renewImmediately = false;
    s.renewSchedule = true;
    s.year = 2026;
    s.month = 3;
    s.day = 17;  // yesterday
    s.minutes = 9 * 60;
    return s;
}

}  // namespace

TEST_F(RenewalTest, PassedSpecificDateRenewsOnceThenTheWeekdayTimesGoOn) {
    sim::EnrolmentSchedule schedule = PassedDate();
    schedule.renewDaily = true;
    schedule.weekdayMinutes[4] = 8 * 60;  // Thursday 08:00
    PutSettings(schedule);
    side().Enrol(kSerial, {kKey, kSecret});
    side().Take(kSerial, "");  // the settings are on the card already
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    auto lines = Drain();
    const TDateTime passed = EncodeDateTime(2026, 3, 17, 9, 0);
    // A passed date is scheduled as it stands instead of being skipped, so the first tick renews.
    EXPECT_TRUE(Has(lines, "S|Scheduled to auto renew: " + RenewalDateText(passed) + "|1|1"));

    clock.Advance(1000);  // due at once
    ASSERT_EQ(side().RenewalsServed().size(), 1u);
    WaitForThread();
    EXPECT_EQ(card->lastCompletedTransactionID.get(), side().RenewalsServed()[0]);
    clock.Advance(AutoRenewalTimer::kWatchMs);
    lines = Drain();
    const TDateTime thursday = EncodeDateTime(2026, 3, 19, 8, 0);
    EXPECT_TRUE(Has(lines, "S|Scheduled to auto renew: " + RenewalDateText(thursday) + "|1|1"))
        << ::testing::PrintToString(lines);
    EXPECT_NEAR(card->nextRenewalDate.get(), thursday, 1e-9);
    clock.Advance(60000);
    Drain();
    EXPECT_EQ(side().RenewalsServed().size(), 1u) << "the passed date is done";

    // Scheduling again (the page, a settings change) does not bring the done date back.
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    Drain();
    // The passed date is remembered as done, so Thursday stays next.
    EXPECT_NEAR(card->nextRenewalDate.get(), thursday, 1e-9);
}

TEST_F(RenewalTest, FailedRenewalIsTriedAgainAfterABackOffDoublingToAnHour) {
    PutSettings(PassedDate());
    side().Enrol(kSerial, {kKey, kSecret});
    side().Take(kSerial, "");
    // The renewal transaction deletes an entry the card does not have: it fails.
    side().SetRenewalRecords({{"DF", "", "Deleting...", "99"}});
    EXPECT_TRUE(scheduler->scheduleAutoRenewal(*card));
    Drain();
    auto served = [this] { return side().RenewalsServed().size(); };
    // Moves on in seconds until the next renewal is served (at most 20 s); judges it.
    auto runNext = [&] {
        const size_t before = served();
        // Steps in one-second ticks and stops as soon as a renewal is served, for at most 20 s.
        for (int i = 0; i < 20 && served() == before; ++i)
            clock.Advance(1000);
        ASSERT_EQ(served(), before + 1);
        WaitForThread();
        // Advancing kWatchMs after the thread ends lets the timer judge the finished run.
        clock.Advance(AutoRenewalTimer::kWatchMs);
    };
    auto tryAgain = [](int minutes) {
        return "E|Auto renewal did not complete. Will try again in " + std::to_string(minutes) +
               " minutes.|0|0|1|1";
    };
    runNext();
    auto lines = Drain();
    EXPECT_TRUE(Has(lines, tryAgain(5))) << ::testing::PrintToString(lines);

    // Each back-off doubles the previous one, capped at an hour: 5, 10, 20, 40, then 80 capped to
    // 60, and 60 from then on.
    const int waits[] = {5, 10, 20, 40, 60, 60};
    for (size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(waits[i]);
        const size_t before = served();
        // Stops 5 s short of the wait, where no run may be served yet; runNext then steps past it.
        clock.Advance(waits[i] * 60000LL - 5000);
        Drain();
        EXPECT_EQ(served(), before) << "not before the back-off has passed";
        runNext();
        lines = Drain();
        // The message after each failed run names the next wait; past the end of the table it
        // stays at 60.
        const int next = i + 1 < std::size(waits) ? waits[i + 1] : 60;
        EXPECT_TRUE(Has(lines, tryAgain(next))) << ::testing::PrintToString(lines);
    }

    // Once a run completes, the passed date is done and nothing more runs.
    side().SetRenewalRecords({});
    // With no renewal records the run completes, which marks the passed date done.
    clock.Advance(60 * 60000LL - 5000);
    runNext();
    lines = Drain();
    EXPECT_TRUE(Has(lines, "S|No auto renewal scheduled.|1|1")) << ::testing::PrintToString(lines);
    const size_t total = served();
    clock.Advance(2 * 60 * 60000LL);
    EXPECT_EQ(served(), total);
}

TEST_F(RenewalTest, SchedulingThatFailsOnTheWayIsTriedAgainAfterABackOff) {
    sim::EnrolmentSchedule weekly;
    weekly.renewImmediately = false;
    weekly.renewDaily = true;
    weekly.weekdayMinutes[1] = 480;  // Monday 08:00
    PutSettings(weekly);
    const TDateTime monday = EncodeDateTime(2026, 3, 23, 8, 0);
    const std::string scheduled = "S|Scheduled to auto renew: " + RenewalDateText(monday) + "|1|1";
    struct Case {
        const char* name;
        std::function<void()> fault;
        std::string line;
    } cases[] = {
        {"settings unreadable", [this] { sim->State().ScriptReply("/sc/decryptstring", "", 1); },
         "S|Didn't schedule auto renewal. Failed to read auto renewal settings. Will try again "
         "in 5 minutes.|1|1"},
        {"no card session",
         [this] {
             // Reads the card's current session ID when the case runs, instead of using sid.
             sim->State().InvalidateSession(App().insertedCard.get()->sessionID());
             sim->State().ScriptReply("/sc/startsession", "", 1);
         },
         "S|Didn't schedule auto renewal. No card session. Will try again in 5 minutes.|1|1"},
    };
    // Both cases run in order on one fixture, so the second case starts from the card the first
    // case's successful retry left scheduled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        // A failure on the way returns false, unlike a card with no settings, and still arms the
        // timer to try again in five minutes.
        EXPECT_FALSE(scheduler->scheduleAutoRenewal(*card));
        auto lines = Drain();
        EXPECT_TRUE(Has(lines, c.line)) << ::testing::PrintToString(lines);
        EXPECT_FALSE(Has(lines,
                         "S|Didn't schedule auto renewal. No auto renewal settings to "
                         "schedule.|1|1"))
            << "a failure is not \"no settings\"";
        EXPECT_TRUE(Has(lines, "renew|None"));
        EXPECT_TRUE(timer->enabled()) << "armed for the next try";
        // 295 s is short of the 300 s back-off. The next 10 s bring the clock to 305 s, past it,
        // and scheduling then finds Monday 08:00.
        clock.Advance(5 * 60000 - 5000);
        lines = Drain();
        EXPECT_FALSE(Has(lines, scheduled)) << "not before the back-off has passed";
        clock.Advance(10000);
        lines = Drain();
        EXPECT_TRUE(Has(lines, scheduled)) << ::testing::PrintToString(lines);
        EXPECT_NEAR(card->nextRenewalDate.get(), monday, 1e-9);
    }
}
