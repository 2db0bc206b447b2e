#include "platform/local_time_windows.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/local_time.h"

namespace telvora::platform {
namespace win32 {
namespace {

using namespace std::chrono;

// The system's calendar starts in 1601; a time early in 1601 would cross into
// 1600 on conversion, so earlier times take the rules of the next whole year.
constexpr int kFirstYear = 1602;

// A wall-clock time as the system takes it, moved into a year it can
// represent with the month and day kept (29 February becomes the 28th).
SYSTEMTIME ToSystemTime(sys_seconds at) {
  sys_days day = floor<days>(at);
  year_month_day ymd(day);
  hh_mm_ss time(at - day);
  int year = std::clamp(int(ymd.year()), kFirstYear, 30826);
  unsigned d = unsigned(ymd.day());
  if (year != int(ymd.year()) && ymd.month() == February && d == 29 && !std::chrono::year(year).is_leap()) d = 28;
  SYSTEMTIME st{};
  st.wYear = WORD(year);
  st.wMonth = WORD(unsigned(ymd.month()));
  st.wDay = WORD(d);
  st.wHour = WORD(time.hours().count());
  st.wMinute = WORD(time.minutes().count());
  st.wSecond = WORD(time.seconds().count());
  return st;
}

sys_seconds FromSystemTime(const SYSTEMTIME& st) {
  return sys_days(std::chrono::year(st.wYear) / st.wMonth / st.wDay) + hours(st.wHour) + minutes(st.wMinute) +
         seconds(st.wSecond);
}

}  // namespace

ZoneRules MachineZone() {
  // Every date read from the database is converted: each year's rules are
  // asked of the system (a registry read) once, then kept. A change of the
  // machine's zone is seen after a restart, as the C library's would be.
  return [](unsigned short year, TIME_ZONE_INFORMATION& rules) {
    static std::mutex mu;
    static auto* known = new std::map<unsigned short, TIME_ZONE_INFORMATION>();
    std::lock_guard lock(mu);
    if (auto found = known->find(year); found != known->end()) {
      rules = found->second;
      return true;
    }
    if (!::GetTimeZoneInformationForYear(year, nullptr, &rules)) return false;
    known->emplace(year, rules);
    return true;
  };
}

core::ZonedTime LocalTimeIn(const ZoneRules& zone, year_month_day day, seconds seconds_into_day) {
  // Wall-clock time counted as if it were UTC; the zone's offset moves it.
  sys_seconds wall = sys_days(day) + seconds_into_day;
  SYSTEMTIME local = ToSystemTime(wall);
  seconds offset{0};
  TIME_ZONE_INFORMATION rules{};
  SYSTEMTIME utc{};
  if (zone(local.wYear, rules) && ::TzSpecificLocalTimeToSystemTime(&rules, &local, &utc)) {
    offset = FromSystemTime(local) - FromSystemTime(utc);
  }
  return {wall - offset, offset};
}

core::ZonedTime ZonedAt(const ZoneRules& zone, sys_time<microseconds> instant) {
  SYSTEMTIME utc = ToSystemTime(floor<seconds>(instant));
  seconds offset{0};
  TIME_ZONE_INFORMATION rules{};
  SYSTEMTIME local{};
  if (zone(utc.wYear, rules) && ::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) {
    offset = FromSystemTime(local) - FromSystemTime(utc);
  }
  return {instant, offset};
}

}  // namespace win32

ZonedTime LocalNow() {
  static const win32::ZoneRules machine = win32::MachineZone();
  return win32::ZonedAt(machine,
                        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

ZonedTime LocalTime(std::chrono::year_month_day day, std::chrono::seconds seconds_into_day) {
  static const win32::ZoneRules machine = win32::MachineZone();
  return win32::LocalTimeIn(machine, day, seconds_into_day);
}

}  // namespace telvora::platform
