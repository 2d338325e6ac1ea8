// Sequences of pulls and pushes, from the reader's watcher thread through the reader search's
// card-events tick to the insertion flow and the service simulator. Whatever the sequence, once
// the card stays in (or out) and the agent has settled: a card session is open if and only if a
// card is in, it is the session of that card, and no error box was shown.
#include <gtest/gtest.h>

#include <PCSC/winscard.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "FlowFixture.h"
#include "app/ReaderSelection.h"
#include "server/TCardSession.h"
#include "support/FakeReaderPicker.h"

namespace varolan::test {
namespace {

class CardEventSequences;

struct Sequence {
    const char* name;
    std::function<void(CardEventSequences& s)> run;
};

void PrintTo(const Sequence& sequence, std::ostream* os) {
    *os << sequence.name;
}

class CardEventSequences : public FlowTest {
  public:
    // The sequences of the table (each begins with the reader not yet watched).
    static void InsertFirst(CardEventSequences& s) {
        s.Watch();
        s.Put(s.cardA);
        s.Settle();
        s.ExpectSessionIfAndOnlyIfACardIsIn();
    }

    static void PullAndPushWithinOneTick(CardEventSequences& s) {
        InsertFirst(s);
        s.Take();
        s.Put(s.cardA);
    }

    // The flow waits in the Failed Connection dialog of its server connection; meanwhile the
    // card goes out and in twice, each time seen and handled inside the dialog.
    static void TwiceOutAndInDuringAFlowsServerWait(CardEventSequences& s) {
        s.Watch();
        sim::Fault fault;
        fault.kind = sim::FaultKind::HttpError;
        fault.remaining = 1;
        s.sim->State().SetFault(fault);
        // The dialog opens after this function has returned (while the test settles).
        auto once = std::make_shared<bool>(false);
        s.prompt.WhileOpen([&s, once] {
            if (*once)
                return;
            *once = true;
            for (int i = 0; i < 2; ++i) {
                s.Take();
                s.api.WaitForActiveWaits(1, 1000);
                s.Run(200);
                s.Put(s.cardA);
                s.api.WaitForActiveWaits(1, 1000);
                s.Run(200);
            }
        });
        s.prompt.Script({TryAgainAnswer::TryAgain});
        s.Put(s.cardA);
    }

    // The first connection attempts fail (another program holds the card); the card goes out
    // and in while the watcher retries.
    static void OutAndInDuringTheConnectionRetries(CardEventSequences& s) {
        s.Watch();
        s.selection->SetConnectRetryPause(60);
        s.api.FailConnect(SCARD_E_SHARING_VIOLATION, 3);
        s.Put(s.cardA);
        std::this_thread::sleep_for(std::chrono::milliseconds(90));
        s.Take();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.Put(s.cardA);
    }

    // A card in since the service started (its count of card events is 0), pulled and pushed
    // between its connection and the watcher's next wait: no wait reports it.
    static void OutAndInUnreportedWithTheEventCountAtZero(CardEventSequences& s) {
        s.Put(s.cardA);
        s.api.ResetEventCounter(kReader);
        s.api.AfterConnect([&s] {
            s.api.Pull(kReader);
            s.api.Insert(kReader, s.cardA);
            s.api.ResetEventCounter(kReader);
        });
        s.Watch();
    }

    // Pulled, then put back as a card that does not answer at first, then answering.
    static void MuteReportAfterARemoval(CardEventSequences& s) {
        InsertFirst(s);
        s.Take();
        s.api.WaitForActiveWaits(1, 1000);
        s.Put(s.cardA, /*mute=*/true);
        s.Settle();
        s.ExpectSessionIfAndOnlyIfACardIsIn();
        s.Unmute(s.cardA);
    }

    // The first connection attempt is answered "card removed" although the card is in.
    static void RemovedCardAnswerOnConnect(CardEventSequences& s) {
        s.Watch();
        s.api.FailConnect(SCARD_W_REMOVED_CARD);
        s.Put(s.cardA);
    }

    static void SwapWithinOneTick(CardEventSequences& s) {
        InsertFirst(s);
        s.Take();
        s.Put(s.cardB);
    }

    static void PulledForGood(CardEventSequences& s) {
        InsertFirst(s);
        s.Take();
    }

    // After one real removal, quick pulls and pushes at random moments of the flow.
    static void Burst(CardEventSequences& s) {
        InsertFirst(s);
        s.Take();
        s.Settle();
        s.Put(s.cardA);
        s.Settle();
        std::mt19937 random(1234);
        for (int i = 0; i < 10; ++i) {
            s.Take();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
            s.Run(static_cast<int>(random() % 300));
            s.Put(s.cardA);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
            s.Run(static_cast<int>(random() % 300));
        }
    }

