#pragma once
// The schedule computation of unattended renewal: from the settings file and "now" to the next
// renewal time. Pure: no card, no server, no timer.
#include <stdexcept>
#include <string>

#include "cardfs/TAutoRenewal2File.h"
#include "common/DateTime.h"

namespace varolan {

// A specific date in the settings that does not exist in the calendar (month 13, 31 February,
// a minute count of a day or more).
class RenewalDateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Weekday of a date-time: 1 Sunday ... 7 Saturday.
int DayOfWeek(TDateTime dt);

// The earliest of the specific date (when renewSchedule is set and the date is set; taken also
// when it is past, unless it is doneDate: its renewal has completed) and the weekday times (when
// renewDaily is set; today's time counts as passed from its own minute on). 0 when nothing is
// scheduled. Throws RenewalDateError.
TDateTime NextRenewalDate(const TAutoRenewal2File& settings, TDateTime now, TDateTime doneDate = 0);

// The regional short date, a space and the regional long time; the time is left out at exactly
// midnight.
std::string RenewalDateText(TDateTime dt);

}  // namespace varolan
