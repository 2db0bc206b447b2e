// The settings file as the store reads it: never crashes; a file it reads
// without error is written back by Save and read again to the same record.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/manager.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    char pattern[] = "/tmp/telvora-fuzz-settings-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvora::config;
  static Manager manager((Folder() / "config.json").string(), DefaultProtector(Folder().string()));
  {
    std::ofstream out(Folder() / "config.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  Loaded first = manager.Load();
  if (first.error) return 0;
  if (!manager.Save(first.config)) std::abort();
  Loaded second = manager.Load();
  if (second.error || !(second.config == first.config)) std::abort();
  return 0;
}
