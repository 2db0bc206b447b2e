// The protector used off Windows: libsodium's secretbox (XSalsa20-Poly1305)
// under a random 32-byte key kept in a per-user key file with mode 0600.
#pragma once

#include <mutex>
#include <string>

#include "config/protector.h"

namespace telvora::config {

// The protected text is Base64 of nonce + ciphertext. Failures read like the
// Windows protector's: "DPAPI protection: <cause>" and
// "DPAPI déchiffrement: <cause>"; a text that is not Base64 fails with the
// decoder's error alone. The key is read (or, by Protect, created) on first
// use and kept in guarded memory for the life of the protector.
class sodiumProtector : public Protector {
 public:
  explicit sodiumProtector(std::string key_path);
  ~sodiumProtector() override;
  sodiumProtector(const sodiumProtector&) = delete;
  sodiumProtector& operator=(const sodiumProtector&) = delete;

  core::Result<std::string> Protect(std::string_view secret) const override;
  core::Result<std::string> Unprotect(std::string_view text) const override;

 private:
  // The key, loaded on first call; created when missing and `create` holds.
  core::Result<const unsigned char*> Key(bool create) const;

  std::string key_path_;
  mutable std::mutex mu_;
  mutable unsigned char* key_ = nullptr;  // sodium_malloc'ed, guarded by mu_ until set
};

}  // namespace telvora::config
