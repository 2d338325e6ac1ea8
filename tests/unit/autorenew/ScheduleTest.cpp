// The schedule computation on a fixed "now", and the renewal keys.
#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include "autorenew/RenewalKeys.h"
#include "autorenew/RenewalSchedule.h"
#include "common/AsciiCase.h"
#include "common/Sha1.h"

using namespace varolan;

namespace {

// Marks a weekday time or the date's minutes as unset, as the rows read it; month and day use 255
// the same way, and minutes count from midnight, so 480 is 08:00.
constexpr int kNone = 65535;

// Builds settings from empty bytes, then overwrites every schedule field; weekdays runs Sunday to
// Saturday, and the defaults leave the specific date switched off and unset.
TAutoRenewal2File Settings(bool daily, std::array<int, 7> weekdays, bool scheduled = false,
                           int year = kNone, int month = 255, int day = 255, int minutes = kNone) {
    TAutoRenewal2File s{Bytes()};
    s.renewDaily = daily;
    s.sundayMinutes = weekdays[0];
    s.mondayMinutes = weekdays[1];
    s.tuesdayMinutes = weekdays[2];
    s.wednesdayMinutes = weekdays[3];
    s.thursdayMinutes = weekdays[4];
    s.fridayMinutes = weekdays[5];
    s.saturdayMinutes = weekdays[6];
    s.renewSchedule = scheduled;
    s.year = year;
    s.month = month;
    s.day = day;
    s.minutes = minutes;
    return s;
}

}  // namespace

