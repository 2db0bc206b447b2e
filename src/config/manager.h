// The configuration store: one settings file per user, secrets protected.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "config/protector.h"
#include "core/error.h"

namespace telvora::config {

// What Load gives: the settings, and the error met, if any. With an error the
// settings are all empty, except when only the connector key could not be
// restored: then they hold everything else, the password included.
struct Loaded {
  Config config;
  std::optional<core::Error> error;
};

// The store. Holds the settings path and the protector, fixed when made;
// caches nothing. Thread-safe: reads and saves of the file are serialized
// process-wide, saves replace it atomically, loads read it anew each time.
class Manager {
 public:
  Manager(std::string path, std::shared_ptr<const Protector> protector)
      : path_(std::move(path)), protector_(std::move(protector)) {}

  const std::string& Path() const { return path_; }

  // No file (or folder): DefaultConfig and no error; nothing is created.
  // Unreadable file, bad JSON, wrong types: all-empty settings and the error.
  // Keys are matched without regard to case; absent keys stay empty; the
  // secrets come only from "protected_password" / "protected_connector_key".
  Loaded Load() const;

  // Protects both secrets, then writes the file (folder mode 0700, file mode
  // 0600) in its two-space layout; an empty secret leaves its key out. On any
  // error the file is left as it was: a read-only file gives
  // platform::ReadOnlyError, a replacement that fails "replace <path>: ...".
  [[nodiscard]] core::Status Save(const Config& config) const;

 private:
  std::string path_;
  std::shared_ptr<const Protector> protector_;
};

// The settings path: <user data folder>/Telvora/config.json, cleaned.
// Fails with "LOCALAPPDATA indisponible" when there is no such folder.
[[nodiscard]] core::Result<std::string> DefaultPath();
// The store at DefaultPath with the platform's protector.
[[nodiscard]] core::Result<Manager> NewManager();

}  // namespace telvora::config
