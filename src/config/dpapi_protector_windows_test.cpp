// The Data Protection API under the store, as the Windows program uses it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "config/manager.h"
#include "core/base64.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace telvora::config {
namespace {

using testing::ReadAll;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteAll;

// Each call makes a new protector, so a secret sealed by one object is restored by another:
// nothing needed for restoring may live in the object itself.
std::shared_ptr<const Protector> Dpapi() { return DefaultProtector(""); }

TEST(DpapiProtector, RestoresEverySecretByteForByte) {
  // The explicit length of 10 keeps the NUL and the six characters after it; without it the string
  // would end at "nul". The others cover a single byte, accented and markup characters, a large
  // input and a four-byte UTF-8 character.
  const std::string secrets[] = {"a", "mot de passe é <&>", std::string("nul\0inside", 10), std::string(100000, 'x'),
                                 "\xF0\x9F\x94\x91"};
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.size());
    auto sealed = Dpapi()->Protect(secret);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
    // A protector that merely encoded the secret would pass the round trip below, so plain Base64
    // is ruled out here.
    EXPECT_NE(*sealed, core::Base64Encode(secret));
    EXPECT_EQ(sealed->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    auto back = Dpapi()->Unprotect(*sealed);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, secret);
    // Line breaks inside the Base64 text change nothing.
    std::string wrapped = *sealed;
    // The later position goes first, so that 3 still counts from the original text. One break
    // falls between groups of four characters, the other inside the first group.
    wrapped.insert(8, "\r\n");
    wrapped.insert(3, "\n");
    EXPECT_EQ(Dpapi()->Unprotect(wrapped).value_or("<error>"), secret);
  }
  // Empty text maps to empty text both ways, without a call to the system, so an unset secret
  // stays unset.
  EXPECT_EQ(Dpapi()->Protect("").value_or("<error>"), "");
  EXPECT_EQ(Dpapi()->Unprotect("").value_or("<error>"), "");
}

TEST(DpapiProtector, RefusesWhatItCannotRestore) {
  // Not Base64: the decoder's error, without the prefix.
  auto not_base64 = Dpapi()->Unprotect("abc%");
  ASSERT_FALSE(not_base64.has_value());
  // Positions count from zero: the "%" follows three valid characters.
  EXPECT_EQ(not_base64.error().message(), "illegal base64 data at input byte 3");

  // Damaged bytes: the system refuses them, with its own error code kept.
  std::string sealed = core::Base64Decode(*Dpapi()->Protect("secret")).value();
  // XOR with a nonzero value is certain to change the byte, and the length stays the same, so the
  // text is still valid Base64 and the refusal has to come from the system.
  sealed[sealed.size() - 3] ^= 0x5a;
  auto damaged = Dpapi()->Unprotect(core::Base64Encode(sealed));
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().message().starts_with("DPAPI déchiffrement: ")) << damaged.error().message();
  // Something must follow the prefix: the system's own message.
  EXPECT_GT(damaged.error().message().size(), std::string("DPAPI déchiffrement: ").size());
  EXPECT_TRUE(damaged.error().code()) << "the system's error code is kept";
}

// The threads share the process-wide Crypt32 object, whose mutex makes one caller load the library
// and look up each procedure while the others wait and then reuse the result.
TEST(DpapiProtector, ManyFirstCallsAtOnceBindTheLibraryOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own secret, so a result handed to the wrong thread would count as a
      // failure.
      std::string secret = "secret " + std::to_string(i);
      auto sealed = Dpapi()->Protect(secret);
      if (!sealed || Dpapi()->Unprotect(*sealed).value_or("") != secret) ++failures;
    });
  }
  // Joining comes before the count is read, and before the vector goes: destroying a thread that
  // is still joinable ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

