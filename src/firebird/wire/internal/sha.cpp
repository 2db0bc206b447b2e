/*
 * Computes SHA-1 and SHA-256 over messages given whole or in pieces. Update passes its data to
 * Feed, which runs the hasher's Block on each full 64 bytes and keeps the rest in buffer_; Final
 * has Pad close the message, then writes the state out big-endian. Between calls buffered_ stays
 * below 64 and length_ holds the bytes seen since the last reset. The two hashers differ in their
 * state size, constants and rounds, while Feed and Pad serve both through a callable.
 */
#include "firebird/wire/internal/sha.h"

#include <bit>
#include <cstring>

#include "firebird/wire/internal/wipe.h"

namespace telvora::firebird::wire {
namespace {

constexpr std::array<uint32_t, 5> kSha1Init = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                               0xC3D2E1F0};
constexpr std::array<uint32_t, 8> kSha256Init = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// One constant per round, indexed by t in Block, so the order matters.
constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Each byte is widened before the shift, since a plain uint8_t would become a signed int and a top
// byte from 0x80 up would reach its sign bit. Bytes 61 62 63 80 load as 0x61626380.
uint32_t LoadBig32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreBig32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The Merkle-Damgard frame both digests share: whole blocks go to `block`,
// the tail waits in `buffer`; Pad appends 0x80, zeros and the bit length.
template <class Hasher>
void Feed(Hasher& h, std::array<uint8_t, 64>& buffer, std::size_t& buffered, uint64_t& length,
          std::span<const uint8_t> data) {
  // Counts message bytes across calls; padding bypasses Feed, so it never enters the total.
  length += data.size();
  const uint8_t* p = data.data();
  std::size_t n = data.size();
  // A waiting tail must be completed first to keep the bytes in order. With 60 buffered and 10
  // new, 4 complete the block and 6 are left for the code below.
  if (buffered > 0) {
    std::size_t take = std::min(n, buffer.size() - buffered);
    std::memcpy(buffer.data() + buffered, p, take);
    buffered += take;
    p += take;
    n -= take;
    // The input ran out before the block was full. Falling through would set buffered to n, now 0,
    // and lose the tail.
    if (buffered < buffer.size()) return;
    h(buffer.data());
    buffered = 0;
  }
  // Full blocks are hashed straight from the caller's memory, without passing through the buffer.
  for (; n >= 64; p += 64, n -= 64) h(p);
  if (n > 0) std::memcpy(buffer.data(), p, n);
  buffered = n;
}

template <class Hasher>
void Pad(Hasher& h, std::array<uint8_t, 64>& buffer, std::size_t& buffered, uint64_t length) {
  uint64_t bits = length * 8;
  // There is room for this byte because Feed leaves at most 63 buffered.
  buffer[buffered++] = 0x80;
  // The last 8 bytes are reserved for the length. A 55-byte tail reaches 56 here and fits in one
  // block; a 56-byte tail reaches 57 and needs a second.
  if (buffered > 56) {
    std::memset(buffer.data() + buffered, 0, 64 - buffered);
    h(buffer.data());
    buffered = 0;
  }
  std::memset(buffer.data() + buffered, 0, 56 - buffered);
  StoreBig32(buffer.data() + 56, uint32_t(bits >> 32));
  StoreBig32(buffer.data() + 60, uint32_t(bits));
  h(buffer.data());
  buffered = 0;
}

}  // namespace

Sha1Hasher::Sha1Hasher() : state_(kSha1Init) {}
Sha1Hasher::~Sha1Hasher() {
  Wipe(std::as_writable_bytes(std::span(state_)));
  // Final does not clear the buffer, so the last padded block may still be in it.
  Wipe(std::as_writable_bytes(std::span(buffer_)));
}

void Sha1Hasher::Block(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = LoadBig32(block + 4 * t);
  for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  // Eighty rounds in four groups of twenty, each with its own mixing function and constant; the
  // second and fourth share the same function.
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = temp;
  }
  // Adding to the old state, rather than replacing it, chains this block to those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  // The first 16 words are the message block itself, so the schedule is as sensitive as the input.
  Wipe(std::as_writable_bytes(std::span(w)));
}

void Sha1Hasher::Update(std::span<const uint8_t> data) {
  auto block = [this](const uint8_t* p) { Block(p); };
  Feed(block, buffer_, buffered_, length_, data);
}

std::array<uint8_t, 20> Sha1Hasher::Final() {
  auto block = [this](const uint8_t* p) { Block(p); };
  Pad(block, buffer_, buffered_, length_);
  std::array<uint8_t, 20> digest;
  for (int i = 0; i < 5; ++i) StoreBig32(digest.data() + 4 * i, state_[i]);
  // Pad has already set buffered_ to 0, so state and length are all that is left to reset.
  state_ = kSha1Init;
  length_ = 0;
  return digest;
}

Sha256Hasher::Sha256Hasher() : state_(kSha256Init) {}
Sha256Hasher::~Sha256Hasher() {
  Wipe(std::as_writable_bytes(std::span(state_)));
  Wipe(std::as_writable_bytes(std::span(buffer_)));
}

void Sha256Hasher::Block(const uint8_t* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = LoadBig32(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    // Unsigned addition wraps modulo 2^32, as the algorithm requires.
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + sum1 + ch + kSha256K[t] + w[t];
    uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = sum0 + maj;
    // The shift runs from h down to a so that each variable is read before it is overwritten; e
    // takes the old d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
  Wipe(std::as_writable_bytes(std::span(w)));
}

void Sha256Hasher::Update(std::span<const uint8_t> data) {
  auto block = [this](const uint8_t* p) { Block(p); };
  Feed(block, buffer_, buffered_, length_, data);
}

std::array<uint8_t, 32> Sha256Hasher::Final() {
  auto block = [this](const uint8_t* p) { Block(p); };
  Pad(block, buffer_, buffered_, length_);
  std::array<uint8_t, 32> digest;
  for (int i = 0; i < 8; ++i) StoreBig32(digest.data() + 4 * i, state_[i]);
  state_ = kSha256Init;
  length_ = 0;
  return digest;
}

std::array<uint8_t, 20> Sha1(std::span<const uint8_t> data) {
  Sha1Hasher h;
  h.Update(data);
  return h.Final();
}

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data) {
  Sha256Hasher h;
  h.Update(data);
  // The digest is returned by value, and the local hasher wipes its state as it goes out of scope.
  return h.Final();
}

}  // namespace telvora::firebird::wire
