/*
 * Runs the configuration store against real files in a temporary folder, with the libsodium
 * protector doing the encryption. The tests save or hand-write config.json, load it, then compare
 * the settings, the error, the file's bytes or its mode. Each manager() call builds a new store
 * and protector, so whatever Load returns has passed through the disk, key included. The last test
 * leaves the fixture and drives DefaultPath and NewManager through environment variables.
 */
#include "config/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "config/sodium_protector.h"
#include "support/temp_dir.h"

namespace telvora::config {
namespace {

using testing::ReadAll;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteAll;

class ManagerTest : public ::testing::Test {
 protected:
  std::string settings_path() const { return dir_ / "Telvora/config.json"; }
  Manager manager() const { return Manager(settings_path(), DefaultProtector(dir_ / "Telvora")); }
  std::string file() const { return ReadAll(settings_path()); }
  void WriteSettings(const std::string& text) const { WriteAll(settings_path(), text); }

  TempDir dir_;
};

TEST_F(ManagerTest, MissingFileGivesDefaultsAndCreatesNothing) {
  Loaded loaded = manager().Load();
  EXPECT_FALSE(loaded.error.has_value());
  EXPECT_EQ(loaded.config, DefaultConfig());
  EXPECT_EQ(loaded.config.Port, 3050);
  EXPECT_EQ(loaded.config.PriceField, "PV1_HT");
  EXPECT_EQ(loaded.config.Depot, "000001");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Telvora"));
}

TEST_F(ManagerTest, SavesDefaultsInTheExactLayout) {
  ASSERT_TRUE(manager().Save(DefaultConfig()).has_value());
  // The whole text is compared, which fixes key order, indentation and the missing final newline.
  // Four backslashes in this literal are two in the file and one in the setting. An empty username
  // is still written.
  EXPECT_EQ(file(),
            "{\n"
            "  \"firebird_host\": \"localhost\",\n"
            "  \"firebird_port\": 3050,\n"
            "  \"database_path\": \"D:\\\\VORNEX\\\\QUARVELT2024.FDB\",\n"
            "  \"username\": \"\",\n"
            "  \"cloud_api_url\": \"" TELVORA_DEFAULT_CLOUD_URL_FOR_TESTS "\",\n"
            "  \"price_field\": \"PV1_HT\",\n"
            "  \"depot\": \"000001\"\n"
            "}");
  struct stat st;
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "Telvora").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(ManagerTest, SecretsReachTheFileOnlyProtected) {
  Config c = DefaultConfig();
  c.Username = "SYSDBA";
  c.Password = "mot de passe é <&>";
  c.ConnectorKey = "clé-connecteur";
  c.Database = "/opt/db/base.fdb";
  ASSERT_TRUE(manager().Save(c).has_value());
  std::string text = file();
  // The searches use plain ASCII parts of the secrets, which would show up even if the JSON writer
  // escaped the accents or the <&>.
  EXPECT_EQ(text.find("mot de passe"), std::string::npos);
  EXPECT_EQ(text.find("connecteur"), std::string::npos);
  EXPECT_NE(text.find("\n  \"depot\": \"000001\",\n  \"protected_password\": \""), std::string::npos);
  EXPECT_NE(text.find("\",\n  \"protected_connector_key\": \""), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  Loaded loaded = manager().Load();
  ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message();
  EXPECT_EQ(loaded.config, c);
}

TEST_F(ManagerTest, EmptySecretsLeaveTheirKeysOut) {
  Config c = DefaultConfig();
  c.Password = "p";
  ASSERT_TRUE(manager().Save(c).has_value());
  EXPECT_NE(file().find("protected_password"), std::string::npos);
  EXPECT_EQ(file().find("protected_connector_key"), std::string::npos);
  // Save rewrites the file whole from the given settings, so clearing the password removes the key
  // written a moment ago instead of leaving the old text behind.
  c.Password.clear();
  ASSERT_TRUE(manager().Save(c).has_value());
  EXPECT_EQ(file().find("protected_"), std::string::npos);
  EXPECT_EQ(manager().Load().config, c);
}

// Decoding starts from an empty Config, not from DefaultConfig. A file holding just a host
// therefore loads with no port, price field or depot, where a missing file would give 3050, PV1_HT
// and 000001.
TEST_F(ManagerTest, LoadsByTheClassicRules) {
  struct Case {
    std::string name, text;
    Config want;
  } cases[] = {
      {"only a host: no defaults filled in", R"({"firebird_host":"srv"})", Config{.Host = "srv"}},
      {"keys in capitals", R"({"FIREBIRD_PORT":3051,"Depot":"7"})", Config{.Port = 3051, .Depot = "7"}},
      {"clear secrets ignored", R"({"password":"x","PASSWORD":"y","connector_key":"k"})", Config{}},
      {"null values", R"({"firebird_host":null,"firebird_port":null})", Config{}},
      {"later duplicate wins", R"({"depot":"1","depot":"2"})", Config{.Depot = "2"}},
      {"white space after the value", "{\"username\":\"u\"}\n\n", Config{.Username = "u"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.text);
    Loaded loaded = manager().Load();
    ASSERT_FALSE(loaded.error.has_value()) << loaded.error->message();
    EXPECT_EQ(loaded.config, c.want);
  }
}

// An empty file is an error, unlike a missing one. Numbers are judged by their form as well as
// their value: 3e3 is refused for the port though it equals 3000.
TEST_F(ManagerTest, BadFilesGiveEmptySettingsAndTheReaderError) {
  std::string cases[] = {
      R"({"firebird_port":"3050"})",
      R"({"firebird_port":3050.5})",
      R"({"firebird_port":3e3})",
      R"({"firebird_host":5})",
      R"({"firebird_host":"a"} x)",
      R"({"firebird_host":"a"}{})",
      "",
      "not json",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    WriteSettings(text);
    Loaded loaded = manager().Load();
    EXPECT_TRUE(loaded.error.has_value());
    // In the two cases with text after the object the host may already be decoded; Load returns a
    // new Config on error, so the "a" must not show.
    EXPECT_EQ(loaded.config, Config{});
  }
}

TEST_F(ManagerTest, UnreadableFileIsAnError) {
  // The path exists but can't be read as a file, so the error code is not
  // no_such_file_or_directory and Load must not fall back to the defaults.
  std::filesystem::create_directories(settings_path());  // a folder where the file should be
  Loaded loaded = manager().Load();
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_EQ(loaded.config, Config{});
  // Nor can it be replaced, and the message says which step failed.
  auto saved = manager().Save(DefaultConfig());
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message().starts_with("replace " + settings_path() + ": ")) << saved.error().message();
}

TEST_F(ManagerTest, ReadOnlyFileIsRefusedAndKept) {
  Config c = DefaultConfig();
  c.Password = "pw";
  ASSERT_TRUE(manager().Save(c).has_value());
  const std::string before = file();
  // A file restored from a backup without its write permission.
  ASSERT_EQ(::chmod(settings_path().c_str(), 0400), 0);
  c.Host = "other";
  auto saved = manager().Save(c);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), settings_path() + " est en lecture seule: enregistrement impossible");
  EXPECT_EQ(saved.error().code(), std::errc::permission_denied);
  EXPECT_EQ(file(), before);
  struct stat st;
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  // The password set above forced a key to be created, which is why two entries are expected and
  // not one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path() / "Telvora"),
                          std::filesystem::directory_iterator()),
            2)
      << "the file and the key, no temporary file";
  // Writable again, it is replaced as before.
  ASSERT_EQ(::chmod(settings_path().c_str(), 0600), 0);
  ASSERT_TRUE(manager().Save(c).has_value());
  EXPECT_EQ(manager().Load().config.Host, "other");
}

