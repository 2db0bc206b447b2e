#include "config/manager.h"

#include <mutex>

#include "core/json_reader.h"
#include "platform/files.h"

namespace telvora::config {
namespace {

// The record as stored: every Config key at the top level, then the secrets
// in protected form.
struct diskConfig {
  Config config;
  std::string ProtectedPassword;
  std::string ProtectedConnectorKey;
};

core::Result<std::string> Encode(const diskConfig& d) {
  const Config& c = d.config;
  core::json::Writer w(core::json::Writer::Layout::kIndented);
  w.BeginObject();
  WriteMembers(w, c);
  if (!d.ProtectedPassword.empty()) {
    w.Key("protected_password");
    w.String(d.ProtectedPassword);
  }
  if (!d.ProtectedConnectorKey.empty()) {
    w.Key("protected_connector_key");
    w.String(d.ProtectedConnectorKey);
  }
  w.EndObject();
  return std::move(w).Finish();
}

core::Status Decode(std::string_view text, diskConfig& d) {
  Config& c = d.config;
  // "password" and "connector_key" name no field here: a secret in clear in
  // the file is never taken.
  std::vector<core::json::Field> fields = ReadFields(c, false);
  fields.push_back({"protected_password", &d.ProtectedPassword});
  fields.push_back({"protected_connector_key", &d.ProtectedConnectorKey});
  return core::json::DecodeObject(text, fields, core::json::Trailing::kWhiteSpaceOnly);
}

// The folder that holds `path` (UTF-8 both ways).
std::string Folder(const std::string& path) {
  return platform::PathToUtf8(platform::PathFromUtf8(path).parent_path());
}

// Orders this process's reads and replacements of the file: on Windows a
// replacement is refused while a read has the file open.
std::mutex& FileMutex() {
  static std::mutex mu;
  return mu;
}

core::Result<std::string> ReadLocked(const std::string& path) {
  std::lock_guard lock(FileMutex());
  return platform::ReadFile(path);
}

}  // namespace

Loaded Manager::Load() const {
  auto text = ReadLocked(path_);
  if (!text) {
    if (text.error().code() == std::errc::no_such_file_or_directory) return {DefaultConfig(), {}};
    return {Config(), std::move(text).error()};
  }
  diskConfig disk;
  if (auto decoded = Decode(*text, disk); !decoded) return {Config(), std::move(decoded).error()};

  auto password = protector_->Unprotect(disk.ProtectedPassword);
  if (!password) return {Config(), std::move(password).error()};
  disk.config.Password = std::move(*password);

  auto key = protector_->Unprotect(disk.ProtectedConnectorKey);
  if (!key) return {std::move(disk.config), std::move(key).error()};
  disk.config.ConnectorKey = std::move(*key);
  return {std::move(disk.config), {}};
}

core::Status Manager::Save(const Config& config) const {
  diskConfig disk{config, {}, {}};
  disk.config.Password.clear();
  disk.config.ConnectorKey.clear();
  ASSIGN_OR_RETURN(disk.ProtectedPassword, protector_->Protect(config.Password));
  ASSIGN_OR_RETURN(disk.ProtectedConnectorKey, protector_->Protect(config.ConnectorKey));
  ASSIGN_OR_RETURN(std::string text, Encode(disk));

  std::lock_guard lock(FileMutex());
  RETURN_IF_ERROR(platform::MakeDirs(Folder(path_), 0700));
  return platform::WriteFileAtomic(path_, text, 0600);
}

core::Result<std::string> DefaultPath() {
  auto root = platform::UserDataRoot();
  if (!root) return core::Fail("LOCALAPPDATA indisponible");
  return platform::PathToUtf8((platform::PathFromUtf8(*root) / "Telvora" / "config.json").lexically_normal());
}

core::Result<Manager> NewManager() {
  ASSIGN_OR_RETURN(std::string path, DefaultPath());
  return Manager(path, DefaultProtector(Folder(path)));
}

}  // namespace telvora::config
