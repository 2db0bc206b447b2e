/*
 * Checks both digests against known hex values, through the one-shot functions and through the
 * hashers. Vectors supplies one table to the first two tests, which hash each message whole and
 * then in pieces, so a failure in the second alone points at the buffering in Feed. The last test
 * reuses a hasher after Final to check the reset.
 */
#include "firebird/wire/internal/sha.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "firebird/testing/test_bytes.h"

namespace telvora::firebird::wire {
namespace {

// The message owns its bytes because some are built at run time; the digests are views of string
// literals, which outlive every test.
struct Vector {
  std::string message;
  std::string_view sha1, sha256;
};

// FIPS 180-4 examples (NIST's "SHA-1" and "SHA-256" example files) plus
// messages whose padding falls on each side of a block boundary.
std::vector<Vector> Vectors() {
  // With 55 bytes the padding still fits in the same block; 56, 57 and 63 push the length into
  // another. 64 leaves a block of padding alone, 65 starts a second block with one byte, and 119
  // and 120 repeat the 55 and 56 cases one block later.
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
       "rsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699",
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(57, 'a'), "f08f24908d682555111be7ff6f004e78283d989a",
       "f13b2d724659eb3bf47f2dd6af1accc87b81f09f59f2b75e5c0bed6589dfe8c6"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b",
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56",
       "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(120, 'a'), "f34c1488385346a55709ba056ddd08280dd4c6d6",
       "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
  };
}

TEST(Sha, OneShotMatchesPublishedVectors) {
  for (const auto& v : Vectors()) {
    // The text is cut to 64 characters to keep the trace short; the size tells the runs of 'a'
    // apart.
    SCOPED_TRACE(v.message.substr(0, 64) + " (" + std::to_string(v.message.size()) + " bytes)");
    EXPECT_EQ(Hex(Sha1(Bytes(v.message))), v.sha1);
    EXPECT_EQ(Hex(Sha256(Bytes(v.message))), v.sha256);
  }
}

// Every split of the message into two pieces, and byte by byte: the buffering
// across calls must not change the digest.
TEST(Sha, PiecesGiveTheSameDigest) {
  for (const auto& v : Vectors()) {
    // Trying every cut costs time with the square of the length, so the million-byte message is
    // left out.
    if (v.message.size() > 200) continue;
    SCOPED_TRACE(v.message);
    auto bytes = Bytes(v.message);
    // Both ends are included, so the first or the second piece is empty at the extremes.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      Sha1Hasher h1;
      Sha256Hasher h256;
      h1.Update(std::span(bytes).first(cut));
      h1.Update(std::span(bytes).subspan(cut));
      h256.Update(std::span(bytes).first(cut));
      h256.Update(std::span(bytes).subspan(cut));
      // Stops at the first wrong cut, rather than reporting the same fault for each one after it.
      ASSERT_EQ(Hex(h1.Final()), v.sha1) << "cut " << cut;
      ASSERT_EQ(Hex(h256.Final()), v.sha256) << "cut " << cut;
    }
    Sha1Hasher h1;
    Sha256Hasher h256;
    // Single bytes make every block go through the buffer, never the loop in Feed that hashes
    // whole blocks directly.
    for (uint8_t b : bytes) {
      h1.Update(std::span(&b, 1));
      h256.Update(std::span(&b, 1));
    }
    EXPECT_EQ(Hex(h1.Final()), v.sha1);
    EXPECT_EQ(Hex(h256.Final()), v.sha256);
  }
}

TEST(Sha, FinalStartsANewMessage) {
  Sha1Hasher h1;
  Sha256Hasher h256;
  // Seven bytes stay buffered until Final; if they or their length survived it, the digests of
  // "abc" below would differ.
  h1.Update(Bytes("garbage"));
  h256.Update(Bytes("garbage"));
  (void)h1.Final();
  (void)h256.Final();
  h1.Update(Bytes("abc"));
  h256.Update(Bytes("abc"));
  EXPECT_EQ(Hex(h1.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(h256.Final()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace telvora::firebird::wire
