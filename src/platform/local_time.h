// The machine's local time zone, for calendar dates read from the database
// and for the time of a read.
#pragma once

#include <chrono>

#include "core/zoned_time.h"

namespace telvora::platform {

using core::ZonedTime;

// The current time in the local zone.
ZonedTime LocalNow();
// `day` at `seconds_into_day` of wall-clock time in the local zone.
ZonedTime LocalTime(std::chrono::year_month_day day, std::chrono::seconds seconds_into_day);

}  // namespace telvora::platform
