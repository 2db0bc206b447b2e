#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace telvora::platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  int Close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::optional<std::string> NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> UserDataRoot() {
  if (auto local = NonEmptyEnv("LOCALAPPDATA")) return local;
  if (auto xdg = NonEmptyEnv("XDG_DATA_HOME"); xdg && xdg->front() == '/') return xdg;
  if (auto home = NonEmptyEnv("HOME")) return *home + "/.local/share";
  return std::nullopt;
}

core::Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return core::Fail(core::Error::System("open " + path, LastError()));
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::Error::System("read " + path, LastError()));
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  return data;
}

core::Status MakeDirs(const std::string& path, unsigned mode) {
  std::filesystem::path target(path);
  std::filesystem::path current;
  for (const auto& part : target) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0 || errno == EEXIST) {
      if (errno == EEXIST) {
        struct stat st;
        if (::stat(current.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
          return core::Fail(core::Error::System("mkdir " + current.string(),
                                                std::make_error_code(std::errc::not_a_directory)));
        }
      }
      errno = 0;
      continue;
    }
    return core::Fail(core::Error::System("mkdir " + current.string(), LastError()));
  }
  return {};
}

namespace {

// Writes `data` to a new temporary file beside `path` and hands its name to
// `publish`, which moves it into place; the temporary file never survives. A
// failure of `publish` is reported under the name `op`.
core::Status WriteThenPublish(const std::string& path, std::string_view data, unsigned mode, std::string_view op,
                              int (*publish)(const char* from, const char* to)) {
  std::string temp = path + ".tmp-XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return core::Fail(core::Error::System("open " + path, LastError()));
  auto fail = [&](std::string_view op) {
    std::error_code code = LastError();
    fd.Close();
    ::unlink(temp.c_str());
    return core::Fail(core::Error::System(std::string(op) + " " + path, code));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod");
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    data.remove_prefix(size_t(n));
  }
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (fd.Close() != 0) return fail("close");
  if (publish(temp.c_str(), path.c_str()) != 0) return fail(op);
  ::unlink(temp.c_str());  // after link(), the name stays behind; after rename() it is gone
  return {};
}

}  // namespace

core::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  // rename() would replace a file that its owner may not write: refused as
  // Windows refuses a read-only file.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    return core::Fail(ReadOnlyError(path));
  }
  return WriteThenPublish(path, data, mode, "replace", ::rename);
}

core::Status CreateFileExclusive(const std::string& path, std::string_view data, unsigned mode) {
  // link() refuses an existing target, so of two racing creators one wins.
  return WriteThenPublish(path, data, mode, "create", ::link);
}

}  // namespace telvora::platform
