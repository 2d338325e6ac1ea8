/*
 * Converts between calendar dates and a floating day count whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. It formats and parses such values with
 * strftime and strptime, using the current locale's date and time patterns. Civil dates pass
 * through day counts since 1970-01-01, and kEpochOffset shifts between the two origins.
 */
#include "common/DateTime.h"

#include <langinfo.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

namespace varolan {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long DaysFromCivil(long y, unsigned m, unsigned d) {
    // Counting January and February as the end of the previous year puts the leap day last, so the
    // day-of-year formula needs no leap test.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// This is -25569, so 1970-01-01 00:00 encodes as 25569.0 and noon that day as 25569.5.
const long kEpochOffset = DaysFromCivil(1899, 12, 30);  // 1899-12-30 relative to 1970-01-01

std::string WidenYear(std::string fmt) {
    // "%D" is "%m/%d/%y"; "%y" is the two-digit year.
    for (size_t pos = 0; (pos = fmt.find('%', pos)) != std::string::npos; pos += 2) {
        if (pos + 1 >= fmt.size())
            break;
        // Stepping by 2 skips the character after each '%', so an escaped "%%y" stays literal.
        // "%d.%m.%y" becomes "%d.%m.%Y", and "%D" expands to "%m/%d/%Y".
        if (fmt[pos + 1] == 'y') {
            fmt[pos + 1] = 'Y';
        } else if (fmt[pos + 1] == 'D') {
            fmt.replace(pos, 2, "%m/%d/%Y");
            pos += 6;
        }
    }
    return fmt;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    long days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                kEpochOffset;
    // The time is a fraction of 86,400,000 ms, so 06:00 adds 0.25.
    double frac =
        (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
    return static_cast<double>(days) + frac;
}

DateTimeParts DecodeDateTime(TDateTime dt) {
    // Work in whole milliseconds so that 0.5 days is exactly noon and rounding errors of the
    // fraction never push a time to 23:59:59.999.
    long long totalMs = std::llround(dt * 86400000.0);
    // Division truncates toward zero, so negative values need the correction below. For -0.25,
    // days is 0 and msOfDay is -21600000, which becomes 64800000 on day -1: 18:00 on 1899-12-29.
    long long days = totalMs / 86400000;
    long long msOfDay = totalMs % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        days -= 1;
    }
    DateTimeParts p;
    CivilFromDays(static_cast<long>(days) + kEpochOffset, p.year, p.month, p.day);
    p.hour = static_cast<int>(msOfDay / 3600000);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.millisecond = static_cast<int>(msOfDay % 1000);
    return p;
}

TDateTime SystemNow() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
}

std::string ShortDateFormat() {
    return WidenYear(nl_langinfo(D_FMT));
}

std::string LongTimeFormat() {
    std::string fmt = nl_langinfo(T_FMT);
    // An empty locale time pattern falls back to 24-hour hours, minutes and seconds.
    return fmt.empty() ? "%H:%M:%S" : fmt;
}

std::string FormatDateTime(TDateTime dt, const std::string& dateFormat,
                           const std::string& timeFormat) {
    DateTimeParts p = DecodeDateTime(dt);
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // strftime uses tm_wday as given for %a and %A, so it is computed here. Adding 11 before the
    // last modulo keeps the result nonnegative for dates before 1970 and makes day 0 a Thursday
    // (4).
    tm.tm_wday = static_cast<int>(
        ((DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) % 7) +
         11) %
        7);  // 1970-01-01 was a Thursday
    tm.tm_isdst = -1;
    std::string fmt = dateFormat + " " + timeFormat;
    char buf[256];
    size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
    return std::string(buf, n);
}

bool ParseDateTime(const std::string& text, const std::string& dateFormat,
                   const std::string& timeFormat, TDateTime& out) {
    std::tm tm{};
    // A day of 1 keeps the date valid when the pattern has no day. Other missing fields stay 0, so
    // a missing year means 1900.
    tm.tm_mday = 1;
    std::string fmt = dateFormat + " " + timeFormat;
    const char* end = strptime(text.c_str(), fmt.c_str(), &tm);
    if (end == nullptr)
        return false;
    // Trailing spaces are accepted, but any other leftover text rejects the whole input.
    while (*end == ' ')
        ++end;
    if (*end != '\0')
        return false;
    out = EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec);
    return true;
}

std::string DateTimeToStr(TDateTime dt) {
    return FormatDateTime(dt, ShortDateFormat(), LongTimeFormat());
}

bool StrToDateTime(const std::string& text, TDateTime& out) {
    return ParseDateTime(text, ShortDateFormat(), LongTimeFormat(), out);
}

}  // namespace varolan
