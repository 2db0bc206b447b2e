/*
 * Exercises the libsodium protector directly, without the settings store. Texts are sealed by one
 * protector and opened by the same one, by a second on the same key file, or by one with a
 * different key. The remaining tests look at the key file itself: when it appears, its mode and
 * size, and what a missing or damaged one does to the errors.
 */
#include "config/sodium_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base64.h"
#include "support/temp_dir.h"

namespace telvora::config {
namespace {

using testing::TempDir;

class ProtectorTest : public ::testing::Test {
 protected:
  std::string key_path() const { return dir_ / "Telvora/protector.key"; }
  TempDir dir_;
  // Declared after dir_ because its initialiser calls key_path(), which reads dir_.
  sodiumProtector protector_{key_path()};
};

TEST_F(ProtectorTest, RoundTripsSecretsByteForByte) {
  for (const std::string& secret : std::vector<std::string>{"a", " ", "Mot de passe é à œ € –", "\x01\xff\x00z", "😀 long " + std::string(5000, 'x')}) {
    auto text = protector_.Protect(secret);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    // Short secrets are left out of the search: a lone "a" can turn up in Base64 by chance.
    if (secret.size() > 8) {
      EXPECT_EQ(text->find(secret), std::string::npos);
    }
    auto back = protector_.Unprotect(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, secret);
  }
}

TEST_F(ProtectorTest, EmptyGivesEmptyWithoutTouchingTheKey) {
  EXPECT_EQ(protector_.Protect("").value(), "");
  EXPECT_EQ(protector_.Unprotect("").value(), "");
  EXPECT_FALSE(std::filesystem::exists(key_path()));
}

TEST_F(ProtectorTest, KeyFileIsPrivateAndShared) {
  auto text = protector_.Protect("secret");
  ASSERT_TRUE(text.has_value());
  struct stat st;
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Another protector on the same key file (a later run) reads it back.
  sodiumProtector later(key_path());
  EXPECT_EQ(later.Unprotect(*text).value(), "secret");
}

TEST_F(ProtectorTest, ToleratesLineBreaksInTheText) {
  std::string text = protector_.Protect("secret").value();
  // The breaks fall after 5 and 12 characters, the first inside a group of four, so the decoder
  // must drop them before it groups.
  std::string broken = text.substr(0, 5) + "\r\n" + text.substr(5, 7) + "\n" + text.substr(12);
  EXPECT_EQ(protector_.Unprotect(broken).value(), "secret");
}

TEST_F(ProtectorTest, RefusesDamagedOrForeignTexts) {
  std::string text = protector_.Protect("secret").value();
  std::string sealed = core::Base64Decode(text).value();
  // Flips one bit of the last ciphertext byte, enough for the MAC check to fail.
  sealed.back() ^= 1;
  sodiumProtector other(dir_ / "other.key");
  struct Case {
    std::string name, text, error_prefix;
  } cases[] = {
      {"not base64", "abc$", "illegal base64 data at input byte 3"},
      {"damaged", core::Base64Encode(sealed), "DPAPI déchiffrement: "},
      {"too short", core::Base64Encode("short"), "DPAPI déchiffrement: "},
      {"another key", other.Protect("secret").value(), "DPAPI déchiffrement: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto back = protector_.Unprotect(c.text);
    ASSERT_FALSE(back.has_value());
    EXPECT_TRUE(back.error().message().starts_with(c.error_prefix)) << back.error().message();
  }
}

TEST_F(ProtectorTest, UnprotectWithoutAnyKeyFailsAndCreatesNone) {
  sodiumProtector other(dir_ / "other.key");
  // The text is sound, but protector_ has no key file and Unprotect does not ask for one to be
  // made.
  auto back = protector_.Unprotect(other.Protect("secret").value());
  ASSERT_FALSE(back.has_value());
  EXPECT_TRUE(back.error().message().starts_with("DPAPI déchiffrement: aucune clé"));
  EXPECT_FALSE(std::filesystem::exists(key_path()));
}

TEST_F(ProtectorTest, DamagedKeyFileFailsProtect) {
  testing::WriteAll(key_path(), "too short");
  // Key refuses the 9 bytes where it needs 32 and does not replace the file.
  auto text = protector_.Protect("secret");
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().message().starts_with("DPAPI protection: ")) << text.error().message();
}

}  // namespace
}  // namespace telvora::config
