// The database locator: built from any five settings it is one URL whose
// user and password read back exactly, and Open never crashes on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "firebird/reader.h"

namespace {

std::string Unescape(std::string_view text) {
  auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) std::abort();  // a cut escape
      out += char(hex(text[i + 1]) << 4 | hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits the input at NUL bytes into the settings.
std::string_view Next(std::string_view& rest) {
  std::size_t nul = rest.find('\0');
  std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvora::firebird;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view host = Next(rest), database = Next(rest), user = Next(rest), password = Next(rest);
  const int64_t port = int64_t(rest.size() % 70000);
  std::string dsn = BuildDSN(host, port, database, user, password);

  // One line of printable ASCII, the user information up to the last "@"
  // before the host, with exactly one unencoded ":".
  for (unsigned char c : dsn) {
    if (c < 0x21 || c > 0x7E) std::abort();
  }
  constexpr std::string_view kScheme = "firebird://";
  if (!dsn.starts_with(kScheme)) std::abort();
  std::string_view after = std::string_view(dsn).substr(kScheme.size());
  std::size_t at = after.find('@');
  if (at == std::string_view::npos) std::abort();
  std::string_view userinfo = after.substr(0, at);
  std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || userinfo.find(':', colon + 1) != std::string_view::npos) std::abort();
  if (Unescape(userinfo.substr(0, colon)) != user || Unescape(userinfo.substr(colon + 1)) != password) std::abort();

  auto reader = Open(host, port, database, user, password);
  if (reader) (void)reader->Close();
  return 0;
}
