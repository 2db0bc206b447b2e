// Our crypt against the system's own (libcrypt), on Linux only.
#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

#include "firebird/wire/internal/legacy_hash.h"

namespace telvora::firebird::wire {
namespace {

// Copies the hash out before returning, since crypt_r's result can point into the local `data`. A
// null result becomes "(null)", which matches neither a 13-character hash nor the empty string
// Crypt returns for a bad salt.
std::string SystemCrypt(const std::string& key, const std::string& salt) {
  crypt_data data{};
  const char* out = crypt_r(key.c_str(), salt.c_str(), &data);
  return out ? std::string(out) : std::string("(null)");
}

TEST(Crypt, MatchesTheSystemCrypt) {
  // Lengths run across the 8-byte limit, so "abcdefgh" and "abcdefghi" must hash alike. No key
  // holds a NUL, which c_str() would cut short. In "\x80\x81\x82" the first byte has no low 7
  // bits, yet must not end the key.
  const std::string keys[] = {
      "",          "a",         "ab",         "abc",        "abcd",       "abcde",
      "abcdef",    "abcdefg",   "abcdefgh",   "abcdefghi",  "masterkey",  "SYSDBA",
      "Passw0rd!", "        ",  "~~~~~~~~",   "\x7f\x7f",   "\x01",       "mot de passe é",
      "\xe9t\xe9", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", "\x80\x81\x82", "0123456789abcdefghij",
  };
  const std::string salts[] = {"9z", "..", "//", "./", "zz", "ZZ", "aZ", "Z9", "0a", "ab", "Q.", "/z"};
  for (const auto& salt : salts) {
    for (const auto& key : keys) {
      SCOPED_TRACE(testing::PrintToString(key) + " / " + salt);
      EXPECT_EQ(Crypt(key, salt), SystemCrypt(key, salt));
    }
  }
  // Every salt character, in both positions.
  const std::string alphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (char c : alphabet) {
    // The fixed 'k' isolates one position at a time.
    for (const std::string& salt : {std::string{c, 'k'}, std::string{'k', c}}) {
      SCOPED_TRACE(salt);
      EXPECT_EQ(Crypt("secret", salt), SystemCrypt("secret", salt));
    }
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
