// The Windows platform layer: local time under explicit zone rules and the
// machine's zone, files under folders of any name, the process's own facts.
#include <gtest/gtest.h>

#include <thread>

#include "platform/browser.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/local_time_windows.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace telvora::platform {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// A SYSTEMTIME rule: the `week`th (5 = last) `weekday` of `month` at `hour`.
SYSTEMTIME Rule(WORD month, WORD week, WORD weekday, WORD hour) {
  // wYear stays 0, which makes this a yearly rule: Windows then reads wDay as the week within the
  // month and not as a date.
  SYSTEMTIME st{};
  st.wMonth = month;
  st.wDay = week;
  st.wDayOfWeek = weekday;
  st.wHour = hour;
  return st;
}

// Bias is in minutes and leads from local time to UTC, so zones east of Greenwich are negative.
// The two biases add up: Paris in summer has -60 - 60 = -120, an offset of 2 h. A standard date
// with month 0 means no daylight time, hence the daylight bias of 0. The year is ignored, so the
// same rules answer for any year asked.
win32::ZoneRules Zone(LONG bias, SYSTEMTIME standard = {}, SYSTEMTIME daylight = {}) {
  return [=](unsigned short, TIME_ZONE_INFORMATION& rules) {
    rules = {};
    rules.Bias = bias;
    rules.StandardDate = standard;
    rules.DaylightDate = daylight;
    rules.DaylightBias = standard.wMonth != 0 ? -60 : 0;
    return true;
  };
}

// Weekday 0 is Sunday: daylight time runs from the last Sunday of March at 2:00 to the last Sunday
// of October at 3:00.
const win32::ZoneRules kParis = Zone(-60, Rule(10, 5, 0, 3), Rule(3, 5, 0, 2));
// South of the equator daylight time starts in October and ends in April, so it spans the turn of
// the year and January has the larger offset.
const win32::ZoneRules kSydney = Zone(-600, Rule(4, 1, 0, 3), Rule(10, 1, 0, 2));
const win32::ZoneRules kTokyo = Zone(-540);
const win32::ZoneRules kUTC = Zone(0);

