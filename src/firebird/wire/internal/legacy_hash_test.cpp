#include "firebird/wire/internal/legacy_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace telvora::firebird::wire {
namespace {

// The worked example of DES's usual walkthrough, NBS known-answer tests and
// the all-zero and all-one blocks (the same answers as OpenSSL's des-ecb).
TEST(Des, MatchesPublishedVectors) {
  struct Case {
    uint64_t key, plain, cipher;
  } cases[] = {
      {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
      {0x0E329232EA6D0D73, 0x8787878787878787, 0x0000000000000000},
      {0x0101010101010101, 0x95F8A5E5DD31D900, 0x8000000000000000},
      {0x0000000000000000, 0x0000000000000000, 0x8CA64DE9C1B123A7},
      {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x7359B2163E4EDC58},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key << " " << c.plain);
    EXPECT_EQ(DesEncrypt(c.key, c.plain), c.cipher);
    // Parity bits are not part of the key.
    EXPECT_EQ(DesEncrypt(c.key ^ 0x0101010101010101, c.plain), c.cipher);
  }
}

// Published crypt(3) results; 9zQP3LMZ/MJh. is the hash Firebird's other
// drivers send for SYSDBA's "masterkey" over Legacy_Auth.
TEST(Crypt, MatchesPublishedHashes) {
  struct Case {
    std::string_view key, salt, hash;
  } cases[] = {
      {"masterkey", "9z", "9zQP3LMZ/MJh."},
      {"password", "ab", "abJnggxhB/yWI"},
      {"test", "aa", "aaqPiZY5xR5l."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Crypt(c.key, c.salt), c.hash);
  }
}

TEST(Crypt, KeepsOnlyWhatDesCrypt) {
  struct Case {
    std::string key, same_as;
  } cases[] = {
      {"masterkey", "masterke"},                // 8 bytes
      {"longer than eight", "longer t"},
      {std::string("ab\0cd", 5), "ab"},         // NUL ends the key
      {"\xe9" "abc", "iabc"},                   // low 7 bits: 0xE9 is 'i' + 0x80
      {std::string("\x80", 1), std::string()},  // a key byte of no bits, not an end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.same_as);
    EXPECT_EQ(Crypt(c.key, "9z"), Crypt(c.same_as, "9z"));
    EXPECT_EQ(Crypt(c.key, "9z").size(), 13u);
  }
  // The salt and every one of the first 8 bytes change the result.
  EXPECT_NE(Crypt("masterkey", "9z").substr(2), Crypt("masterkey", "9y").substr(2));
  EXPECT_NE(Crypt("masterkey", "9z"), Crypt("masterKey", "9z"));
  EXPECT_NE(Crypt("masterkey", "9z"), Crypt("masterkay", "9z"));
}

TEST(Crypt, RefusesSaltsOutsideItsAlphabet) {
  const std::string_view salts[] = {"", "9", "9!", "!z", "9 ", std::string_view("9\0", 2), "\xc3\xa9"};
  for (std::string_view salt : salts) {
    SCOPED_TRACE(salt);
    EXPECT_EQ(Crypt("masterkey", salt), "");
  }
  EXPECT_EQ(Crypt("masterkey", "9zMORE"), "9zQP3LMZ/MJh.");
}

TEST(LegacyPasswordHash, IsCryptWithFirebirdsSaltLessTheSalt) {
  EXPECT_EQ(LegacyPasswordHash("masterkey"), "QP3LMZ/MJh.");
  EXPECT_EQ(LegacyPasswordHash("masterke"), "QP3LMZ/MJh.");
  for (std::string_view password : {"", "a", "SYSDBA", "mot de passe é"}) {
    SCOPED_TRACE(password);
    std::string hash = LegacyPasswordHash(password);
    EXPECT_EQ(hash.size(), 11u);
    EXPECT_EQ("9z" + hash, Crypt(password, "9z"));
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
