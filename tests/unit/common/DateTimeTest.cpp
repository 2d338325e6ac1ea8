/*
 * Checks that a date-time is held as a count of days with the time of day as its fraction, and
 * that decoding inverts encoding to the millisecond. It also checks formatting and parsing, both
 * with explicit strftime-style formats and with the regional short date. The last test first sets
 * LC_TIME to the C locale, because the regional format comes from the process locale and would
 * otherwise differ from one machine to the next.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "common/DateTime.h"

using namespace varolan;

TEST(DateTime, DaysSince18991230WithTimeAsFraction) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1), 36526.0);
    // Noon adds half a day, so 36526 + 12/24 = 36526.5; six hours add 6/24 = 0.25.
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 12), 36526.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2000, 1, 1, 6), 36526.25);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 2, 29), 45351.0);  // leap day
}

TEST(DateTime, DecodeIsTheInverseToTheMillisecond) {
    const DateTimeParts samples[] = {{2000, 1, 1, 0, 0, 0, 0},
                                     {2026, 12, 13, 23, 59, 59, 999},
                                     {1999, 12, 31, 12, 0, 0, 1},
                                     {2024, 2, 29, 6, 30, 15, 500}};
    for (const DateTimeParts& p : samples) {
        // Any loss from storing the time as a fraction in a double would show here as a
        // millisecond or second that is off by one.
        DateTimeParts d = DecodeDateTime(
            EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond));
        EXPECT_EQ(d.year, p.year);
        EXPECT_EQ(d.month, p.month);
        EXPECT_EQ(d.day, p.day);
        EXPECT_EQ(d.hour, p.hour);
        EXPECT_EQ(d.minute, p.minute);
        EXPECT_EQ(d.second, p.second);
        EXPECT_EQ(d.millisecond, p.millisecond);
    }
}

TEST(DateTime, ExplicitFormatsRoundTrip) {
    TDateTime dt = EncodeDateTime(2000, 1, 1, 0, 0, 0);
    EXPECT_EQ(FormatDateTime(dt, "%d.%m.%Y", "%H:%M:%S"), "01.01.2000 00:00:00");
    EXPECT_EQ(FormatDateTime(EncodeDateTime(2026, 7, 4, 15, 5, 9), "%m/%d/%Y", "%I:%M:%S %p"),
              "07/04/2026 03:05:09 PM");
    TDateTime back = 0;
    ASSERT_TRUE(ParseDateTime("07/04/2026 03:05:09 PM", "%m/%d/%Y", "%I:%M:%S %p", back));
    EXPECT_DOUBLE_EQ(back, EncodeDateTime(2026, 7, 4, 15, 5, 9));
    EXPECT_FALSE(ParseDateTime("not a date", "%m/%d/%Y", "%H:%M:%S", back));
    // Text left over after the expected fields makes the parse fail rather than being ignored.
    EXPECT_FALSE(ParseDateTime("07/04/2026 03:05:09 trailing", "%m/%d/%Y", "%H:%M:%S", back));
}

// The C locale's short date has a two-digit year; the regional format used for the log and the
// settings file widens it, so 2000 never reads back as 1900 or 2100.
TEST(DateTime, RegionalFormatHasFourDigitYearsAndReadsBack) {
    // setlocale returns null when the locale cannot be set, and the assertion stops the test
    // before ShortDateFormat is read under an unknown locale.
    ASSERT_NE(std::setlocale(LC_TIME, "C"), nullptr);
    EXPECT_EQ(ShortDateFormat(), "%m/%d/%Y");
    const TDateTime samples[] = {
        EncodeDateTime(2000, 1, 1), EncodeDateTime(1999, 12, 31, 23, 59, 59),
        EncodeDateTime(2069, 6, 1, 8, 0, 1), EncodeDateTime(2026, 12, 13, 9, 41, 7)};
    for (TDateTime dt : samples) {
        std::string text = DateTimeToStr(dt);
        TDateTime back = 0;
        ASSERT_TRUE(StrToDateTime(text, back)) << text;
        EXPECT_DOUBLE_EQ(back, dt) << text;
    }
    // The literal pins both the four-digit year and the time-of-day format that the regional date
    // is joined with.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2000, 1, 1)), "01/01/2000 00:00:00");
}
