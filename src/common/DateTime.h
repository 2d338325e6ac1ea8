#pragma once
// Date-times as days since 30 December 1899 (local time), the fraction being the time of day.
#include <string>

namespace varolan {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
DateTimeParts DecodeDateTime(TDateTime dt);

// The current local time from the system clock (the clock seam wraps this for the controller).
TDateTime SystemNow();

// The regional short-date and long-time formats of the current LC_TIME locale, as strftime
// formats. A two-digit year is widened to four digits so the text reads back to the same value.
std::string ShortDateFormat();
std::string LongTimeFormat();

// Date, one space, time, in the given formats (strftime/strptime conversions).
std::string FormatDateTime(TDateTime dt, const std::string& dateFormat,
                           const std::string& timeFormat);
bool ParseDateTime(const std::string& text, const std::string& dateFormat,
                   const std::string& timeFormat, TDateTime& out);

// The same in the current locale's regional formats.
std::string DateTimeToStr(TDateTime dt);
bool StrToDateTime(const std::string& text, TDateTime& out);

}  // namespace varolan
