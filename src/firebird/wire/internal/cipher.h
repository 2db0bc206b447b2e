// The stream ciphers of Firebird's wire encryption (plugins "Arc4",
// "ChaCha" and "ChaCha64") and the pair a connection keys from its login.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.h"

namespace telvora::firebird::wire {

// A keystream XORed over the data. Transform works in place and the keystream
// continues across calls, so splitting the data anywhere gives the same
// result. A cipher holds key material, wiped on destruction; it belongs to one
// thread at a time.
class StreamCipher {
 public:
  virtual ~StreamCipher() = default;
  virtual void Transform(std::span<uint8_t> data) = 0;
  // True once the keystream has run out (ChaCha's block counter would wrap:
  // 256 GiB in the 32-bit form). From then on Transform zeroes the data rather
  // than reuse keystream, and the connection must be dropped, as Firebird's
  // own plugin breaks it.
  virtual bool Exhausted() const { return false; }
};

// RC4 keyed with all of `key`, the first keystream byte unskipped. `key`
// must not be empty (nullptr otherwise).
std::unique_ptr<StreamCipher> NewArc4(std::span<const uint8_t> key);

// ChaCha20 (20 rounds). A 12-byte nonce gives the IETF form (RFC 8439:
// 32-bit block counter, which must then fit in 32 bits); an 8-byte nonce the
// original form (64-bit counter, 64-bit nonce). Returns nullptr for any other
// nonce size or a counter too large for the form.
std::unique_ptr<StreamCipher> NewChaCha20(std::span<const uint8_t, 32> key,
                                          std::span<const uint8_t> nonce, uint64_t counter);

struct WireCiphers {
  std::unique_ptr<StreamCipher> encrypt, decrypt;
};

// The pair a connection uses after the server accepted `plugin` ("Arc4",
// "ChaCha" or "ChaCha64", any letter case), keyed as Firebird keys them from
// the login's session key (SRP's, 20 bytes) and the plugin's specific data
// sent by the server:
//   Arc4      RC4 keyed with the session key itself; specific data ignored.
//   ChaCha    ChaCha20 keyed with SHA-256(session key), IETF form; the data
//             is 16 bytes, a 12-byte nonce then the initial block counter in
//             big-endian order (Firebird's server sends it as zero), or
//             12 bytes of nonce with the counter at zero.
//   ChaCha64  the same key, original form; the data is the 8-byte nonce and
//             the counter starts at zero.
// Both directions start from the same key and nonce, as Firebird's do.
// Fails (French message) for an unknown plugin, an empty session key (or one
// under 16 bytes for ChaCha, which Firebird refuses too) and specific data of
// another size.
[[nodiscard]] core::Result<WireCiphers> NewWireCiphers(std::string_view plugin,
                                                       std::span<const uint8_t> session_key,
                                                       std::span<const uint8_t> specific_data);

}  // namespace telvora::firebird::wire
