/*
 * These tests check the serial-number format test and the two attempt-counter checks, the one at
 * insertion and the one before each authentication. QueuedStatus drains the queued records and
 * keeps only the status texts, asserting that each is logged but not displayed. In
 * CheckInsertionCounter, counters 4 and 3 set the low-counter flag. CheckAuthCounter clears that
 * flag on use, so a low counter allows one authentication per insertion.
 */
#include <gtest/gtest.h>

#include "app/AppState.h"
#include "card/HealthChecks.h"
#include "support/AppStateScope.h"
#include "support/QueuedRecords.h"

using namespace varolan;
using namespace varolan::test;

namespace {
// Status lines queued (text only).
std::vector<std::string> QueuedStatus() {
    std::vector<std::string> out;
    // Records that are not status lines are taken from the queue and dropped, so each case starts
    // with an empty queue.
    for (const QueueRecord& r : TakeQueuedRecords()) {
        if (auto* s = std::get_if<TStatusInfo>(&r)) {
            EXPECT_FALSE(s->display);
            EXPECT_TRUE(s->log);
            out.push_back(s->status);
        }
    }
    return out;
}
}  // namespace

TEST(FormatMatchesCardSN, TableOfSerialNumbers) {
    DeploymentValues d = DefaultDeployment();
    // With a modulus of 3607, "A123456789" passes because 123456789 = 3607 × 34227, and
    // "A000000000" passes with a remainder of 0.
    d.snCheckModulus = 3607;
    AppStateScope scope(nullptr, d);
    struct Case {
        const char* sn;
        bool valid;
        bool message;
    } cases[] = {
        {"A123456789", true, false},  // 3607 x 34227
        {"Z123456789", true, false},  // the first character is not examined
        {"1123456789", true, false},   {"A000000000", true, false},
        {"A123456788", false, true},  // wrong remainder: "Invalid VarolanCard."
        {"A12345678", false, false},  // 9 characters
        {"A1234567890", false, false}, {"A12345678X", false, false},
        {"A1234 6789", false, false},  {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatMatchesCardSN(c.sn), c.valid) << c.sn;
        std::vector<std::string> status = QueuedStatus();
        EXPECT_EQ(status, c.message ? std::vector<std::string>{"Invalid VarolanCard."}
                                    : std::vector<std::string>{})
            << c.sn;
    }
}

TEST(FormatMatchesCardSN, DefaultModulusAcceptsTheTestCard) {
    // The default deployment accepts the serial used by the card fixture.
    AppStateScope scope;
    EXPECT_TRUE(FormatMatchesCardSN("A123456789"));
}

TEST(AttemptCounter, InsertionCheckTable) {
    struct Case {
        int counter;
        bool passes;
        const char* popup;
        bool low;
    } cases[] = {
        {8, true, "", false},
        {5, true, "", false},
        {4, true, "", true},
        {3, true, "", true},
        {2, true, "Card access attempt counter beyond safety limit. Please contact support.",
         false},
        {1, true, "Card access attempt counter beyond safety limit. Please contact support.",
         false},
        {0, true,
         "Card access attempt counter beyond limit. The inserted VarolanCard must be replaced.",
         false},
        {-2, true,
         "Card access attempt counter invalid. If the VarolanCard fails to renew, it may need to "
         "be "
         "replaced.",
         false},
        {-1, false,
         "Failed to read card access attempt counter. Reinsert the VarolanCard to try again.",
         false},
        {-3, true, "Card access attempt counter beyond safety limit. Please contact support.",
         false},
    };
    for (const Case& c : cases) {
        InsertionCounterVerdict v = CheckInsertionCounter(c.counter);
        EXPECT_EQ(v.passes, c.passes) << c.counter;
        EXPECT_EQ(v.popup, c.popup) << c.counter;
        EXPECT_EQ(v.allowLowCounterAuth, c.low) << c.counter;
    }
}

TEST(AttemptCounter, LowCounterAllowsExactlyOneAuthentication) {
    // The flag comes from the insertion check at 3. The first authentication uses it, and the
    // second is refused and raised on the server.
    std::atomic<bool> allowed{CheckInsertionCounter(3).allowLowCounterAuth};
    AuthCounterVerdict first = CheckAuthCounter(3, allowed);
    EXPECT_TRUE(first.runs);
    EXPECT_EQ(first.error, "");
    AuthCounterVerdict second = CheckAuthCounter(3, allowed);
    EXPECT_FALSE(second.runs);
    EXPECT_EQ(second.error, "Card access attempt counter beyond safety limit.");
    EXPECT_TRUE(second.raiseOnServer);
}

TEST(AttemptCounter, AuthenticationCheckTable) {
    struct Case {
        int counter;
        bool runs;
        const char* error;
        bool raise;
    } cases[] = {
        {8, true, "", false},
        {5, true, "", false},
        {4, false, "Card access attempt counter beyond safety limit.", true},  // flag not set
        {2, false, "Card access attempt counter beyond safety limit.", true},
        {1, false, "Card access attempt counter beyond safety limit.", true},
        {0, false,
         "Card access attempt counter beyond limit.\r\nThe inserted VarolanCard must be replaced.",
         true},
        {-2, true, "Invalid card access attempt counter value.", false},
        {-1, false, "Failed to read card access attempt counter.", false},
    };
    for (const Case& c : cases) {
        std::atomic<bool> allowed{false};
        AuthCounterVerdict v = CheckAuthCounter(c.counter, allowed);
        EXPECT_EQ(v.runs, c.runs) << c.counter;
        EXPECT_EQ(v.error, c.error) << c.counter;
        EXPECT_EQ(v.raiseOnServer, c.raise) << c.counter;
    }
}
