/*
 * Tests the message queue and the formatting of log lines. The Post functions append typed records
 * (status, error, short status, auto-renew), each stamped with the scope's clock.
 * TakeQueuedRecords then returns them in posting order and leaves the queue empty. ReplaceCrLf,
 * FormatStatusLine and FormatErrorLine build the text of a line, with the date in month/day/year
 * order.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <thread>

#include "app/AppState.h"
#include "runtime/MessageQueue.h"
#include "support/AppStateScope.h"
#include "support/ManualClock.h"
#include "support/QueuedRecords.h"

using namespace varolan;
using namespace varolan::test;

// Two threads posting at once: every record arrives exactly once and each thread's records stay
// in its own posting order.
TEST(MessageQueue, PostingFromTwoThreadsKeepsEachRecordOnceInOrder) {
    AppStateScope scope;
    const int perThread = 2000;
    auto poster = [&](const std::string& tag) {
        for (int i = 0; i < perThread; ++i)
            PostStatusLog(tag + std::to_string(i), true, true);
    };
    std::thread a(poster, "a");
    std::thread b(poster, "b");
    a.join();
    b.join();

    int nextA = 0, nextB = 0;
    for (const QueueRecord& record : TakeQueuedRecords()) {
        auto* status = std::get_if<TStatusInfo>(&record);
        ASSERT_NE(status, nullptr);
        // Records are told apart by the tag's first letter. Each thread's counter must equal the
        // numeric suffix, so a lost, doubled or reordered record fails here.
        int& next = status->status[0] == 'a' ? nextA : nextB;
        EXPECT_EQ(status->status.substr(1), std::to_string(next));
        ++next;
    }
    // Both counters ending at 2000 show that no record was lost at the end either.
    EXPECT_EQ(nextA, perThread);
    EXPECT_EQ(nextB, perThread);
}

TEST(MessageQueue, PostedRecordsCarryTheirFlagsAndPostingTime) {
    // The manual clock fixes the posting time. Advance(1000) moves it by one second, as the short
    // status's :06 stamp shows.
    ManualClock clock(EncodeDateTime(2026, 1, 2, 3, 4, 5));
    AppStateScope scope(&clock);
    // Only popup and log are given. The record still carries display true and raiseServerError
    // false.
    PostErrorLog("boom", {.popup = true, .log = false});
    clock.Advance(1000);
    PostShortStatusText("Error");
    PostAutoRenewText("...");

    std::vector<QueueRecord> records = TakeQueuedRecords();
    ASSERT_EQ(records.size(), 3u);
    auto* error = std::get_if<TErrorInfo>(&records[0]);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error, "boom");
    EXPECT_TRUE(error->popupError);
    EXPECT_FALSE(error->raiseServerError);
    EXPECT_TRUE(error->display);
    EXPECT_FALSE(error->log);
    EXPECT_DOUBLE_EQ(error->date, EncodeDateTime(2026, 1, 2, 3, 4, 5));

    auto* shortStatus = std::get_if<TShortStatusInfo>(&records[1]);
    ASSERT_NE(shortStatus, nullptr);
    EXPECT_EQ(shortStatus->shortStatus, "Error");
    EXPECT_DOUBLE_EQ(shortStatus->date, EncodeDateTime(2026, 1, 2, 3, 4, 6));
    EXPECT_NE(std::get_if<TAutoRenewInfo>(&records[2]), nullptr);
    // TakeQueuedRecords has emptied the queue, so TakeFirst finds nothing.
    EXPECT_EQ(App().messageQueue.TakeFirst(), std::nullopt);
}

TEST(StatusLogLines, StatusAndErrorFormats) {
    // The C locale for LC_TIME pins the date format that the expected strings use.
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    TDateTime at = EncodeDateTime(2026, 12, 13, 9, 5, 7);
    EXPECT_EQ(FormatStatusLine(at, "Card inserted."), "12/13/2026 09:05:07: Card inserted.");
    EXPECT_EQ(FormatErrorLine(at, "Line one.\r\nLine two.\r\n"),
              "** 12/13/2026 09:05:07: Line one. Line two. ");
    // A CR LF pair and a bare LF (the line end of Linux error texts) each become one space; a
    // lone CR stays as it is.
    const struct {
        const char* text;
        const char* replaced;
    } cases[] = {
        {"a\r\nb", "a b"},
        {"a\nb", "a b"},
        {"open failed: No such file\nor directory\n", "open failed: No such file or directory "},
        {"a\n\nb", "a  b"},
        {"a\rb", "a\rb"},
        {"a\r\n\nb\r", "a  b\r"},
        {"\n", " "},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceCrLf(c.text), c.replaced) << c.text;
    // An error text ending in a bare LF ends the line with a space.
    EXPECT_EQ(FormatErrorLine(at, "read: Input/output error\n"),
              "** 12/13/2026 09:05:07: read: Input/output error ");
}
