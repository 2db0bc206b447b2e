// Request targets: what the server accepts holds no control byte, cleaning
// is idempotent and rooted, and a redirect's path is one header line on this
// origin that decodes back to the cleaned path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvora::http;
  Request r;
  r.method = size > 0 && data[0] == 'C' ? "CONNECT" : "GET";
  r.target.assign(reinterpret_cast<const char*>(data), size);
  if (!ParseTarget(r)) return 0;
  for (unsigned char c : r.path) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  if (r.method == "CONNECT") return 0;
  std::string clean = CleanPath(r.path);
  if (clean.empty() || clean[0] != '/' || clean.starts_with("//")) std::abort();
  if (CleanPath(clean) != clean) std::abort();
  std::string location = EscapePath(clean);
  for (unsigned char c : location) {
    if (c <= 0x20 || c >= 0x7F || c == '\\') std::abort();
  }
  if (location.starts_with("//")) std::abort();
  auto decoded = DecodePath(location);
  if (!decoded || *decoded != clean) std::abort();
  return 0;
}