TEST(RenewalScheduleTest, NextRenewalTable) {
    struct Case {
        const char* name;
        TAutoRenewal2File settings;
        TDateTime now;
        TDateTime expected;
    };
    const std::array<int, 7> none = {kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    // Each row fixes now and the settings; an expected 0 means no renewal is due. Row one: now is
    // Wednesday 2026-03-18 10:00, Wednesday's 540 (09:00) has passed, so Monday's 480 gives
    // 2026-03-23 08:00. The last row: Monday's 1500 minutes is 25 hours, so from Sunday 15 March
    // it lands on Tuesday 17 March 01:00. A past date is still returned when it comes first.
    const std::vector<Case> cases = {
        {"Wednesday 10:00, Monday 08:00 and Wednesday 09:00: next Monday",
         Settings(true, {kNone, 480, kNone, 540, kNone, kNone, kNone}),
         EncodeDateTime(2026, 3, 18, 10, 0), EncodeDateTime(2026, 3, 23, 8, 0)},
        {"Sunday 07:59 before Sunday 08:00: today",
         Settings(true, {480, kNone, kNone, kNone, kNone, kNone, kNone}),
         EncodeDateTime(2026, 3, 15, 7, 59), EncodeDateTime(2026, 3, 15, 8, 0)},
        {"Sunday 08:00 exactly: next Sunday",
         Settings(true, {480, kNone, kNone, kNone, kNone, kNone, kNone}),
         EncodeDateTime(2026, 3, 15, 8, 0, 30), EncodeDateTime(2026, 3, 22, 8, 0)},
        {"Tuesday set, Monday not: Tuesday",
         Settings(true, {kNone, kNone, 600, kNone, kNone, kNone, kNone}),
         EncodeDateTime(2026, 3, 16, 9, 0), EncodeDateTime(2026, 3, 17, 10, 0)},
        {"specific date 2030-06-15 605", Settings(false, none, true, 2030, 6, 15, 605),
         EncodeDateTime(2026, 3, 16, 9, 0), EncodeDateTime(2030, 6, 15, 10, 5)},
        {"past date beats weekday times",
         Settings(true, {480, 480, 480, 480, 480, 480, 480}, true, 2020, 1, 2, 60),
         EncodeDateTime(2026, 3, 16, 9, 0), EncodeDateTime(2020, 1, 2, 1, 0)},
        {"weekday before a later date",
         Settings(true, {kNone, 480, kNone, kNone, kNone, kNone, kNone}, true, 2030, 6, 15, 605),
         EncodeDateTime(2026, 3, 16, 9, 0), EncodeDateTime(2026, 3, 23, 8, 0)},
        {"renewDaily off ignores weekday minutes",
         Settings(false, {480, 480, 480, 480, 480, 480, 480}), EncodeDateTime(2026, 3, 16, 9, 0),
         0},
        {"date flag off ignores the date", Settings(false, none, false, 2030, 6, 15, 605),
         EncodeDateTime(2026, 3, 16, 9, 0), 0},
        {"date not set (month FF)", Settings(false, none, true, 2030, 255, 15, 605),
         EncodeDateTime(2026, 3, 16, 9, 0), 0},
        {"minute count past a day runs into the next",
         Settings(true, {kNone, 1500, kNone, kNone, kNone, kNone, kNone}),
         EncodeDateTime(2026, 3, 15, 9, 0), EncodeDateTime(2026, 3, 17, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dates are floating-point day values, so they are compared within 1e-9 rather than
        // exactly; this still tells 08:00 from 08:00:30, which already counts as past.
        EXPECT_NEAR(NextRenewalDate(c.settings, c.now), c.expected, 1e-9);
    }
}

TEST(RenewalScheduleTest, DatesThatDoNotExistAreErrors) {
    const std::array<int, 7> none = {kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    const TDateTime now = EncodeDateTime(2026, 3, 16, 9, 0);
    // With the date flag on, the date must exist: month 13, 31 February, 31 April and 1440 minutes
    // (a full day) are refused, unlike weekday minutes, which may run past midnight.
    EXPECT_THROW(NextRenewalDate(Settings(false, none, true, 2030, 13, 1, 60), now),
                 RenewalDateError);
    EXPECT_THROW(NextRenewalDate(Settings(false, none, true, 2030, 2, 31, 60), now),
                 RenewalDateError);
    EXPECT_THROW(NextRenewalDate(Settings(false, none, true, 2030, 4, 31, 60), now),
                 RenewalDateError);
    EXPECT_THROW(NextRenewalDate(Settings(false, none, true, 2030, 6, 15, 1440), now),
                 RenewalDateError);
    // 2028 is a leap year, so 29 February is accepted; 0 minutes is midnight.
    EXPECT_NEAR(NextRenewalDate(Settings(false, none, true, 2028, 2, 29, 0), now),
                EncodeDateTime(2028, 2, 29), 1e-9);
}

TEST(RenewalScheduleTest, WeekdaysAndDateText) {
    // Days number 1 for Sunday through 7 for Saturday, and the time of day does not change the
    // result, as 23:59 shows.
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2026, 3, 15, 23, 59)), 1);  // Sunday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2026, 3, 18)), 4);          // Wednesday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(2026, 3, 14)), 7);          // Saturday
    EXPECT_EQ(DayOfWeek(EncodeDateTime(1899, 12, 30)), 7);
    // At midnight the date alone (four-digit year, no trailing blank); otherwise with the time.
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    EXPECT_EQ(RenewalDateText(EncodeDateTime(2030, 6, 15)), "06/15/2030");
    EXPECT_EQ(RenewalDateText(EncodeDateTime(2030, 6, 15, 10, 5)), "06/15/2030 10:05:00");
}

TEST(RenewalKeysTest, DigestsAndRandomKeys) {
    EXPECT_EQ(Sha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // The hardware key is the lower-case hex SHA-1 of host followed by user; with no arguments it
    // is 40 hex digits and the same on each call.
    EXPECT_EQ(MakeHardwareKey("host", "user"), LowerCaseAscii(Sha1Hex("hostuser")));
    EXPECT_EQ(MakeHardwareKey().size(), 40u);
    EXPECT_EQ(MakeHardwareKey(), MakeHardwareKey());
    // Latin-1 text is hashed byte for byte.
    EXPECT_EQ(Sha1Hex("\xE9"), "1599E9FA41EC68C80230491902786BEE889F5BCB");
    // Random keys must be 16 bytes, must never contain a 0xFF byte, and 200 calls must give 200
    // different keys.
    std::set<Bytes> keys;
    for (int i = 0; i < 200; ++i) {
        const Bytes key = MakeRandomKey();
        ASSERT_EQ(key.size(), 16u);
        EXPECT_EQ(key.find('\xFF'), Bytes::npos);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 200u) << "fresh for every call";
}
