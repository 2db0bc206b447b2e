// File-system operations whose details differ by operating system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace telvora::platform {

// Paths are held as UTF-8 text. These convert without going through the
// system's code page (Windows would read "é" as two characters).
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The per-user folder under which the program keeps its own folder. Windows:
// LOCALAPPDATA. Elsewhere: LOCALAPPDATA when set and not empty, else
// XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Empty when none is available. UTF-8.
std::optional<std::string> UserDataRoot();

// The whole content of the file at `path`. Errors read "open <path>: <cause>"
// and keep the system error code.
[[nodiscard]] core::Result<std::string> ReadFile(const std::string& path);

// Creates `path` and its missing parents with permission bits `mode`; an
// existing folder is no error.
[[nodiscard]] core::Status MakeDirs(const std::string& path, unsigned mode);

// Replaces the file at `path` with `data` so that a reader sees either the old
// or the new content, never a mix: a temporary file beside it with permission
// bits `mode` is written, flushed and renamed over `path`. A read-only file
// (Windows' attribute; elsewhere, no write permission for its owner) is left
// as it is and refused with ReadOnlyError. On Windows a replacement refused
// because another program has the file open is tried again for about half a
// second. A failed replacement reads "replace <path>: <cause>".
[[nodiscard]] core::Status WriteFileAtomic(const std::string& path, std::string_view data,
                                           unsigned mode);

// "<path> est en lecture seule: enregistrement impossible", with the code
// std::errc::permission_denied.
core::Error ReadOnlyError(const std::string& path);

}  // namespace telvora::platform

namespace telvora::platform {

// Creates the file `path` holding `data` with permission bits `mode`, all at
// once: readers never see it partly written. Fails with the code
// std::errc::file_exists, leaving it untouched, when `path` exists already.
[[nodiscard]] core::Status CreateFileExclusive(const std::string& path, std::string_view data,
                                               unsigned mode);

}  // namespace telvora::platform
