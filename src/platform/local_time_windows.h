// The Windows local-time layer under explicit zone rules, so that tests can
// give the rules of any zone. Windows only.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

#include "core/zoned_time.h"

namespace telvora::platform::win32 {

// The zone's rules in force in `year` (1601 to 30827); false when unknown.
using ZoneRules = std::function<bool(unsigned short year, TIME_ZONE_INFORMATION& rules)>;

// The machine's zone, as the system gives it for each year.
ZoneRules MachineZone();

// `day` at `seconds_into_day` of wall-clock time in the zone. Before 1602
// (the system's calendar starts in 1601) the zone's 1602 rules apply.
core::ZonedTime LocalTimeIn(const ZoneRules& zone, std::chrono::year_month_day day,
                            std::chrono::seconds seconds_into_day);

// `instant` with the zone's offset from UTC at that instant.
core::ZonedTime ZonedAt(const ZoneRules& zone, std::chrono::sys_time<std::chrono::microseconds> instant);

}  // namespace telvora::platform::win32
