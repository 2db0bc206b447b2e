// Protection of the two secrets before they reach the settings file.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace telvora::config {

// Turns a secret into a protected text (Base64) and back, in the scope of the
// current user. Contract of every implementation: an empty argument gives an
// empty result and no error, without any platform call; with every error the
// text result is empty; Unprotect(Protect(s)) == s, byte for byte.
// Implementations are thread-safe.
class Protector {
 public:
  virtual ~Protector() = default;
  [[nodiscard]] virtual core::Result<std::string> Protect(std::string_view secret) const = 0;
  [[nodiscard]] virtual core::Result<std::string> Unprotect(std::string_view text) const = 0;
};

// The platform's protector for the settings kept in `folder`. Windows: the
// Data Protection API in user scope. Elsewhere: authenticated encryption
// under a per-user key file in `folder` (mode 0600), made on first use.
std::shared_ptr<const Protector> DefaultProtector(const std::string& folder);

}  // namespace telvora::config