TEST_F(ManagerTest, SecretFailuresCostWhatTheyMust) {
  Config c = DefaultConfig();
  c.Password = "pw";
  c.ConnectorKey = "key";
  ASSERT_TRUE(manager().Save(c).has_value());
  std::string good = file();

  // A connector key that is not Base64 costs only the key.
  std::string bad_key = good.substr(0, good.find("\"protected_connector_key\"")) +
                        "\"protected_connector_key\": \"%%%\"\n}";
  WriteSettings(bad_key);
  Loaded loaded = manager().Load();
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_EQ(loaded.error->message(), "illegal base64 data at input byte 0");
  // Load restores the password first, so by the time the connector key fails everything else is in
  // place and is returned with the error.
  Config want = c;
  want.ConnectorKey.clear();
  EXPECT_EQ(loaded.config, want);

  // A password protected under another key costs everything.
  sodiumProtector other(dir_ / "other.key");
  // Well-formed Base64 of the right length, sealed under other.key: it gets through the decoder
  // and the size check and fails at authentication.
  std::string foreign = *other.Protect("pw");
  std::string bad_password = R"({"firebird_host":"h","protected_password":")" + foreign + "\"}";
  WriteSettings(bad_password);
  loaded = manager().Load();
  ASSERT_TRUE(loaded.error.has_value());
  EXPECT_TRUE(loaded.error->message().starts_with("DPAPI déchiffrement: ")) << loaded.error->message();
  EXPECT_EQ(loaded.config, Config{});
}

