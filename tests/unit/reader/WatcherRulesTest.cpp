// The watcher's rules under load: one watcher per connector, Open after Close never runs two,
// no event after Close has returned, destruction joins the watcher before its context goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "reader/TPCSCConnector.h"
#include "support/FakePcscApi.h"

using namespace varolan;
using namespace varolan::test;

namespace {

// Inserts and pulls cards (and now and then unplugs the reader) until stopped.
class CardShaker {
  public:
    // The loop runs on its own thread from construction until destruction. FStop is read each
    // round so the destructor can end the loop and then join.
    CardShaker(FakePcscApi& api, bool unplug) : FApi(api) {
        FThread = std::thread([this, unplug] {
            int i = 0;
            while (!FStop.load()) {
                // Every seventh round (i % 7 == 3) passes true as Insert's third argument. What
                // that flag does is up to FakePcscApi.
                FApi.Insert("Reader A", std::make_shared<ScriptedCard>(kCardAtr), i % 7 == 3);
                std::this_thread::yield();
                FApi.Pull("Reader A");
                // With unplugging on, rounds where i % 11 == 5 also take the reader out and put it
                // back, so the connector sees reader-removed events too.
                if (unplug && i % 11 == 5) {
                    FApi.Unplug("Reader A");
                    std::this_thread::yield();
                    FApi.Plug("Reader A");
                }
                ++i;
            }
        });
    }
    // Stops and joins the thread before FApi can go. In each test the shaker is declared after the
    // api, so it is destroyed first.
    ~CardShaker() {
        FStop.store(true);
        FThread.join();
    }

  private:
    FakePcscApi& FApi;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Counts every connector event. Those that arrive while closed is set count as lateEvents, which
// in the loops below means after Close has returned.
struct Guard {
    std::atomic<bool> closed{false};
    std::atomic<int> lateEvents{0};
    std::atomic<int> events{0};
    void Attach(TPCSCConnector& c) {
        auto note = [this](TPCSCConnector&) {
            events++;
            if (closed.load())
                lateEvents++;
        };
        // The insertion handler also connects, so each insertion opens a card handle, and the
        // final OpenHandles check expects all of them closed again.
        c.OnCardInserted = [this, note](TPCSCConnector& s) {
            note(s);
            s.Connect(SCARD_SHARE_SHARED);
        };
        c.OnCardRemoved = note;
        c.OnCardInvalid = note;
        c.OnReaderRemoved = note;
        // OnError has another signature, so it repeats note's counting instead of reusing it.
        c.OnError = [this](TPCSCConnector&, TErrSource, LONG) {
            events++;
            if (closed.load())
                lateEvents++;
        };
    }
};

TEST(WatcherRules, OpenCloseLoopWhileCardsComeAndGo) {
    FakePcscApi api;
    api.AddReader("Reader A");
    TPCSCConnector connector(api);
    Guard guard;
    guard.Attach(connector);
    ASSERT_TRUE(connector.Init());
    connector.SetUseReaderNum(0);
    {
        CardShaker shaker(api, /*unplug=*/false);
        // At least 300 rounds, and on until the shaker's cards have been seen at least once (a
        // loaded machine may run many rounds before the first event).
        const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Runs 300 rounds. After that it goes on only while no event has been seen and the
        // 10-second deadline has not passed.
        for (int i = 0;
             i < 300 || (guard.events.load() == 0 && std::chrono::steady_clock::now() < enough);
             ++i) {
            // closed is cleared before Open and set after Close, so any event counted while it is
            // true came after Close returned.
            guard.closed.store(false);
            ASSERT_TRUE(connector.Open());
            if (i % 3 == 0)
                std::this_thread::yield();
            connector.Close();
            guard.closed.store(true);
            // Checked every round, so a watcher that outlives Close is caught in the round where
            // it happens.
            ASSERT_EQ(api.ActiveWaits(), 0) << "a watcher survived Close, round " << i;
        }
    }
    EXPECT_EQ(guard.lateEvents.load(), 0);
    // MaxConcurrentWaits covers the whole run, so two watchers overlapping at any moment would
    // push it to 2.
    EXPECT_LE(api.MaxConcurrentWaits(), 1);
    EXPECT_GT(guard.events.load(), 0);
    EXPECT_EQ(api.OpenHandles(), 0);
}

TEST(WatcherRules, OpenTwiceInARowNeverRunsTwoWatchers) {
    FakePcscApi api;
    api.AddReader("Reader A");
    TPCSCConnector connector(api);
    Guard guard;
    guard.Attach(connector);
    ASSERT_TRUE(connector.Init());
    connector.SetUseReaderNum(0);
    CardShaker shaker(api, /*unplug=*/true);
    // Open is called 200 times with no Close between calls, while the reader comes and goes. Each
    // call must still succeed.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(connector.Open());
    connector.Close();
    EXPECT_LE(api.MaxConcurrentWaits(), 1);
}

TEST(WatcherRules, DestructionWhileEventsFireJoinsTheWatcherFirst) {
    FakePcscApi api;
    api.AddReader("Reader A");
    CardShaker shaker(api, /*unplug=*/true);
    for (int i = 0; i < 150; ++i) {
        // Each round builds a fresh connector and destroys it with reset() while events keep
        // firing. The checks after reset show the watcher has ended and its context is released.
        auto connector = std::make_unique<TPCSCConnector>(api);
        Guard guard;
        guard.Attach(*connector);
        connector->Init();
        connector->SetUseReaderNum(0);
        connector->Open();
        if (i % 2)
            std::this_thread::yield();
        connector.reset();
        ASSERT_EQ(api.ActiveWaits(), 0);
        ASSERT_EQ(api.OpenContexts(), 0) << "round " << i;
    }
    EXPECT_LE(api.MaxConcurrentWaits(), 1);
}

TEST(WatcherRules, CloseEndsTheConnectAttemptsOfAnInsertionHandlerAtOnce) {
    FakePcscApi api;
    api.AddReader("Reader A");
    TPCSCConnector connector(api);
    std::atomic<int> attempts{0};
    std::atomic<bool> inHandler{false};
    // The handler tries Connect up to eight times, waiting up to 60 s between tries. A false
    // return from WaitWhileOpened is the only early way out besides a successful connect.
    connector.OnCardInserted = [&](TPCSCConnector& s) {
        inHandler.store(true);
        for (int i = 0; i < 8; ++i) {
            attempts++;
            if (s.Connect(SCARD_SHARE_SHARED))
                break;
            if (!s.WaitWhileOpened(60000))
                break;
        }
    };
    // All eight attempts would fail with a sharing violation, so nothing but Close can end the
    // handler before it runs out of retries.
    api.FailConnect(SCARD_E_SHARING_VIOLATION, 8);
    api.Insert("Reader A", std::make_shared<ScriptedCard>(kCardAtr));
    ASSERT_TRUE(connector.Init());
    connector.SetUseReaderNum(0);
    ASSERT_TRUE(connector.Open());
    while (!inHandler.load())
        std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    connector.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // One attempt means Close cut the first 60 s wait short, before any retry could run.
    EXPECT_EQ(attempts.load(), 1);
}

}  // namespace