TEST(WindowsLocalTime, ConvertsEveryDateOfTheDatabaseRange) {
  struct Case {
    const char* name;
    const win32::ZoneRules& zone;
    year_month_day day;
    seconds into_day;
    hours offset;
  } cases[] = {
      {"Paris in winter", kParis, 2025y / January / 15, 12h, 1h},
      {"Paris in summer", kParis, 2025y / July / 15, 12h, 2h},
      {"Paris after the change back", kParis, 2025y / October / 26, 4h, 1h},
      {"Paris, 1900", kParis, 1900y / January / 1, 0s, 1h},
      {"Paris, summer of 1900 under the earliest rules", kParis, 1900y / July / 1, 12h, 2h},
      {"Paris, year 1", kParis, 1y / January / 1, 0s, 1h},
      {"Paris, 29 February of year 4", kParis, 4y / February / 29, 12h, 1h},
      {"Paris, the last second", kParis, 9999y / December / 31, 86399s, 1h},
      {"Sydney in January", kSydney, 2025y / January / 15, 12h, 11h},
      {"Sydney in July", kSydney, 2025y / July / 15, 12h, 10h},
      {"Tokyo, no daylight time", kTokyo, 2025y / July / 15, 12h, 9h},
      {"UTC", kUTC, 1601y / January / 1, 0s, 0h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::ZonedTime t = win32::LocalTimeIn(c.zone, c.day, c.into_day);
    EXPECT_EQ(t.offset, c.offset);
    // Paris at noon on 15 July less 2 h is 10:00 UTC. Midnight on 1 January of year 1 less 1 h
    // falls in the year before, and the conversion back must cope with that too.
    EXPECT_EQ(t.instant, sys_days(c.day) + c.into_day - c.offset);
    // And back: the instant has that offset in its zone.
    EXPECT_EQ(win32::ZonedAt(c.zone, t.instant).offset, c.offset);
  }
}

TEST(WindowsLocalTime, FollowsTheMachinesZone) {
  TIME_ZONE_INFORMATION machine{};
  ::GetTimeZoneInformation(&machine);
  // scripts/windows-tests.sh starts Wine in Europe/Paris.
  ASSERT_EQ(machine.Bias, -60) << "the tests set TZ=Europe/Paris";
  ASSERT_EQ(machine.DaylightBias, -60) << "the tests set TZ=Europe/Paris";
  EXPECT_EQ(LocalTime(2025y / July / 15, 12h).instant, sys_days(2025y / July / 15) + 10h);
  EXPECT_EQ(LocalTime(2025y / January / 15, 12h).offset, 1h);
  EXPECT_EQ(LocalTime(1900y / January / 1, 0s).offset, 1h);
  // The instant lies an hour before the first day of year 1, outside the range of the days
  // themselves.
  EXPECT_EQ(LocalTime(1y / January / 1, 0s).instant, sys_days(1y / January / 1) - 1h);
  EXPECT_EQ(LocalTime(9999y / December / 31, 0s).offset, 1h);
  core::ZonedTime now = LocalNow();
  // The two clocks are read one after the other, so they differ a little; 5 s leaves room for a
  // slow machine.
  EXPECT_LT(abs(now.instant - time_point_cast<microseconds>(system_clock::now())), 5s);
  // Either offset is right, depending on the time of year at which the test runs.
  EXPECT_TRUE(now.offset == 1h || now.offset == 2h);
}

TEST(WindowsFiles, KeepUtf8NamesAndReplaceAtomically) {
  testing::TempDir dir;
  std::string folder = PathToUtf8(dir.path()) + "\\Hélène\\Données";
  ASSERT_TRUE(MakeDirs(folder, 0700).has_value());
  ASSERT_TRUE(MakeDirs(folder, 0700).has_value()) << "an existing folder is no error";
  // The u8 literals reach the file system without PathFromUtf8, so a conversion that garbled names
  // the same way in both directions would still be caught here.
  EXPECT_TRUE(fs::is_directory(dir.path() / u8"Hélène" / u8"Données"));

  std::string file = folder + "\\réglages.json";
  auto missing = ReadFile(file);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  // Only the start is compared, as the rest is the cause in other words.
  EXPECT_TRUE(missing.error().message().starts_with("open " + file + ": ")) << missing.error().message();

  ASSERT_TRUE(WriteFileAtomic(file, "first", 0600).has_value());
  // The file exists by now, so this write goes through the replacement and not the first creation.
  ASSERT_TRUE(WriteFileAtomic(file, std::string(100000, 'x'), 0600).has_value());
  EXPECT_EQ(ReadFile(file).value_or(""), std::string(100000, 'x'));
  // The distance between the iterators is the number of entries: réglages.json alone, as clé is
  // created only further down.
  EXPECT_EQ(std::distance(fs::directory_iterator(PathFromUtf8(folder)), fs::directory_iterator()), 1)
      << "no temporary file is left";

  ASSERT_TRUE(CreateFileExclusive(folder + "\\clé", "one", 0600).has_value());
  // The second creation must fail and also leave the first content alone, which the read below
  // checks.
  auto again = CreateFileExclusive(folder + "\\clé", "two", 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code(), std::errc::file_exists);
  EXPECT_EQ(ReadFile(folder + "\\clé").value_or(""), "one");

  // The parent here is a file, so no folder can be made under it.
  auto blocked = MakeDirs(file + "\\sub", 0700);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), std::errc::not_a_directory);
}

