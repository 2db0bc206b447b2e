/*
 * Seals secrets with libsodium's secretbox and opens them again, using one key file per user.
 * Protect and Unprotect both get the key from Key, which reads the file once, keeps the key in
 * guarded memory and hands out a pointer that stays valid as long as the protector. Only Protect
 * lets Key create a missing file. The sealed bytes are nonce, then MAC, then ciphertext, and
 * travel as Base64.
 */
#include "config/sodium_protector.h"

#include <sodium.h>

#include <cstring>
#include <filesystem>

#include "core/base64.h"
#include "platform/files.h"

namespace telvora::config {
namespace {

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacSize = crypto_secretbox_MACBYTES;

std::unexpected<core::Error> ProtectError(std::string cause) {
  return core::Fail("DPAPI protection: " + cause);
}
std::unexpected<core::Error> UnprotectError(std::string cause) {
  return core::Fail("DPAPI déchiffrement: " + cause);
}

// Zeroes a buffer that held key or secret bytes when it goes.
struct Wiped {
  // The destructor clears size() bytes of the current buffer, so growing or shortening the string
  // while it holds a secret would leave bytes behind.
  std::string bytes;
  ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

sodiumProtector::sodiumProtector(std::string key_path) : key_path_(std::move(key_path)) {}

sodiumProtector::~sodiumProtector() {
  if (key_ != nullptr) sodium_free(key_);
}

// Holds mu_ for the whole load, so one protector loads its key once. A failure is not remembered:
// key_ stays null and the next call tries again.
core::Result<const unsigned char*> sodiumProtector::Key(bool create) const {
  std::lock_guard lock(mu_);
  if (key_ != nullptr) return key_;
  if (sodium_init() < 0) return core::Fail("libsodium indisponible");

  auto stored = platform::ReadFile(key_path_);
  // Any other read error skips creation, since a new key could not open texts already sealed under
  // the old one.
  if (!stored && stored.error().code() == std::errc::no_such_file_or_directory && create) {
    Wiped fresh{std::string(kKeySize, '\0')};
    randombytes_buf(fresh.bytes.data(), kKeySize);
    auto folder = std::filesystem::path(key_path_).parent_path().string();
    RETURN_IF_ERROR(platform::MakeDirs(folder, 0700));
    auto created = platform::CreateFileExclusive(key_path_, fresh.bytes, 0600);
    if (!created && created.error().code() != std::errc::file_exists) {
      return core::Fail(created.error());
    }
    // Whoever won a race to create the key, the file now holds the one key.
    stored = platform::ReadFile(key_path_);
  }
  if (!stored) {
    if (stored.error().code() == std::errc::no_such_file_or_directory) {
      return core::Fail("aucune clé de protection pour cet utilisateur (" + key_path_ + ")");
    }
    return core::Fail(stored.error());
  }
  Wiped bytes{std::move(*stored)};
  if (bytes.bytes.size() != kKeySize) {
    return core::Fail("clé de protection endommagée (" + key_path_ + ")");
  }
  auto* key = static_cast<unsigned char*>(sodium_malloc(kKeySize));
  if (key == nullptr) return core::Fail("mémoire protégée indisponible");
  std::memcpy(key, bytes.bytes.data(), kKeySize);
  sodium_mprotect_readonly(key);
  key_ = key;
  return key_;
}

core::Result<std::string> sodiumProtector::Protect(std::string_view secret) const {
  if (secret.empty()) return std::string();
  auto key = Key(/*create=*/true);
  if (!key) return ProtectError(key.error().message());

  // For the 6-byte "secret" this is 24 + 16 + 6 = 46 bytes.
  std::string sealed(kNonceSize + kMacSize + secret.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // A fresh random nonce for each call: the same secret gives a different text each time, and
  // reusing a nonce under one key would break the encryption.
  randombytes_buf(out, kNonceSize);
  crypto_secretbox_easy(out + kNonceSize, reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), out, *key);
  return core::Base64Encode(sealed);
}

core::Result<std::string> sodiumProtector::Unprotect(std::string_view text) const {
  if (text.empty()) return std::string();
  ASSIGN_OR_RETURN(std::string sealed, core::Base64Decode(text));
  // Below 24 + 16 = 40 bytes the subtractions that size the plaintext would wrap around.
  if (sealed.size() < kNonceSize + kMacSize) {
    return UnprotectError("données protégées trop courtes");
  }
  auto key = Key(/*create=*/false);
  if (!key) return UnprotectError(key.error().message());

  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  Wiped plain{std::string(sealed.size() - kNonceSize - kMacSize, '\0')};
  // The MAC is checked first; on a mismatch nothing of plain is returned.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.bytes.data()),
                                 in + kNonceSize, sealed.size() - kNonceSize, in, *key) != 0) {
    return UnprotectError(
        "les données n'ont pas été protégées avec la clé de cet utilisateur, ou sont endommagées");
  }
  return std::string(plain.bytes);
}

std::shared_ptr<const Protector> DefaultProtector(const std::string& folder) {
  return std::make_shared<sodiumProtector>(
      (std::filesystem::path(folder) / "protector.key").string());
}

}  // namespace telvora::config
