#include "firebird/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

namespace telvora::firebird {
namespace {

using namespace std::chrono;

TEST(DecodeUntyped, KeepsUtf8ElseReadsWindows1252) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"REF-1", "REF-1"},
      {"R\xC3\xA9"
       "f",
       "Réf"},
      {"R\xE9"
       "F\x80",
       "RéF€"},
      {"\x9C\x8C", "œŒ"},
      {"\x81", "\uFFFD"},
      {"\xC3", "Ã"},  // a lone lead byte is no UTF-8
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(DecodeUntyped(c.in), c.want);
  }
}

// A read counts an untyped text part by part as it arrives, before it is
// decoded: wherever the text is cut, the parts never count less than the
// decoded whole, and exactly that when it is no UTF-8.
TEST(DecodeUntyped, ItsPartsCountAtLeastTheDecodedText) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += char(b);
  const std::string cases[] = {"REF-1", "R\xC3\xA9" "f", "R\xE9" "F\x80", "\x80\x80\x80", "\x9C\x8C\x81",
                               "\xF0\x9F\x98\x80 ok", every_byte, ""};
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::size_t decoded = DecodeUntyped(text).size();
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      const std::size_t counted =
          UntypedBytes(std::string_view(text).substr(0, cut)) + UntypedBytes(std::string_view(text).substr(cut));
      EXPECT_GE(counted, decoded);
      if (!core::IsValidUtf8(text)) {
        EXPECT_EQ(counted, decoded);
      }
    }
  }
}

// Days from 1858-11-17, the Modified Julian Day on which Firebird counts.
int32_t FirebirdDay(year_month_day d) { return int32_t((sys_days(d) - sys_days(1858y / November / 17)).count()); }

TEST(LocalDateTime, IsTheWallClockTimeInTheLocalZone) {
  ASSERT_EQ(FirebirdDay(2000y / January / 1), 51544);  // MJD of 2000-01-01
  // Each case sets its zone by TZ; Windows follows only the system's zone,
  // which scripts/windows-tests.sh makes Europe/Paris: there, its cases alone.
  const bool zone_follows_tz = testing::ZoneFollowsTz();
  struct Case {
    const char* zone;
    year_month_day day;
    uint32_t ticks;  // 1/10000 s
    sys_time<microseconds> utc;
    seconds offset;
  } cases[] = {
      {"UTC0", 2025y / January / 2, (10 * 3600 + 30 * 60) * 10000 + 1234,
       sys_days(2025y / January / 2) + 10h + 30min + 123400us, 0s},
      {"UTC0", year(1) / January / 1, 0, sys_days(year(1) / January / 1) + 0us, 0s},
      {"UTC0", year(9999) / December / 31, 863999999,
       sys_days(year(9999) / December / 31) + 23h + 59min + 59s + 999900us, 0s},
      {"XYZ-14", 1900y / January / 1, 0, sys_days(1899y / December / 31) + 10h + 0us, 14h},
      {"EST+5", 2025y / March / 1, 23 * 3600 * 10000, sys_days(2025y / March / 2) + 4h + 0us, -5h},
      {"Europe/Paris", 2025y / January / 15, 12 * 3600 * 10000, sys_days(2025y / January / 15) + 11h + 0us, 1h},
      {"Europe/Paris", 2025y / July / 15, 12 * 3600 * 10000 + 5, sys_days(2025y / July / 15) + 10h + 500us, 2h},
  };
  int run = 0;
  for (const auto& c : cases) {
    if (!zone_follows_tz && std::string_view(c.zone) != "Europe/Paris") continue;
    SCOPED_TRACE(c.zone);
    std::optional<testing::ScopedEnv> tz;
    if (zone_follows_tz) tz.emplace("TZ", std::string(c.zone));
    ::tzset();
    ++run;
    auto t = LocalDateTime(FirebirdDay(c.day), c.ticks);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->instant, c.utc);
    EXPECT_EQ(t->offset, c.offset);
  }
  EXPECT_GE(run, 2);
  ::tzset();
}

// In whatever zone the machine has: the day and the whole seconds go to the
// zone's conversion, the ten-thousandths are added after it.
TEST(LocalDateTime, AddsTheTicksBelowASecondToTheLocalTime) {
  struct Case {
    year_month_day day;
    uint32_t ticks;
    seconds whole;
    microseconds rest;
  } cases[] = {
      {2025y / January / 2, (10 * 3600 + 30 * 60) * 10000 + 1234, 10h + 30min, 123400us},
      {2025y / July / 2, 9999, 0s, 999900us},
      {year(1) / January / 1, 0, 0s, 0us},
      {year(9999) / December / 31, 863999999, 23h + 59min + 59s, 999900us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    auto t = LocalDateTime(FirebirdDay(c.day), c.ticks);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    core::ZonedTime want = platform::LocalTime(c.day, c.whole);
    EXPECT_EQ(t->instant, want.instant + c.rest);
    EXPECT_EQ(t->offset, want.offset);
  }
}

TEST(LocalDateTime, RefusesWhatNoDatabaseHolds) {
  struct Case {
    int32_t day;
    uint32_t ticks;
  } cases[] = {
      {FirebirdDay(year(1) / January / 1) - 1, 0},
      {FirebirdDay(year(9999) / December / 31) + 1, 0},
      {std::numeric_limits<int32_t>::min(), 0},
      {0, 864000000},
      {0, std::numeric_limits<uint32_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    auto t = LocalDateTime(c.day, c.ticks);
    ASSERT_FALSE(t.has_value());
    EXPECT_TRUE(t.error().message().starts_with("date hors limites")) << t.error().message();
  }
}

}  // namespace
}  // namespace telvora::firebird
