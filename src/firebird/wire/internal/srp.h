// The client side of Firebird's SRP logins (plugins "Srp" and "Srp256"):
// SRP-6a over Firebird's fixed 1024-bit group, in Firebird's own flavour.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace telvora::firebird::wire {

// The digest of the client proof M: SHA-1 for plugin "Srp", SHA-256 for
// "Srp256". Everything else in the exchange uses SHA-1 in both.
enum class SrpHash { kSha1, kSha256 };

struct SrpProof {
  // What the client sends as its second plugin data: M as upper-case hex
  // text without leading zeros, the way Firebird writes big numbers.
  std::vector<uint8_t> proof;
  // K = SHA-1 of the shared secret (20 bytes), the key of wire encryption.
  std::vector<uint8_t> session_key;
};

// One login attempt. Firebird's flavour, for which the server sources are the
// only reference:
//   N, g     the 1024-bit prime of Firebird's srp.cpp, g = 2
//   k        SHA-1(N | g padded with zeros to N's 128 bytes)
//   x        SHA-1(salt | SHA-1(user ":" password)), where salt is the hex
//            text the server sent, hashed as text
//   u        SHA-1(A | B)
//   S        (B - k*g^x) ^ ((a + u*x) mod N) mod N
//   K        SHA-1(S)
//   M        H(H(N)^H(g) mod N | H(user) | salt | A | B | K), H the plugin's
//            hash; H(N)^H(g) is a modular power, not an exclusive or
// Numbers enter hashes as big-endian bytes without leading zeros. `user` is
// hashed exactly as given: Firebird's client hashes the login after its own
// normalisation (an unquoted name upper-cased), so the caller passes that.
// A client is used from one thread; it wipes its private key on destruction.
class SrpClient {
 public:
  // A fresh private key: 128 random bytes reduced mod N (drawn again in the
  // never-seen case that gives a public key of 0 or 1). If the system's
  // random source fails, PublicKey is empty and Proof returns that error.
  SrpClient();
  // The given private key (big-endian, any length), reduced mod N: for tests.
  // A key giving a public key of 0 or 1 makes Proof fail.
  explicit SrpClient(std::span<const uint8_t> private_key);
  ~SrpClient();
  SrpClient(SrpClient&&) noexcept;
  SrpClient& operator=(SrpClient&&) noexcept;
  SrpClient(const SrpClient&) = delete;
  SrpClient& operator=(const SrpClient&) = delete;

  // The first plugin data the client sends: A = g^a mod N as upper-case hex
  // text without leading zeros.
  std::vector<uint8_t> PublicKey() const;

  // From the server's plugin data, the proof to send and the session key.
  // That data is two length-prefixed texts (lengths as 2 bytes, low byte
  // first): the salt (1 to 64 hex digits) and B (1 to 256 hex digits, any
  // case), which together fill the data exactly. Fails (French message) for
  // data of any other shape, for B = 0 or 1 mod N (Firebird's own check,
  // which covers SRP-6a's B mod N = 0), or when the private key was unusable.
  [[nodiscard]] core::Result<SrpProof> Proof(std::string_view user, std::string_view password,
                                             std::span<const uint8_t> server_data,
                                             SrpHash hash) const;

 private:
  void SetPrivateKey(std::span<const uint8_t> private_key);

  // a mod N and A, big-endian, 128 bytes each.
  std::array<uint8_t, 128> private_key_{};
  std::array<uint8_t, 128> public_key_{};
  std::string error_;
};

}  // namespace telvora::firebird::wire
