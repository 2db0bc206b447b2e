// A folder of the program's own for a library's temporary files.
#pragma once

#include <string>

#include "core/error.h"

namespace telvora::platform {

// An empty folder that no other user can enter, made under the system's
// folder for temporary files (TMPDIR when it is an absolute path, else /tmp;
// Windows: the user's own, GetTempPath), removed with all that it holds
// when the object goes. Move-only; not thread-safe.
class TempFolder {
 public:
  // Fails with "dossier temporaire impossible: <cause>".
  [[nodiscard]] static core::Result<TempFolder> Make();

  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  ~TempFolder();

  // UTF-8.
  const std::string& Path() const { return path_; }
  // The path as the C runtime's narrow file functions (fopen, open, stat)
  // read it: on Windows in the system's code page, or the folder's short
  // name when its long one has a letter that the code page lacks (Make
  // fails when neither can be written); elsewhere Path().
  const std::string& NarrowPath() const { return narrow_; }

 private:
  TempFolder(std::string path, std::string narrow) : path_(std::move(path)), narrow_(std::move(narrow)) {}
  void Remove() noexcept;

  std::string path_, narrow_;
};

}  // namespace telvora::platform