TEST_F(ManagerTest, OverlappingSavesNeverLeaveAMixedFile) {
  Config a = DefaultConfig();
  // Unequal lengths make a mix visible: bytes of the longer record left behind the shorter one
  // would break the JSON.
  a.Host = std::string(5000, 'a');
  a.Password = "secret a";
  Config b = DefaultConfig();
  b.Host = std::string(7000, 'b');
  b.ConnectorKey = "key b";
  std::vector<std::thread> threads;
  std::atomic<bool> bad_read{false};
  for (int t = 0; t < 4; ++t) {
    // Threads 1 and 3 save a, 0 and 2 save b, 100 saves in all. Each protector is new, so the
    // first saves also race to create the key file, and the loads depend on all of them ending up
    // with one key.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(manager().Save(t % 2 ? a : b).has_value());
        Loaded loaded = manager().Load();
        // Another thread may have saved since, so either record is a correct answer, but an error
        // or anything else is not.
        if (loaded.error || (loaded.config != a && loaded.config != b)) bad_read = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad_read);
  // Nothing but the settings file and the key are left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "Telvora")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "protector.key"}));
}

// LOCALAPPDATA comes first, then XDG_DATA_HOME, then .local/share under HOME. An empty variable
// counts as unset and a relative XDG_DATA_HOME is passed over; /tmp/a/../la//. shows the path
// being normalised after the file name is joined.
TEST(DefaultPath, FollowsTheUserDataFolder) {
  struct Case {
    std::optional<std::string> local, xdg, home;
    std::string want;  // empty: fails
  } cases[] = {
      {"/tmp/la", "/x", "/h", "/tmp/la/Telvora/config.json"},
      {"/tmp/la/", std::nullopt, std::nullopt, "/tmp/la/Telvora/config.json"},
      {"/tmp/a/../la//.", std::nullopt, std::nullopt, "/tmp/la/Telvora/config.json"},
      {"", "/x", "/h", "/x/Telvora/config.json"},
      {std::nullopt, "relative", "/h", "/h/.local/share/Telvora/config.json"},
      {std::nullopt, std::nullopt, "/h", "/h/.local/share/Telvora/config.json"},
      {"", "", "", ""},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedEnv local("LOCALAPPDATA", c.local), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    auto path = DefaultPath();
    if (c.want.empty()) {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().message(), "LOCALAPPDATA indisponible");
      EXPECT_FALSE(NewManager().has_value());
    } else {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, c.want);
      EXPECT_EQ(NewManager()->Path(), c.want);
    }
  }
}

}  // namespace
}  // namespace telvora::config
