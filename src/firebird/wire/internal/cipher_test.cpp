/*
 * Checks the RC4 and ChaCha20 keystreams byte for byte against published vectors, then how a
 * plugin name, a session key and the server's data become a pair of ciphers. Known inputs are hex
 * text, decoded before use, and results are turned back into hex so that a mismatch prints
 * readably. A cipher moves along its keystream with each Transform, so the order of calls on one
 * object matters and a comparison from the start needs a new object. The keying tests lean on the
 * cipher tests: one takes its expected output from NewArc4 and NewChaCha20, another from OpenSSL.
 */
#include "firebird/wire/internal/cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "firebird/testing/test_bytes.h"
#include "firebird/wire/internal/sha.h"

namespace telvora::firebird::wire {
namespace {

// The keystream from `offset` on, `size` bytes long.
std::string Keystream(StreamCipher& cipher, std::size_t offset, std::size_t size) {
  // Both buffers start as zeros, and zeros XORed with the keystream are the keystream itself. The
  // first call only moves the cipher past `offset` bytes. The cipher is left at `offset + size`,
  // so a second call on the same object would count its offset from there.
  std::vector<uint8_t> skip(offset), out(size);
  cipher.Transform(skip);
  cipher.Transform(out);
  return Hex(out);
}

// Takes exactly 64 hex digits: the array is not initialised, and the copy is bounded by the
// decoded length, not by the array's size.
std::array<uint8_t, 32> Key32(std::string_view hex) {
  std::array<uint8_t, 32> key;
  // Kept in a variable because begin() and end() must come from the same container.
  auto bytes = FromHex(hex);
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// RFC 6229 (keystream at offsets) and the classic RC4 examples.
TEST(Arc4, MatchesPublishedKeystreams) {
  // `offset` counts bytes, while `keystream` is hex at two digits a byte: 64 digits ask for 32
  // bytes. The cases at 240 read bytes 240 to 271 and so cross 256, where RC4's index into its
  // state wraps.
  struct Case {
    std::string_view key;
    std::size_t offset;
    std::string_view keystream;
  } cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050ff25b58995996707e51fbdf08b34d875"},
      {"0102030405060708090a0b0c0d0e0f10", 0,
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 1520,
       "b40110c4190b5622a96116b0017ed297ffa0b514647ec04f6306b892ae661181"},
      {"0102030405060708090a0b0c0d0e0f10", 4080,
       "ff38265c1642c1abe8d3c2fe5e572bf8a36a4c301ae8ac13610ccbc12256cacc"},
      {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 0,
       "dd5bcb0018e922d494759d7c395d02d3c8446f8f77abf737685353eb89a1c9eb"},
      {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 240,
       "af3e30f9c095045938151575c3fb9098f8cb6274db99b80b1d2012a98ed48f0e"},
      {"1ada31d5cf688221c109163908ebe51debb46227c6cc8b37641910833222772a", 4080,
       "d5a39e3dfcc50280bac4a6b5aa0dca7d370b1c1fe655916d97fd0d47ca1d72b8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " @" + std::to_string(c.offset));
    // The decoded key is a temporary gone at the end of this statement, so the cipher must have
    // taken in what it needs of it by then.
    auto cipher = NewArc4(FromHex(c.key));
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(Keystream(*cipher, c.offset, c.keystream.size() / 2), c.keystream);
  }

  // Here `key` and `plain` are the characters themselves, not hex as in the table above; only
  // `cipher` is hex.
  struct Text {
    std::string_view key, plain, cipher;
  } texts[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.key);
    auto data = Bytes(t.plain);
    NewArc4(Bytes(t.key))->Transform(data);
    EXPECT_EQ(Hex(data), t.cipher);
  }
  // RC4's key schedule takes the key's bytes modulo its length, which has no meaning for a length
  // of zero.
  EXPECT_EQ(NewArc4({}), nullptr);
}

// Hex text for Key32, not the key's bytes.
constexpr std::string_view kCountingKey =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr std::string_view kZeroKey =
    "0000000000000000000000000000000000000000000000000000000000000000";

// RFC 8439 sections 2.3.2, 2.4.2 and A.2 (IETF form), and the original
// 8-byte-nonce vectors of draft-agl-tls-chacha20poly1305 section 7.
TEST(ChaCha20, MatchesPublishedVectors) {
  // The nonce's length selects the form: 24 digits are 12 bytes, the IETF form, and 16 digits are
  // 8 bytes, the original one.
  struct Case {
    std::string_view name, key, nonce;
    uint64_t counter;
    std::string plain;  // empty: the keystream itself
    std::string_view out;
  } cases[] = {
      {"RFC 8439 2.3.2 block", kCountingKey, "000000090000004a00000000", 1, "",
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
      {"RFC 8439 2.4.2 sunscreen", kCountingKey, "000000000000004a00000000", 1,
       "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
       "future, sunscreen would be it.",
       "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
       "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
       "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d"},
      {"RFC 8439 A.2 #1", kZeroKey, "000000000000000000000000", 0, "",
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"RFC 8439 A.2 #3 jabberwocky",
       "1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
       "000000000000000000000002", 42,
       "'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were "
       "the borogoves,\nAnd the mome raths outgrabe.",
       "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf166d3df2d721caf9b21e5f"
       "b14c616871fd84c54f9d65b283196c7fe4f60553ebf39c6402c42234e32a356b3e764312a61a5532055716"
       "ead6962568f87d3f3f7704c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
      {"agl TC1", kZeroKey, "0000000000000000", 0, "",
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"agl TC2", "0000000000000000000000000000000000000000000000000000000000000001",
       "0000000000000000", 0, "",
       "4540f05a9f1fb296d7736e7b208e3c96eb4fe1834688d2604f450952ed432d41"
       "bbe2a0b6ea7566d2a5d1e7e20d42af2c53d792b1c43fea817e9ad275ae546963"},
      {"agl TC3", kZeroKey, "0000000000000001", 0, "",
       "de9cba7bf3d69ef5e786dc63973f653a0b49e015adbff7134fcb7df137821031"
       "e85a050278a7084527214f73efc7fa5b5277062eb7a0433e445f41e31afab757"},
      {"agl TC4", kZeroKey, "0100000000000000", 0, "",
       "ef3fdfd6c61578fbf5cf35bd3dd33b8009631634d21e42ac33960bd138e50d32"
       "111e4caf237ee53ca8ad6426194a88545ddc497a0b466e7d6bbdb0041b2f586b"},
      {"agl TC5", kCountingKey, "0001020304050607", 0, "",
       "f798a189f195e66982105ffb640bb7757f579da31602fc93ec01ac56f85ac3c134a4547b733b46413042c944"
       "0049176905d3be59ea1c53f15916155c2be8241a38008b9a26bc35941e2444177c8ade6689de95264986d958"
       "89fb60e84629c9bd9a5acb1cc118be563eb9b3a4a472f82e09a7e778492b562ef7130e88dfe031c79db9d4f7"
       "c7a899151b9a475032b63fc385245fe054e3dd5a97a5f576fe064025d3ce042c566ab2c507b138db853e3d69"
       "59660996546cc9c4a6eafdc777c040d70eaf46f76dad3979e5c5360c3317166a1c894c94a371876a94df7628"
       "fe4eaaf2ccb27d5aaae0ad7ad0f9d4b6ad3b54098746d4524d38407a6deb3ab78fab78c9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = Key32(c.key);
    // Without a plaintext the input is zeros, as many as the expected output has bytes: 128 digits
    // give 64 bytes, one block.
    std::vector<uint8_t> data =
        c.plain.empty() ? std::vector<uint8_t>(c.out.size() / 2, 0) : Bytes(c.plain);
    auto cipher = NewChaCha20(key, FromHex(c.nonce), c.counter);
    ASSERT_NE(cipher, nullptr);
    cipher->Transform(data);
    EXPECT_EQ(Hex(data), c.out);
    // Pieces of every size up to a block and a half: the keystream carries on.
    for (std::size_t piece = 1; piece <= 96; piece += 7) {
      // The input is built anew for each piece size, since Transform overwrites it, and the cipher
      // too, since it must start again at `counter`.
      std::vector<uint8_t> pieces =
          c.plain.empty() ? std::vector<uint8_t>(c.out.size() / 2, 0) : Bytes(c.plain);
      auto again = NewChaCha20(key, FromHex(c.nonce), c.counter);
      // The sizes run 1, 8, 15 and so on to 92. They include 64, exactly one block, and sizes such
      // as 15 whose fifth piece straddles the block boundary, from byte 60 to 74.
      for (std::size_t at = 0; at < pieces.size(); at += piece) {
        // The last piece is cut to what remains, as subspan must not reach past the end: 64 bytes
        // in pieces of 15 leave 4 at offset 60.
        again->Transform(std::span(pieces).subspan(at, std::min(piece, pieces.size() - at)));
      }
      // A failure here ends the whole test, so neither larger pieces nor later cases run after it.
      ASSERT_EQ(Hex(pieces), c.out) << "pieces of " << piece;
    }
  }
}

TEST(ChaCha20, RefusesBadNonceAndCounter) {
  std::array<uint8_t, 32> key{};
  // Sizes next to the valid 8 and 12, and 16, which is a valid size for the ChaCha plugin's data:
  // separating the nonce from the counter belongs to NewWireCiphers, not to this function.
  for (std::size_t size : {0u, 7u, 9u, 11u, 13u, 16u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(NewChaCha20(key, std::vector<uint8_t>(size), 0), nullptr);
  }
  // The first counter that no longer fits in 32 bits is refused with a 12-byte nonce and accepted
  // with an 8-byte one.
  EXPECT_EQ(NewChaCha20(key, std::vector<uint8_t>(12), uint64_t(1) << 32), nullptr);
  EXPECT_NE(NewChaCha20(key, std::vector<uint8_t>(8), uint64_t(1) << 32), nullptr);
}

// The original form carries the counter into its high word; the IETF form
// stops before its 32-bit counter wraps and never hands out reused keystream.
TEST(ChaCha20, CounterEnds) {
  auto key = Key32(kCountingKey);
  std::vector<uint8_t> nonce8 = FromHex("0001020304050607");
  // The 128 bytes read below are the blocks of counters 0xFFFFFFFF and 0x100000000. If the carry
  // were lost, the second would be the block of counter 0 and differ from `high`.
  auto across = NewChaCha20(key, nonce8, 0xFFFFFFFF);
  std::string two_blocks = Keystream(*across, 0, 128);
  auto low = NewChaCha20(key, nonce8, 0xFFFFFFFF);
  auto high = NewChaCha20(key, nonce8, uint64_t(1) << 32);
  EXPECT_EQ(two_blocks, Keystream(*low, 0, 64) + Keystream(*high, 0, 64));
  EXPECT_FALSE(across->Exhausted());

  std::vector<uint8_t> nonce12(12, 7);
  // One block comes out, that of counter 0xFFFFFFFE. The cipher stops there rather than use
  // 0xFFFFFFFF, after which the counter would wrap.
  auto last = NewChaCha20(key, nonce12, 0xFFFFFFFE);
  // The filler is not zero, so bytes that were zeroed can be told from bytes left untouched.
  std::vector<uint8_t> data(130, 0xAA);
  last->Transform(data);
  EXPECT_TRUE(last->Exhausted());
  auto reference = NewChaCha20(key, nonce12, 0xFFFFFFFE);
  std::vector<uint8_t> block(64, 0xAA);
  reference->Transform(block);
  EXPECT_EQ(Hex(std::span(data).first(64)), Hex(block));
  // Of the 130 bytes, the 66 after the first block must be zero, hence 132 digits.
  EXPECT_EQ(Hex(std::span(data).subspan(64)), std::string(132, '0'));

  // The largest counter is accepted at creation, but its block is not handed out: the very first
  // byte is already zeroed.
  auto end64 = NewChaCha20(key, nonce8, UINT64_MAX);
  std::vector<uint8_t> one(1, 0x55);
  end64->Transform(one);
  EXPECT_TRUE(end64->Exhausted());
  EXPECT_EQ(one[0], 0);
}

// GoogleTest builds a new fixture for each test, so a test starts with its own session key.
class WireCiphersTest : public ::testing::Test {
 protected:
  // A SRP session key's size.
  std::vector<uint8_t> session_key_ = FromHex("c6837f71b3a8f342921fe19ac0d08830ef86ab0a");

  // Works on a copy of `text`, which can then be encrypted again, but moves `cipher` on by the
  // text's length.
  static std::string Encrypted(StreamCipher& cipher, std::string_view text) {
    auto data = Bytes(text);
    cipher.Transform(data);
    return Hex(data);
  }
};

TEST_F(WireCiphersTest, KeysEachPluginAsFirebirdDoes) {
  // The expected ciphers are made directly from the hash and the nonce, so this test judges the
  // choice of plugin, the key and the reading of the server's data.
  auto chacha_key = Sha256(session_key_);
  auto nonce12 = FromHex("0102030405060708090a0b0c");
  struct Case {
    std::string_view plugin;
    std::vector<uint8_t> specific;
    std::unique_ptr<StreamCipher> expected;
  };
  // The data's last four bytes 00 00 01 02 read as big-endian give 0x102, that is 258; in the
  // other order they would give 0x02010000. The second Arc4 case varies both the letter case and
  // the ignored data.
  Case cases[] = {
      {"Arc4", {}, NewArc4(session_key_)},
      {"arc4", FromHex("00"), NewArc4(session_key_)},
      {"ChaCha", FromHex("0102030405060708090a0b0c00000000"), NewChaCha20(chacha_key, nonce12, 0)},
      {"ChaCha", FromHex("0102030405060708090a0b0c00000102"),
       NewChaCha20(chacha_key, nonce12, 0x102)},
      {"ChaCha", nonce12, NewChaCha20(chacha_key, nonce12, 0)},
      {"ChaCha64", FromHex("a1a2a3a4a5a6a7a8"),
       NewChaCha20(chacha_key, FromHex("a1a2a3a4a5a6a7a8"), 0)},
  };
  // 150 bytes span two ChaCha blocks and 22 bytes of a third, so the counter's steps are compared
  // too.
  const std::string text(150, 'x');
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + Hex(c.specific));
    auto ciphers = NewWireCiphers(c.plugin, session_key_, c.specific);
    // The message is evaluated only on failure, so error() is not called on a result that holds a
    // value.
    ASSERT_TRUE(ciphers.has_value()) << ciphers.error().message();
    // Computed once and kept, because a second call on the same cipher would continue its
    // keystream.
    std::string expected = Encrypted(*c.expected, text);
    EXPECT_EQ(Encrypted(*ciphers->encrypt, text), expected);
    // The other direction starts from the same key and nonce.
    EXPECT_EQ(Encrypted(*ciphers->decrypt, text), expected);
    // Guards against ciphers that leave the text unchanged, which would agree with each other
    // above.
    EXPECT_NE(expected, Hex(Bytes(text)));
  }
}

// The whole keying (SHA-256 of the session key, nonce and counter taken from
// the server's data) against OpenSSL's ChaCha20: `openssl enc -chacha20 -K
// <sha256 of the key> -iv <counter, little-endian 32 bits><nonce>` over zeros.
TEST_F(WireCiphersTest, ChaChaKeystreamsMatchOpenSsl) {
  struct Case {
    std::string_view plugin, specific, keystream;
  } cases[] = {
      {"ChaCha", "0102030405060708090a0b0c00000000",
       "2154d73504cf37858516fb730a28ba8a02152c017d19d07c221e6a2f7117c5540188115cf16510d2760494e1"
       "e3f5cd3e4643cb7f6cb41de573fe9b8569b470e47c37e058a2450563059d92feb650e527"},
      {"ChaCha", "0102030405060708090a0b0c00000102",
       "e8fe67e6973430f851664959d1979711e8a2ab7fe330b628efac72a4132f3f6b769db85790b5e9efc2ee96bd"
       "38373a2657dcab345c42fe81fe7aa83e4f4bf34f35bd1365b70b76137df98ae2fcd9c619"},
      {"ChaCha64", "a1a2a3a4a5a6a7a8",
       "a582626f014fa7e15c7e2dfcb56b84af3f2d7704911bb0c1efe32c1eb5faa8eb49319e77bdacc0b527fc6542"
       "a617c40746d0753662c2355e5ee854a590ed980533867cbd820eb950c97e3b1c373b1ab9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + std::string(c.specific));
    auto ciphers = NewWireCiphers(c.plugin, session_key_, FromHex(c.specific));
    ASSERT_TRUE(ciphers.has_value()) << ciphers.error().message();
    // 80 bytes take one block and 16 bytes of the next. Each direction has its own position: if
    // both shared one cipher, the second check would get bytes 80 to 159.
    EXPECT_EQ(Keystream(*ciphers->encrypt, 0, 80), c.keystream);
    EXPECT_EQ(Keystream(*ciphers->decrypt, 0, 80), c.keystream);
  }
}

TEST_F(WireCiphersTest, RefusesWhatFirebirdCannotUse) {
  // Each case is meant to fail for one reason. The 15-byte key comes with data of a valid size,
  // and the wrong sizes come with a valid key; 8 and 16 bytes each suit the other ChaCha plugin.
  // The messages are compared whole, so rewording one means changing it here too.
  struct Case {
    std::string_view plugin;
    std::vector<uint8_t> key, specific;
    std::string_view error;
  } cases[] = {
      {"Des", session_key_, {}, "Chiffrement du réseau inconnu: Des"},
      {"", session_key_, {}, "Chiffrement du réseau inconnu: "},
      {"Arc4", {}, {}, "Chiffrement du réseau impossible: clé de session vide"},
      {"ChaCha", std::vector<uint8_t>(15, 1), std::vector<uint8_t>(16),
       "Chiffrement ChaCha impossible: clé de session de 15 octets (16 au moins)"},
      {"ChaCha", session_key_, {}, "Chiffrement ChaCha: données du serveur de 0 octets, 12 ou 16 attendus"},
      {"ChaCha", session_key_, std::vector<uint8_t>(8),
       "Chiffrement ChaCha: données du serveur de 8 octets, 12 ou 16 attendus"},
      {"ChaCha", session_key_, std::vector<uint8_t>(17),
       "Chiffrement ChaCha: données du serveur de 17 octets, 12 ou 16 attendus"},
      {"ChaCha64", session_key_, std::vector<uint8_t>(16),
       "Chiffrement ChaCha64: données du serveur de 16 octets, 8 attendus"},
      {"ChaCha64", session_key_, {}, "Chiffrement ChaCha64: données du serveur de 0 octets, 8 attendus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.plugin) + " " + std::to_string(c.specific.size()));
    auto ciphers = NewWireCiphers(c.plugin, c.key, c.specific);
    // Must stop the test, since error() may only be read when there is no value.
    ASSERT_FALSE(ciphers.has_value());
    EXPECT_EQ(ciphers.error().message(), c.error);
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