  protected:
    void SetUp() override {
        FlowTest::SetUp();
        if (HasFatalFailure())
            return;
        selection = std::make_unique<ReaderSelection>(
            App(), ui, picker, clock, controller->tmrPCSCDelay(), *flow, [] {},
            [this] { return connector; });
        selection->SetConnectRetryPause(20);
        selection->CreateConnector();
        cardA = MakeCard(kSerial);
        cardB = MakeCard(kSecondSerial);
    }
    void TearDown() override {
        selection.reset();  // the watcher stops before the flow and the connector go
        FlowTest::TearDown();
    }

    // The reader is watched from now on (the watcher's first look sees what is in).
    void Watch() { ASSERT_TRUE(connector->Open()); }

    // What the reader holds, as the agent should see it: a responsive card's serial, or "".
    std::string CardIn() const { return FCardIn; }
    void Put(const std::shared_ptr<FlowCard>& card, bool mute = false) {
        api.Insert(kReader, card, mute);
        FCardIn = mute ? "" : (card == cardA ? kSerial : kSecondSerial);
    }
    void Take() {
        api.Pull(kReader);
        FCardIn.clear();
    }
    void Unmute(const std::shared_ptr<FlowCard>& card) {
        api.SetMute(kReader, false);
        FCardIn = card == cardA ? kSerial : kSecondSerial;
    }

    // Lets the watcher and the GUI thread's timers run until nothing moves any more: the
    // watcher waits, no card event or insertion is pending, the flow is idle, and the handle
    // the connector holds agrees with the reader (at most 15 s: a card that could not be
    // connected is looked at again after 3 s).
    void Settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int quiet = 0;
        // Quiet for a while in real time too: the watcher thread must have had its turn.
        while (quiet < 5 && std::chrono::steady_clock::now() < end) {
            api.WaitForActiveWaits(1, 1000);
            clock.Advance(200);
            const bool agrees = connector->HeldCard().handleHeld == !CardIn().empty();
            const bool idle = api.ActiveWaits() == 1 && !selection->tmrCardEvents().enabled() &&
                              !flow->InsertionPending() && !flow->Busy();
            quiet = agrees && idle ? quiet + 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        clock.Advance(200);  // the queue drain shows what the last steps posted
    }

    // The invariant after a sequence.
    void ExpectSessionIfAndOnlyIfACardIsIn() {
        const std::string in = CardIn();
        if (in.empty()) {
            EXPECT_EQ(Inserted(), nullptr) << "a card object for a card that is not in";
        } else {
            ASSERT_NE(Inserted(), nullptr) << "the card " << in << " is in without a card object";
            std::shared_ptr<TCardSession> session = Session();
            ASSERT_NE(session, nullptr) << "the card " << in << " is in without a card session";
            EXPECT_EQ(CardSN(), in);
            auto record = sim->State().FindSession(session->sessionID);
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->cardSN, in) << "the session is another card's";
            ASSERT_FALSE(Launched().empty());
            EXPECT_EQ(Launched().back(), LaunchURL(session->sessionID));
        }
        for (const auto& dialog : ui.dialogs)
            EXPECT_NE(dialog.type, TMsgDlgType::mtError) << "error box: " << dialog.msg;
    }

    static constexpr const char* kSecondSerial = "B987654321";
    FakeReaderPicker picker;
    std::unique_ptr<ReaderSelection> selection;
    std::shared_ptr<FlowCard> cardA, cardB;

  private:
    std::string FCardIn;
};

class CardEventSequence : public CardEventSequences,
                          public ::testing::WithParamInterface<Sequence> {};

TEST_P(CardEventSequence, EndsWithASessionIfAndOnlyIfACardIsInAndNoErrorBox) {
    GetParam().run(*this);
    Settle();
    ExpectSessionIfAndOnlyIfACardIsIn();
    if (HasFailure()) {
        for (const auto& line : App().statusLog.Lines())
            std::cerr << line << "\n";
    }
}

const Sequence kSequences[] = {
    {"PullAndPushWithinOneTick", CardEventSequences::PullAndPushWithinOneTick},
    {"TwiceOutAndInDuringAFlowsServerWait",
     CardEventSequences::TwiceOutAndInDuringAFlowsServerWait},
    {"OutAndInDuringTheConnectionRetries", CardEventSequences::OutAndInDuringTheConnectionRetries},
    {"OutAndInUnreportedWithTheEventCountAtZero",
     CardEventSequences::OutAndInUnreportedWithTheEventCountAtZero},
    {"MuteReportAfterARemoval", CardEventSequences::MuteReportAfterARemoval},
    {"RemovedCardAnswerOnConnect", CardEventSequences::RemovedCardAnswerOnConnect},
    {"SwapWithinOneTick", CardEventSequences::SwapWithinOneTick},
    {"PulledForGood", CardEventSequences::PulledForGood},
    {"Burst", CardEventSequences::Burst},
};

INSTANTIATE_TEST_SUITE_P(Table, CardEventSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace varolan::test
