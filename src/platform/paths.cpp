/*
 * Converts between UTF-8 strings and paths through char8_t text, which std::filesystem takes as
 * UTF-8 on every system, and builds the error with which WriteFileAtomic refuses a read-only file.
 */
#include "platform/files.h"

namespace telvora::platform {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

core::Error ReadOnlyError(const std::string& path) {
  return core::Error(path + " est en lecture seule: enregistrement impossible",
                     std::make_error_code(std::errc::permission_denied));
}

}  // namespace telvora::platform
