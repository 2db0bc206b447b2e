// How the Windows program finds fbclient.dll: stand-in libraries (built from
// tests/windows/fbclient_stub.cpp) placed beside this test program, in a
// registered Firebird instance, and in the current folder.
#include "firebird/library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace telvora::firebird::client {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kInstances[] = L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances";

fs::path ProgramFolder() { return platform::PathFromUtf8(platform::ExecutablePath()).parent_path(); }

// A file that exists for one scope.
class Placed {
 public:
  // The target folder may not exist yet, and a copy left by an earlier run is overwritten.
  Placed(const fs::path& from, fs::path to) : to_(std::move(to)) {
    fs::create_directories(to_.parent_path());
    fs::copy_file(from, to_, fs::copy_options::overwrite_existing);
  }
  Placed(const std::string& content, fs::path to) : to_(std::move(to)) { testing::WriteAll(to_, content); }
  // A library still loaded cannot be deleted, only renamed out of the way.
  ~Placed() {
    // remove() returns false without an error when the file is already gone, so only a real
    // failure leads to the rename. The tick count keeps the new name from meeting an earlier
    // leftover, and a failed rename is ignored.
    std::error_code failed;
    if (!fs::remove(to_, failed) && failed) {
      fs::rename(to_, to_.string() + "." + std::to_string(::GetTickCount64()), failed);
    }
  }

 private:
  fs::path to_;
};

// The machine's registered default instance, for one scope.
class Registered {
 public:
  explicit Registered(const fs::path& root) {
    // The trailing backslash gives RegisteredRoot() something to strip. The byte count below
    // includes the closing null, hence size() + 1.
    std::wstring value = root.wstring() + L"\\";
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kInstances, L"DefaultInstance", REG_SZ, value.c_str(),
                      DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
  ~Registered() { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kInstances, L"DefaultInstance"); }
};

fs::path Stub(const char* name) { return ProgramFolder() / name; }

// LoadMaster() keeps its first success for the whole process, so these failures show only where no
// library has loaded yet. The first part also needs a machine with no registered client of its
// own.
TEST(LoadMaster, FailsClearlyUntilALibraryIsFound) {
  testing::TempDir dir;
  // One in the current folder is never taken.
  Placed current(Stub("fbclient_stub.dll"), dir.path() / "fbclient.dll");
  fs::path was = fs::current_path();
  fs::current_path(dir.path());
  auto missing = LoadMaster();
  // Restored before the assertions, which can leave the test early.
  fs::current_path(was);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "bibliothèque cliente Firebird introuvable");

  struct Case {
    const char* name;
    bool beside;  // else in the registered instance's folder
    std::string content;  // empty: the library without fb_get_master_interface
    std::string error;
  } cases[] = {
      {"a 2.5 client beside the program", true, "", "bibliothèque cliente Firebird 3 ou plus récente requise"},
      {"a 2.5 client of the instance", false, "", "bibliothèque cliente Firebird 3 ou plus récente requise"},
      {"a file that is no library", true, "not a DLL", "bibliothèque cliente Firebird inutilisable: "},
  };
  testing::TempDir instance;
  Registered registered(instance.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path where = c.beside ? ProgramFolder() / "fbclient.dll" : instance.path() / "fbclient.dll";
    // Lives for one case only: a file left beside the program would be found first and hide the
    // next case's.
    auto placed = c.content.empty() ? std::make_unique<Placed>(Stub("fbclient_stub_old.dll"), where)
                                    : std::make_unique<Placed>(c.content, where);
    auto loaded = LoadMaster();
    ASSERT_FALSE(loaded.has_value());
    // The third message goes on with the path and the system's cause, so only its start is
    // compared.
    EXPECT_TRUE(loaded.error().message().starts_with(c.error)) << loaded.error().message();
  }
}

TEST(LoadMaster, TakesTheProgramsOwnLibraryBeforeTheInstancesAndKeepsIt) {
  testing::TempDir instance;
  Registered registered(instance.path());
  // Were the instance searched first, this old stub would make the call fail.
  Placed old(Stub("fbclient_stub_old.dll"), instance.path() / "fbclient.dll");
  Placed beside(Stub("fbclient_stub.dll"), ProgramFolder() / "fbclient.dll");
  auto loaded = LoadMaster();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  // Compared as a number; the pointer is not followed.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*loaded), 0x5eedu);
  // Answered from the pointer kept by the first call, with no new search.
  EXPECT_EQ(*LoadMaster(), *loaded);
}

// Reaches the search only in a process where no earlier call has succeeded. Nothing is placed
// beside the program, so the search goes on to the instance's folder.
TEST(LoadMaster, FindsTheRegisteredInstancesLibrary) {
  testing::TempDir instance;
  Registered registered(instance.path());
  Placed found(Stub("fbclient_stub.dll"), instance.path() / "fbclient.dll");
  auto loaded = LoadMaster();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*loaded), 0x5eedu);
}

}  // namespace
}  // namespace telvora::firebird::client
