// Conversions of the values that the server sends: scaled integers, floats,
// Firebird's calendar. Pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/zoned_time.h"

namespace telvora::firebird::wire {

// The double nearest to unscaled × 10^scale.
double Scaled(int64_t unscaled, int scale);
// Toward zero, saturated at the int64 range; NaN gives 0.
int64_t TruncateToInteger(double value);
// The double that reads as the float's shortest decimal (12.99f gives 12.99,
// not 12.989999771118164).
double WidenFloat(float value);

// Texts of numbers kept in text columns (barcodes, references): a whole
// number as its digits, any other as its shortest decimal, never with an
// exponent. unscaled × 10^scale exactly: 3760001000011 with scale 0 or
// 3760001000011000 with scale -3 give "3760001000011", 1250 with -3 "1.25".
std::string ScaledText(int64_t unscaled, int scale);
std::string DoubleText(double value);
std::string FloatText(float value);

// A Firebird DATE (days from 1858-11-17) and time of day (1/10000 s) of the
// years 1 to 9999 and within one day.
bool InCalendar(int32_t date, uint32_t time);
// The day of a Firebird DATE.
std::chrono::sys_days CalendarDay(int32_t date);

// A TIMESTAMP WITH TIME ZONE as the server sends its extended form: the UTC
// date and time of day, and the offset in minutes of its own zone at that
// instant. That point with that offset, so that its calendar day is the one
// of the zone it was stored in. Fails ("date hors limites: …") outside the
// years 1 to 9999 (UTC), beyond one day of time, or beyond ±23:59 of offset.
[[nodiscard]] core::Result<core::ZonedTime> ZonedDateTime(int32_t date, uint32_t time, int32_t offset_minutes);

}  // namespace telvora::firebird::wire
