/*
 * Computes the next renewal time from a settings file: a validated specific date, the earliest
 * weekday time after now, or the earlier of the two. Times are TDateTime day counts with the time
 * of day as a fraction, so adding whole days and minutes/1440 moves the date. RenewalDateText
 * formats the result for status text.
 */
#include "autorenew/RenewalSchedule.h"

#include <cmath>

namespace varolan {

namespace {

// A weekday minute equal to this marks that day as having no renewal time.
constexpr int kNoWeekdayTime = 65535;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Called only after the short-circuit test has checked month to be 1..12, so the table index
    // stays in range.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The specific date of the settings at its minute, validated.
TDateTime SpecificDate(const TAutoRenewal2File& s) {
    if (s.year < 1 || s.year > 9999 || s.month < 1 || s.month > 12 || s.day < 1 ||
        s.day > DaysInMonth(s.year, s.month) || s.minutes < 0 || s.minutes >= 1440) {
        throw RenewalDateError("Invalid auto renewal date: " + std::to_string(s.year) + "-" +
                               std::to_string(s.month) + "-" + std::to_string(s.day) + " minute " +
                               std::to_string(s.minutes) + ".");
    }
    // Splits the minute of the day, for example 615 into 10:15.
    return EncodeDateTime(s.year, s.month, s.day, s.minutes / 60, s.minutes % 60, 0);
}

}  // namespace

int DayOfWeek(TDateTime dt) {
    // Day 0 (30 December 1899) was a Saturday.
    const long long day = static_cast<long long>(std::floor(dt));
    // Adding 7 keeps the remainder non-negative for dates before day 0, and the extra 6 makes day
    // 0 come out as Saturday: day 0 gives 7, and day -1 gives 6 (Friday).
    return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

TDateTime NextRenewalDate(const TAutoRenewal2File& s, TDateTime now, TDateTime doneDate) {
    TDateTime next = 0;
    // A sentinel in any of year, minutes, month or day leaves the specific date unset.
    if (s.renewSchedule && s.year != 65535 && s.minutes != 65535 && s.month != 255 &&
        s.day != 255) {
        next = SpecificDate(s);
        // Both come from the same encoding of the date; half a second apart is the same minute.
        if (doneDate != 0 && std::fabs(next - doneDate) < 0.5 / 86400)
            next = 0;
    }
    if (s.renewDaily) {
        const DateTimeParts parts = DecodeDateTime(now);
        const int m = parts.hour * 60 + parts.minute;
        const int d = DayOfWeek(now);
        const TDateTime midnight = EncodeDateTime(parts.year, parts.month, parts.day);
        const int weekdayMinutes[7] = {s.sundayMinutes,    s.mondayMinutes,   s.tuesdayMinutes,
                                       s.wednesdayMinutes, s.thursdayMinutes, s.fridayMinutes,
                                       s.saturdayMinutes};
        for (int k = 1; k <= 7; ++k) {
            const int mk = weekdayMinutes[k - 1];
            if (mk == kNoWeekdayTime)
                continue;
            int days;
            // Days until weekday k. With now a Wednesday (4) at 10:00 and Monday (2) at 09:00,
            // 7-4+2 gives 5. Today's own weekday at a minute already reached gives 7, the same day
            // next week.
            if (d < k)
                days = k - d;
            else if (d > k)
                days = 7 - d + k;
            else
                days = m < mk ? 0 : 7;
            const TDateTime candidate = midnight + days + mk / 1440.0;
            // Keeps the earliest candidate, the specific date included; a zero next means there is
            // none yet.
            if (next == 0 || next > candidate)
                next = candidate;
        }
    }
    return next;
}

std::string RenewalDateText(TDateTime dt) {
    const DateTimeParts p = DecodeDateTime(dt);
    if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0) {
        std::string text = FormatDateTime(dt, ShortDateFormat(), "");
        // Formatting with an empty time part can leave trailing spaces, which are removed here.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    }
    return DateTimeToStr(dt);
}

}  // namespace varolan
