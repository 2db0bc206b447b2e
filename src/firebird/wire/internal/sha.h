// SHA-1 and SHA-256 (FIPS 180-4), the digests of Firebird's SRP logins and
// of the ChaCha wire key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace telvora::firebird::wire {

// The digest of `data`.
std::array<uint8_t, 20> Sha1(std::span<const uint8_t> data);
std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data);

// A digest fed in pieces: Update any number of times, then Final once.
// Final returns the digest of everything given so far and resets the hasher,
// which may then start a new message. Its state is wiped on destruction since
// it may have seen a password. One hasher belongs to one thread at a time.
class Sha1Hasher {
 public:
  Sha1Hasher();
  ~Sha1Hasher();
  void Update(std::span<const uint8_t> data);
  std::array<uint8_t, 20> Final();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 5> state_;
  std::array<uint8_t, 64> buffer_;
  std::size_t buffered_ = 0;
  uint64_t length_ = 0;
};

class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  void Update(std::span<const uint8_t> data);
  std::array<uint8_t, 32> Final();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_;
  std::size_t buffered_ = 0;
  uint64_t length_ = 0;
};

}  // namespace telvora::firebird::wire
