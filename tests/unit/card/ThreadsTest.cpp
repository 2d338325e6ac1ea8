// Zone sequences from several threads: zoneLock keeps each sequence of authentication,
// selection, card commands and cipher requests whole.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <random>
#include <thread>

#include "common/ByteConv.h"
#include "runtime/GuiDispatcher.h"
#include "support/FakeGuiDispatcher.h"
#include "support/ScriptedFailedConnectionPrompt.h"
#include "support/TestInsertedCard.h"
#include "support/card/CardFixture.h"

using namespace varolan;
using namespace varolan::test;

namespace {

Bytes Pattern(int zone, int round, size_t n) {
    std::mt19937 gen(static_cast<unsigned>(zone * 1000 + round));
    Bytes out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// A one-shot signal between two threads.
class Signal {
  public:
    void Set() {
        std::lock_guard lock(FLock);
        FSet = true;
        FCv.notify_all();
    }
    // False when it was not set within ms.
    bool Wait(int ms) {
        std::unique_lock lock(FLock);
        return FCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FSet; });
    }

  private:
    std::mutex FLock;
    std::condition_variable FCv;
    bool FSet = false;
};

// The read sequence of readUserZone, written out so that a test can run it with or without
// zoneLock and pause it between selection and reading.
Bytes ReadSequence(TVarolanCard& card, int zone, int bytes, const std::string& sid, bool locked,
                   const std::function<void()>& pause) {
    std::unique_lock<ProcessLock> lock(App().zoneLock, std::defer_lock);
    if (locked)
        lock.lock();
    card.getCardPageSize();
    if (!card.fullAuth(zone, TAccessMode::amRead, "", sid, false) || !card.setUserZone(zone, sid)) {
        return {};
    }
    pause();
    Bytes out;
    if (card.readZoneLoop(0, bytes, true, sid, out) != ZoneReadResult::zrOk)
        return {};
    return out;
}

}  // namespace

