/*
 * Reduces each input to seconds since the epoch, then has FromEpoch attach the local zone's offset
 * in force at that second.
 */
#include <time.h>

#include "platform/local_time.h"

namespace telvora::platform {
namespace {

ZonedTime FromEpoch(time_t seconds, std::chrono::nanoseconds fraction) {
  tm local{};
  ::localtime_r(&seconds, &local);
  // tm_gmtoff counts seconds east of UTC: 7200 for Paris in summer.
  return {std::chrono::sys_seconds(std::chrono::seconds(seconds)) +
              std::chrono::duration_cast<std::chrono::microseconds>(fraction),
          std::chrono::seconds(local.tm_gmtoff)};
}

}  // namespace

ZonedTime LocalNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FromEpoch(ts.tv_sec, std::chrono::nanoseconds(ts.tv_nsec));
}

ZonedTime LocalTime(std::chrono::year_month_day day, std::chrono::seconds seconds_into_day) {
  tm local{};
  // tm_year counts from 1900 and tm_mon from 0: July 2025 is 125 and 6.
  local.tm_year = int(day.year()) - 1900;
  local.tm_mon = int(unsigned(day.month())) - 1;
  local.tm_mday = int(unsigned(day.day()));
  local.tm_sec = int(seconds_into_day.count());  // mktime normalizes
  local.tm_isdst = -1;                            // let the zone rules decide
  return FromEpoch(::mktime(&local), {});
}

}  // namespace telvora::platform
