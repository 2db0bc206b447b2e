#include "platform/temp_folder.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.h"

namespace telvora::platform {

void TempFolder::Remove() noexcept {
  if (path_.empty()) return;
  // Nothing more can be done about a file that another program holds open
  // here; the system's cleaning of its temporary folder takes it later.
  std::error_code ignored;
  std::filesystem::remove_all(PathFromUtf8(path_), ignored);
  path_.clear();
  narrow_.clear();
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), narrow_(std::exchange(other.narrow_, {})) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    narrow_ = std::exchange(other.narrow_, {});
  }
  return *this;
}

TempFolder::~TempFolder() { Remove(); }

}  // namespace telvora::platform