TEST(WindowsManager, KeepsSecretsProtectedInAUserFolderOfAnyName) {
  TempDir dir;
  // The accented folder checks that the path survives the conversions between UTF-8 and wide
  // characters. The trailing backslash must not be doubled in the settings path. None of these
  // folders is created here, so the save has to make them.
  std::string root = platform::PathToUtf8(dir.path()) + "\\Hélène\\AppData\\Local\\";
  ScopedEnv local("LOCALAPPDATA", root);
  auto manager = NewManager();
  ASSERT_TRUE(manager.has_value()) << manager.error().message();
  EXPECT_EQ(manager->Path(), root + "Telvora\\config.json");

  Config c = DefaultConfig();
  c.Password = "mot de passe é";
  c.ConnectorKey = "clé-connecteur";
  ASSERT_TRUE(manager->Save(c).has_value());
  std::filesystem::path file = platform::PathFromUtf8(manager->Path());
  ASSERT_TRUE(std::filesystem::exists(file));
  std::string text = ReadAll(file);
  // The searches use unaccented pieces of the secrets, so a different encoding or escaping of "é"
  // could not hide a leak.
  EXPECT_EQ(text.find("mot de passe"), std::string::npos);
  EXPECT_EQ(text.find("connecteur"), std::string::npos);
  EXPECT_NE(text.find("\"protected_password\": \""), std::string::npos);
  // JSON doubles each backslash, and the C++ literal doubles it again: four here are two in the
  // file and one in the setting.
  EXPECT_NE(text.find("\"database_path\": \"D:\\\\VORNEX\\\\"), std::string::npos) << text;

  Loaded loaded = manager->Load();
  ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message();
  // The defaulted comparison covers the whole record, so both secrets must come back exactly as
  // well.
  EXPECT_EQ(loaded.config, c);

  // A password that cannot be restored costs every setting.
  std::string sealed = core::Base64Decode(*Dpapi()->Protect("pw")).value();
  sealed[sealed.size() - 3] ^= 1;
  WriteAll(file, R"({"firebird_host":"h","protected_password":")" + core::Base64Encode(sealed) + "\"}");
  loaded = manager->Load();
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_TRUE(loaded.error->message().starts_with("DPAPI déchiffrement: ")) << loaded.error->message();
  // The readable host "h" is dropped too, and the result is the empty record with port 0, not
  // DefaultConfig with its port 3050.
  EXPECT_EQ(loaded.config, Config{});
}

// One manager serves two saving and two loading threads, 50 rounds each, so 100 saves compete with
// 100 loads. A file exists before they start, so no load can fail merely for want of one.
TEST(WindowsManager, ReadsAndSavesOfTheProgramNeverCollide) {
  // A replacement is refused while any handle is open on the file: the
  // page's loads and the buttons' saves run at once.
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", platform::PathToUtf8(dir.path()));
  auto manager = NewManager();
  ASSERT_TRUE(manager.has_value());
  Config c = DefaultConfig();
  c.Password = "pw";
  ASSERT_TRUE(manager->Save(c).has_value());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Even threads save and odd ones load. Failures are counted and checked once after the
        // joins.
        if (t % 2 == 0) {
          if (!manager->Save(c)) ++failures;
        } else if (manager->Load().error) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

TEST(WindowsManager, ReadOnlySettingsAreRefusedAndKept) {
  TempDir dir;
  ScopedEnv local("LOCALAPPDATA", platform::PathToUtf8(dir.path()));
  auto manager = NewManager();
  ASSERT_TRUE(manager.has_value());
  Config c = DefaultConfig();
  c.Password = "pw";
  ASSERT_TRUE(manager->Save(c).has_value());
  std::filesystem::path file = platform::PathFromUtf8(manager->Path());
  const std::string before = ReadAll(file);
  // Restored from a backup, the file keeps its read-only mark.
  ASSERT_TRUE(::SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_READONLY));

  // The new host differs from the saved "localhost", so a write that slipped through would show
  // both in the file's bytes and in the loaded record.
  c.Host = "other";
  auto saved = manager->Save(c);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), manager->Path() + " est en lecture seule: enregistrement impossible");
  EXPECT_EQ(ReadAll(file), before);
  // The read-only mark stops saving alone; loading still works.
  EXPECT_EQ(manager->Load().config.Host, "localhost");
  ::SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The path is normalized as well: "x\..", doubled separators and a final "." disappear, and
// forward slashes become backslashes. An empty variable fails just like an unset one.
TEST(WindowsManager, SettingsPathComesFromLocalAppDataAlone) {
  struct Case {
    std::optional<std::string> local;
    std::string want;  // empty: fails
  } cases[] = {
      {"C:\\Users\\Zoé\\AppData\\Local", "C:\\Users\\Zoé\\AppData\\Local\\Telvora\\config.json"},
      {"C:\\Users\\u\\AppData\\Local\\", "C:\\Users\\u\\AppData\\Local\\Telvora\\config.json"},
      {"C:\\Users\\u\\x\\..\\Local\\\\.", "C:\\Users\\u\\Local\\Telvora\\config.json"},
      {"C:/Users/u/Local", "C:\\Users\\u\\Local\\Telvora\\config.json"},
      {"", ""},
      {std::nullopt, ""},
  };
  // No fallback on Windows: these are never looked at.
  ScopedEnv home("USERPROFILE", "C:\\Users\\u"), xdg("XDG_DATA_HOME", "C:\\xdg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local.value_or("(unset)"));
    // Set anew for each case, before DefaultPath reads it; nullopt stands for an unset variable.
    ScopedEnv local("LOCALAPPDATA", c.local);
    auto path = DefaultPath();
    if (c.want.empty()) {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().message(), "LOCALAPPDATA indisponible");
    } else {
      ASSERT_TRUE(path.has_value()) << path.error().message();
      EXPECT_EQ(*path, c.want);
    }
  }
}

}  // namespace
}  // namespace telvora::config