// A handle on `path` such as antivirus and indexing tools hold: reading and
// writing shared, deleting not.
HANDLE OpenLikeAnotherProgram(const std::string& path) {
  // FILE_SHARE_DELETE is left out on purpose: replacing a file needs delete access to it, which
  // Windows refuses while such a handle is open.
  return ::CreateFileW(PathFromUtf8(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::size_t FilesIn(const std::string& folder) {
  return std::size_t(std::distance(fs::directory_iterator(PathFromUtf8(folder)), fs::directory_iterator()));
}

TEST(WindowsFiles, ReplacementWaitsForAnotherProgramsHandle) {
  testing::TempDir dir;
  std::string folder = PathToUtf8(dir.path());
  std::string file = folder + "\\config.json";
  ASSERT_TRUE(WriteFileAtomic(file, "old", 0600).has_value());

  // Let go of after a moment: the replacement goes through.
  HANDLE held = OpenLikeAnotherProgram(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle is closed from a second thread because WriteFileAtomic blocks this one; the write
  // must keep trying for longer than these 200 ms.
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::CloseHandle(held);
  });
  auto saved = WriteFileAtomic(file, "new", 0600);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  release.join();
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(ReadFile(file).value_or(""), "new");

  // Held all along: refused, named as the replacement, nothing changed.
  held = OpenLikeAnotherProgram(file);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle stays open for the whole call and is closed before the assertions, so a failure
  // does not leave it behind.
  auto refused = WriteFileAtomic(file, "newer", 0600);
  ::CloseHandle(held);
  ASSERT_FALSE(refused.has_value());
  // The prefix shows that the swap was refused, not the writing of the temporary file.
  EXPECT_TRUE(refused.error().message().starts_with("replace " + file + ": ")) << refused.error().message();
  EXPECT_EQ(ReadFile(file).value_or(""), "new");
  EXPECT_EQ(FilesIn(folder), 1u) << "no temporary file is left";
}

TEST(WindowsFiles, ReadOnlyFileIsNeverReplaced) {
  testing::TempDir dir;
  std::string folder = PathToUtf8(dir.path()) + "\\Données";
  ASSERT_TRUE(MakeDirs(folder, 0700).has_value());
  std::string file = folder + "\\config.json";
  ASSERT_TRUE(WriteFileAtomic(file, "from the backup", 0600).has_value());
  std::wstring wide = PathFromUtf8(file).wstring();
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));

  auto refused = WriteFileAtomic(file, "new", 0600);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), file + " est en lecture seule: enregistrement impossible");
  EXPECT_EQ(refused.error().code(), std::errc::permission_denied);
  EXPECT_EQ(ReadFile(file).value_or(""), "from the backup");
  // The refused write must not have cleared the attribute on its way.
  EXPECT_TRUE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(FilesIn(folder), 1u) << "no temporary file is left";

  // With the attribute gone the same write succeeds, so it alone was the reason for the refusal.
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(WriteFileAtomic(file, "new", 0600).has_value());
  EXPECT_EQ(ReadFile(file).value_or(""), "new");
}

TEST(WindowsProcess, KnowsItsOwnProgram) {
  EXPECT_TRUE(ExecutablePath().ends_with("\\platform_windows_test.exe")) << ExecutablePath();
  EXPECT_EQ(ProcessId(), int(::GetCurrentProcessId()));
  // The accented letter shows whether the variable survives the way to UTF-8.
  testing::ScopedEnv local("LOCALAPPDATA", "C:\\Users\\Zoé\\AppData\\Local");
  EXPECT_EQ(UserDataRoot().value_or(""), "C:\\Users\\Zoé\\AppData\\Local");
}

TEST(WindowsBrowser, StartsTheSystemsRundll32Only) {
  // The marker proves itself first: run, it leaves its trace.
  testing::TempDir dir;
  fs::path marker = PathFromUtf8(TELVORA_MARKER_EXE);
  fs::path trace = dir.path() / "trace.txt";
  // The marker finds the place for its trace in this variable, which child processes inherit.
  testing::ScopedEnv where("TELVORA_MARKER", PathToUtf8(trace));
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION child{};
  // Quoted because the path may hold spaces. CreateProcessW may write into its command line, so it
  // gets a buffer of its own and not a literal.
  std::wstring command = L"\"" + marker.wstring() + L"\"";
  ASSERT_TRUE(::CreateProcessW(marker.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &child));
  ::WaitForSingleObject(child.hProcess, 10000);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  // Without this proof the last check could pass merely because the marker never leaves a trace.
  ASSERT_TRUE(fs::exists(trace));
  fs::remove(trace);

  // Planted in the current folder and first on the search path, it is
  // never the rundll32 that runs.
  fs::copy_file(marker, dir.path() / "rundll32.exe");
  testing::ScopedEnv path("PATH", PathToUtf8(dir.path()) + ";" + std::getenv("PATH"));
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  auto opened = OpenBrowser("http://127.0.0.1:17891");
  // Restored before the assertion, which would otherwise return with the whole process still in
  // the temporary folder.
  fs::current_path(was);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // A started program runs on its own; this gives a planted copy time to leave its trace before
  // the check.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(trace));
}

}  // namespace
}  // namespace telvora::platform
