// A point in time with the offset of the zone it was taken in.
#pragma once

#include <chrono>

namespace telvora::core {

// A point in time together with the offset from UTC of the zone it was taken
// in, at that instant: enough to tell both its UTC time and its calendar date
// in its own zone.
struct ZonedTime {
  // Microseconds reach from year 1 to 9999 and beyond, as database dates do.
  std::chrono::sys_time<std::chrono::microseconds> instant;
  std::chrono::seconds offset{0};

  bool operator==(const ZonedTime&) const = default;
};

}  // namespace telvora::core
