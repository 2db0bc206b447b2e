/*
 * Converts numbers and dates between the server's integer forms and C++ values or text. The number
 * functions go through decimal digits wherever binary arithmetic could round twice or show digits
 * that nobody wrote. The date functions count days from kEpoch, and ZonedDateTime relies on
 * InCalendar to reject values before it builds a time point.
 */
#include "firebird/wire/value_conversions.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>


namespace telvora::firebird::wire {
namespace {

// Firebird's day 0, and the range of its dates.
constexpr std::chrono::sys_days kEpoch = std::chrono::sys_days(std::chrono::year(1858) / 11 / 17);
constexpr int32_t kFirstDate = -678575;  // 0001-01-01
constexpr int32_t kLastDate = 2973483;   // 9999-12-31
// Ticks of 1/10000 s: 864000000 in a day, so the last valid time of day is 863999999.
constexpr uint32_t kTicksPerDay = 24u * 3600u * 10000u;
// Firebird's zones reach ±23:59.
constexpr int32_t kMaxOffsetMinutes = 23 * 60 + 59;

template <class T>
std::string ShortestFixed(T value) {
  // Room for the longest fixed forms of a double: 309 digits near its maximum, or over 320
  // characters for the tiniest fractions.
  char buf[400];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string text(buf, result.ptr);
  if (text == "-0") text = "0";
  return text;
}

}  // namespace

bool InCalendar(int32_t date, uint32_t time) {
  return date >= kFirstDate && date <= kLastDate && time < kTicksPerDay;
}

std::chrono::sys_days CalendarDay(int32_t date) { return kEpoch + std::chrono::days(date); }

double Scaled(int64_t unscaled, int scale) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                       1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  if (scale == 0) return double(unscaled);
  constexpr int64_t kExact = int64_t(1) << 53;
  if (scale < 0 && scale >= -18 && unscaled > -kExact && unscaled < kExact) {
    // Both operands are exact, so the quotient is correctly rounded.
    return double(unscaled) / kPowers[-scale];
  }
  // Writes the value as text such as "123e2" and lets strtod round once. With no decimal point in
  // it, the text reads the same in any locale.
  char buf[48];
  auto end = std::to_chars(buf, buf + 24, unscaled).ptr;
  std::snprintf(end, buf + sizeof buf - end, "e%d", scale);
  return std::strtod(buf, nullptr);
}

int64_t TruncateToInteger(double value) {
  if (std::isnan(value)) return 0;
  // This literal is 2^63, one more than INT64_MAX, which no double holds exactly. Casting a value
  // from there on would be undefined, so the bound itself saturates too.
  if (value >= 9.2233720368547758e18) return INT64_MAX;
  if (value <= -9.2233720368547758e18) return INT64_MIN;
  return int64_t(std::trunc(value));
}

double WidenFloat(float value) {
  // Infinities and NaN have no decimal digits to go through, and they widen unchanged.
  if (!std::isfinite(value)) return double(value);
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  double wide = 0;
  std::from_chars(buf, end, wide);
  return wide;
}

std::string ScaledText(int64_t unscaled, int scale) {
  const bool negative = unscaled < 0;
  // The magnitude as unsigned, so that INT64_MIN has one.
  uint64_t magnitude = negative ? uint64_t(0) - uint64_t(unscaled) : uint64_t(unscaled);
  char buf[24];
  std::string digits(buf, std::to_chars(buf, buf + sizeof buf, magnitude).ptr);
  // Without this return, zero with scale 2 would become "000".
  if (magnitude == 0) return "0";
  if (scale > 0) {
    digits.append(std::size_t(scale), '0');
  } else if (scale < 0) {
    const std::size_t places = std::size_t(-scale);
    // Pads so that one digit stands before the point: 7 with scale -4 becomes "00007", then
    // "0.0007".
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  return negative ? "-" + digits : digits;
}

std::string DoubleText(double value) { return ShortestFixed(value); }
std::string FloatText(float value) { return ShortestFixed(value); }

core::Result<core::ZonedTime> ZonedDateTime(int32_t date, uint32_t time, int32_t offset_minutes) {
  if (!InCalendar(date, time) || offset_minutes < -kMaxOffsetMinutes || offset_minutes > kMaxOffsetMinutes) {
    return core::Fail("date hors limites: jour " + std::to_string(date) + ", heure " + std::to_string(time) +
                      ", décalage " + std::to_string(offset_minutes) + " min");
  }
  using namespace std::chrono;
  // A tick is 100 microseconds; the product can pass 32 bits, so time is widened first. The offset
  // is stored beside the UTC instant and doesn't shift it.
  return core::ZonedTime{sys_days(kEpoch + days(date)) + microseconds(int64_t(time) * 100),
                         minutes(offset_minutes)};
}

}  // namespace telvora::firebird::wire