TEST_F(CardTest, TwoThreadsOnDifferentZonesGetTheirOwnData) {
    InsertCard();
    ASSERT_TRUE(card->readFAT(false, sid));
    constexpr int kRounds = 8;
    auto worker = [&](int zone, std::vector<std::string>& failures) {
        for (int round = 0; round < kRounds; ++round) {
            const Bytes data = Pattern(zone, round, 200);
            if (!card->writeUserZoneBytes(zone, 16 * round, data, sid, false)) {
                failures.push_back("write " + std::to_string(round));
                continue;
            }
            if (card->readUserZone(zone, 16 * round + 200, sid).substr(16 * round) != data)
                failures.push_back("read " + std::to_string(round));
        }
    };
    std::vector<std::string> failuresA, failuresB;
    std::thread a(worker, 1, std::ref(failuresA));
    std::thread b(worker, 2, std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_TRUE(failuresA.empty()) << failuresA.front();
    EXPECT_TRUE(failuresB.empty()) << failuresB.front();
    EXPECT_EQ(model().readZone(1, 16 * (kRounds - 1), 200), Pattern(1, kRounds - 1, 200));
    EXPECT_EQ(model().readZone(2, 16 * (kRounds - 1), 200), Pattern(2, kRounds - 1, 200));
}

TEST_F(CardTest, WithoutZoneLockAnInterleavedSequenceReadsTheWrongData) {
    InsertCard();
    model().writeZone(1, 0, Pattern(1, 0, 64));
    model().writeZone(2, 0, Pattern(2, 0, 64));
    for (bool locked : {false, true}) {
        card->authenticatedZone.store(-1);
        card->selectedUserZone.store(-1);
        Signal aSelected, bDone;
        Bytes readA, readB;
        // A pauses after selecting zone 1 until B has run its whole sequence on zone 2 (or,
        // when B cannot get in, for a moment).
        std::thread a([&] {
            readA = ReadSequence(*card, 1, 64, sid, locked, [&] {
                aSelected.Set();
                bDone.Wait(locked ? 300 : 10000);
            });
        });
        std::thread b([&] {
            aSelected.Wait(10000);
            readB = ReadSequence(*card, 2, 64, sid, locked, [] {});
            bDone.Set();
        });
        a.join();
        b.join();
        EXPECT_EQ(readB, Pattern(2, 0, 64)) << "locked " << locked;
        if (locked) {
            EXPECT_EQ(readA, Pattern(1, 0, 64));
        } else {
            // B re-authenticated and selected zone 2 under A: A reads garbage or nothing.
            EXPECT_NE(readA, Pattern(1, 0, 64));
        }
    }
}

TEST_F(CardTest, GuiThreadWaitsForZoneLockWhileAWorkerRequestIsInTheRetryDialog) {
    FakeGuiDispatcher gui;  // this thread is the GUI thread
    ScriptedFailedConnectionPrompt prompt(&gui);
    prompt.Script({TryAgainAnswer::TryAgain});
    auto dialogClient = std::make_shared<TWebClient>(App(), &gui, &prompt);
    dialogClient->connected.store(true);
    App().webClient.set(dialogClient);
    SetGuiDispatcher(&gui);
    InsertCard();
    model().writeZone(1, 0, Pattern(1, 0, 128));
    model().writeZone(2, 0, Pattern(2, 0, 128));

    sim::Fault fault;
    fault.kind = sim::FaultKind::HttpError;
    fault.remaining = 1;
    sim->State().SetFault(fault);
    Bytes workerRead;
    std::thread worker([&] { workerRead = card->readUserZone(1, 128, sid); });
    // The worker holds zoneLock and waits for the GUI thread to show its dialog.
    ASSERT_TRUE(gui.WaitForPending(10000));
    const Bytes guiRead = card->readUserZone(2, 128, sid);
    worker.join();
    SetGuiDispatcher(nullptr);

    EXPECT_EQ(workerRead, Pattern(1, 0, 128));
    EXPECT_EQ(guiRead, Pattern(2, 0, 128));
    ASSERT_EQ(prompt.Showings().size(), 1u);
    EXPECT_TRUE(prompt.Showings()[0].onGuiThread);
    App().webClient.set(client);
}

namespace {
// A card that stops answering after a number of commands, as a card pulled from the reader.
class CutCard : public ModelCard {
  public:
    using ModelCard::ModelCard;
    void CutAfter(int commands) { FLeft = commands; }
    Bytes transmit(const Bytes& apdu) override {
        if (FLeft == 0)
            return {};
        if (FLeft > 0)
            --FLeft;
        return ModelCard::transmit(apdu);
    }

  private:
    int FLeft = -1;
};
}  // namespace

TEST_F(CardTest, CardGoneInTheMiddleOfAWriteFailsThatWriteOnly) {
    sim::CardConfig config;
    config.serial = kSerial;
    auto cut = std::make_shared<CutCard>(sim::CardModel::create(config));
    api.Insert(kReader, cut);
    ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    card = InsertTestCard(connector, {.cardSN = kSerial});
    ASSERT_TRUE(card->readFAT(false, sid));
    const Bytes before = cut->model().readZone(1, 0, 64);
    DrainMessages();

    // Authentication, selection and one and a half records, then nothing.
    cut->CutAfter(4 + 1 + 3);
    EXPECT_FALSE(card->writeUserZone(1, 0, Bytes(63, 'w'), sid, false));
    const auto errors = Errors(DrainMessages());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to write user zone: 1:0. Failed checksum.");
    EXPECT_EQ(cut->model().readZone(1, 16, 48), before.substr(16, 48)) << "later records unsent";
    std::thread([] {
        ASSERT_TRUE(App().zoneLock.try_lock());
        App().zoneLock.unlock();
    }).join();

    // The card comes back (a new insertion): the agent works on.
    api.Pull(kReader);
    cut->CutAfter(-1);
    api.Insert(kReader, cut);
    ASSERT_TRUE(connector->Connect(SCARD_SHARE_SHARED));
    // The old card object belongs to the old connection: it is refused from now on.
    EXPECT_TRUE(card->CardGone());
    EXPECT_EQ(card->getCardSN(), "");
    card = InsertTestCard(connector, {.cardSN = kSerial});
    DrainMessages();
    EXPECT_TRUE(card->writeUserZone(1, 0, Bytes(63, 'w'), sid, false));
    EXPECT_EQ(card->readUserZone(1, 0, sid, false), Bytes(63, 'w') + before.substr(63, 1));
}

// A raw command leaves the card as the service drove it, for the thread that sent it (the
// transaction); any other thread's zone access first ends that state with one Reset Crypto, so
// it reads in clear and true bytes.
TEST_F(CardTest, ARawCommandsStateEndsBeforeAnotherThreadsZoneAccess) {
    InsertCard();
    const Bytes command = Hex("00 B6 00 19 07");
    EXPECT_EQ(card->sendRawCommand(command).size(), 9u);
    EXPECT_EQ(Apdus(), std::vector<Bytes>{command}) << "nothing of the agent's own";
    EXPECT_EQ(card->selectedUserZone.load(), -1);
    EXPECT_EQ(card->authenticatedZone.load(), -1);
    EXPECT_EQ(card->authenticatedMode.load(), TAccessMode::amWrite);

    Mark();
    Bytes read;
    std::thread([&] { read = card->readUserZone(0, 64, sid); }).join();
    EXPECT_EQ(read, model().readZone(0, 0, 64));
    // Configuration reads are never encrypted: the reset comes before the first zone command.
    std::vector<Bytes> apdus;
    for (const Bytes& apdu : Apdus()) {
        if (apdu[1] != '\xB6')
            apdus.push_back(apdu);
    }
    ASSERT_FALSE(apdus.empty());
    EXPECT_EQ(apdus.front(), Hex("00 B8 00 00"));
    EXPECT_EQ(std::count(apdus.begin(), apdus.end(), Hex("00 B8 00 00")), 1);
    EXPECT_TRUE(sim->State().RequestsTo("/sc/decryptstring").empty());
    EXPECT_EQ(card->authenticatedMode.load(), TAccessMode::amNull);

    // Ended once: the transaction's own end sends nothing more.
    Mark();
    card->endRawCommandState();
    EXPECT_TRUE(Apdus().empty());
}
