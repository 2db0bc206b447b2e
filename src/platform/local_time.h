// The machine's local time zone, for calendar dates read from the database
// and for the time of a read.
#pragma once

#include <chrono>

namespace telvora::platform {

// A point in time together with the offset from UTC of the zone it was taken
// in, at that instant: enough to tell both its UTC time and its calendar date
// in its own zone.
struct ZonedTime {
  // Microseconds reach from year 1 to 9999 and beyond, as database dates do.
  std::chrono::sys_time<std::chrono::microseconds> instant;
  std::chrono::seconds offset{0};

  bool operator==(const ZonedTime&) const = default;
};

// The current time in the local zone.
ZonedTime LocalNow();
// `day` at `seconds_into_day` of wall-clock time in the local zone.
ZonedTime LocalTime(std::chrono::year_month_day day, std::chrono::seconds seconds_into_day);

}  // namespace telvora::platform
