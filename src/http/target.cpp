/*
 * Splits a raw request target into host, decoded path and raw query, and offers steps to clean a
 * path and to encode one again. ParseTarget takes the method and target already in the Request and
 * decodes through DecodePath. CleanPath and EscapePath do no decoding themselves, so they are
 * meant for a path that is already decoded.
 */
#include "http/target.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace telvora::http {

std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    // Both digits are checked before std::stoi, which would throw on "zz" and take "4z" as 4. In
    // "/%4", i is 1 and i + 2 reaches the size 3, so decoding fails.
    if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      return std::nullopt;
    }
    out += char(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
    // Steps over the two digits, so output is not decoded twice: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

bool ParseTarget(Request& r) {
  std::string_view target = r.target;
  if (target.empty()) return false;
  if (r.method == "CONNECT") {  // authority form: the host alone
    r.host = r.target;
    return true;
  }
  if (target.front() != '/') {
    std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string_view scheme = target.substr(0, scheme_end);
    if (!core::EqualFoldAscii(scheme, "http") && !core::EqualFoldAscii(scheme, "https")) return false;
    std::string_view rest = target.substr(scheme_end + 3);
    std::size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    // Drops user information up to the last "@": "user:pw@localhost" leaves "localhost".
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    r.host = std::string(authority);
    target = authority_end == std::string_view::npos ? std::string_view("/") : rest.substr(authority_end);
    if (target.front() == '?') {
      r.query = std::string(target.substr(1));
      r.path = "/";
      return true;
    }
  }
  // Split before decoding, so an encoded "%3F" stays in the path instead of starting the query.
  std::size_t q = target.find('?');
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  auto path = DecodePath(target.substr(0, q));
  if (!path) return false;
  // A decoded control byte has no place in a path, and would reach any
  // header that repeats it.
  if (std::any_of(path->begin(), path->end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; })) {
    return false;
  }
  r.path = std::move(*path);
  return true;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (part == "..") {
      // Climbing above the root is ignored: "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) return "/";
  if (path.ends_with('/')) out += '/';
  return out;
}

std::string EscapePath(std::string_view path) { return core::PercentEncode(path, "/!$&'()*+,;=:@"); }

}  // namespace telvora::http
