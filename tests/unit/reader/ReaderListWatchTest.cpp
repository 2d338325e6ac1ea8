// The plug-and-play watch of the reader list, against the fake service with pcsc-lite 1.9.9's
// rule (a wait wakes only when the number of readers differs from the number at its start).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "reader/ReaderListWatch.h"
#include "support/FakePcscApi.h"
#include "support/Polling.h"

using namespace varolan;
using namespace varolan::test;

namespace {

class ReaderListWatchTest : public ::testing::Test {
  protected:
    // Counts the watch's notices (they come on its thread).
    ReaderListWatch::Notify Counter() {
        return [this] { notices.fetch_add(1); };
    }
    bool WaitForNotices(int n) {
        return WaitFor([&] { return notices.load() >= n; }, std::chrono::seconds(5),
                       std::chrono::milliseconds(1));
    }

    FakePcscApi api;
    std::atomic<int> notices{0};
};

TEST_F(ReaderListWatchTest, TheFakeServiceMissesAReaderPluggedBetweenTwoWaits) {
    // What the watch must make up for: the service itself does not report it.
    SCARDCONTEXT context = 0;
    ASSERT_EQ(api.EstablishContext(SCARD_SCOPE_SYSTEM, context), SCARD_S_SUCCESS);
    SCARD_READERSTATE state{};
    state.szReader = kPnpNotificationReader;
    api.AddReader("Reader A");  // between two waits
    EXPECT_EQ(api.GetStatusChange(context, 50, &state, 1), SCARD_E_TIMEOUT);
    std::thread plug([&] {
        ASSERT_TRUE(api.WaitForActiveWaits(1));
        api.AddReader("Reader B");  // during a wait
    });
    EXPECT_EQ(api.GetStatusChange(context, 5000, &state, 1), SCARD_S_SUCCESS);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_CHANGED);
    plug.join();
    api.ReleaseContext(context);
}

TEST_F(ReaderListWatchTest, ReadersPluggedBeforeOrDuringAWaitAreEachToldOf) {
    ReaderListWatch watch(api);
    // The search saw no reader; one came before the watch began its first wait.
    api.AddReader("Reader A");
    ASSERT_TRUE(watch.Start({}, Counter()));
    ASSERT_TRUE(WaitForNotices(1));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    EXPECT_EQ(notices.load(), 1);
    // Plugged during the wait, and unplugged again.
    api.AddReader("Reader B");
    ASSERT_TRUE(WaitForNotices(2));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    api.Unplug("Reader A");
    ASSERT_TRUE(WaitForNotices(3));
    EXPECT_TRUE(watch.Running());
    watch.Stop();
    EXPECT_FALSE(watch.Running());
    EXPECT_EQ(api.ActiveWaits(), 0);
    EXPECT_EQ(api.OpenContexts(), 0);
    EXPECT_EQ(notices.load(), 3);
}

TEST_F(ReaderListWatchTest, AStartWhileRunningKeepsTheOneWatch) {
    ReaderListWatch watch(api);
    ASSERT_TRUE(watch.Start({}, Counter()));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    ASSERT_TRUE(watch.Start({"Reader X"}, Counter()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(api.MaxConcurrentWaits(), 1);
    EXPECT_EQ(notices.load(), 0);  // the running watch still compares with its own list
}

TEST_F(ReaderListWatchTest, AServiceThatGoesAwayIsToldOfAndEndsTheWatch) {
    ReaderListWatch watch(api);
    ASSERT_TRUE(watch.Start({}, Counter()));
    ASSERT_TRUE(api.WaitForActiveWaits(1));
    api.StopService();
    ASSERT_TRUE(WaitForNotices(1));
    ASSERT_TRUE(WaitFor([&] { return !watch.Running(); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(1)));
    EXPECT_FALSE(watch.Unsupported());
    // Once the service is back, a new watch can start.
    api.StartService();
    EXPECT_TRUE(watch.Start({}, Counter()));
    EXPECT_TRUE(api.WaitForActiveWaits(1));
}

TEST_F(ReaderListWatchTest, AServiceOutOfReachAtTheStartIsLeftToTheSearch) {
    // Told of, the search would run at once, fail, and start the watch again: a busy loop.
    api.StopService();
    ReaderListWatch watch(api);
    ASSERT_TRUE(watch.Start({}, Counter()));
    ASSERT_TRUE(WaitFor([&] { return !watch.Running(); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(1)));
    EXPECT_EQ(notices.load(), 0);
    EXPECT_FALSE(watch.Unsupported());
}

TEST_F(ReaderListWatchTest, AServiceWithoutThePlugAndPlayReaderLeavesItToTheTimer) {
    api.SetPnpNotificationSupported(false);
    ReaderListWatch watch(api);
    ASSERT_TRUE(watch.Start({}, Counter()));
    ASSERT_TRUE(WaitFor([&] { return !watch.Running(); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(1)));
    EXPECT_TRUE(watch.Unsupported());
    EXPECT_FALSE(watch.Start({}, Counter()));
    EXPECT_EQ(notices.load(), 0);
}

TEST_F(ReaderListWatchTest, DestructionEndsAWaitInProgress) {
    const auto start = std::chrono::steady_clock::now();
    {
        ReaderListWatch watch(api);
        ASSERT_TRUE(watch.Start({}, Counter()));
        ASSERT_TRUE(api.WaitForActiveWaits(1));
    }
    EXPECT_EQ(api.ActiveWaits(), 0);
    EXPECT_EQ(api.OpenContexts(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
