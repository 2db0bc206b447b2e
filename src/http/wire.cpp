#include "http/wire.h"

#include <algorithm>
#include <cstdint>

#include "core/text.h"

namespace telvora::http {

namespace bhttp = boost::beast::http;

std::optional<std::string_view> Request::Get(std::string_view name) const {
  // The first match wins. The view borrows from the stored header, so it must not be used after
  // headers change.
  for (const auto& h : headers) {
    if (core::EqualFoldAscii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

void Response::Set(std::string_view name, std::string_view value) {
  // Removing first leaves a single field of this name, even if several were there in different
  // letter case.
  Remove(name);
  headers.push_back({std::string(name), std::string(value)});
}

void Response::Remove(std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return core::EqualFoldAscii(h.name, name); });
}

std::optional<std::string_view> Response::Get(std::string_view name) const {
  for (const auto& h : headers) {
    if (core::EqualFoldAscii(h.name, name)) return h.value;
  }
  return std::nullopt;
}

RequestParser::RequestParser(Request& request, const Limits& limits)
    : request_(request), max_body_(limits.max_body_bytes), max_header_(limits.max_header_bytes),
      max_fields_(limits.max_header_fields) {
  // Beast takes a 32-bit limit, so a larger value is clamped; a plain cast would wrap it, possibly
  // to a tiny one.
  header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(max_header_, UINT32_MAX)));
  body_limit(boost::none);  // the body is cut at max_body_ instead, for the handler to see
}

void RequestParser::on_request_impl(bhttp::verb, string_view method, string_view target, int version,
                                    error_code&) {
  request_.method = std::string(method);
  request_.target = std::string(target);
  version_ = unsigned(version);
}

void RequestParser::on_field_impl(bhttp::field field, string_view name, string_view value, error_code& ec) {
  if (field == bhttp::field::host) {
    if (has_host_) {
      ec = bhttp::error::bad_field;
      return;
    }
    has_host_ = true;
  }
  // A block of empty fields costs little on the wire and much more kept.
  fields_cost_ += sizeof(Header) + name.size() + value.size();
  // Checked before storing: with a cap of 10, the eleventh field finds ten already kept and is
  // refused.
  if (request_.headers.size() >= max_fields_ || fields_cost_ > max_header_) {
    ec = bhttp::error::header_limit;
    return;
  }
  request_.headers.push_back({std::string(name), std::string(value)});
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  // A body may arrive over several calls, so the room left counts what is already stored. With a
  // limit of 16 and 10 bytes kept, a piece of 8 adds its first 6 and stops the parse.
  std::size_t room = max_body_ - request_.body.size();
  if (body.size() > room) {
    request_.body.append(body.substr(0, room));
    ec = bhttp::error::body_limit;
    return room;
  }
  request_.body.append(body);
  return body.size();
}

static bool SoundHeaderText(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

std::string ReplyHead(const Response& out, unsigned version, std::size_t content_length, bool keep_alive) {
  std::string head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(out.status);
  head += ' ';
  head += bhttp::obsolete_reason(static_cast<bhttp::status>(out.status));
  head += "\r\n";
  for (const auto& h : out.headers) {
    // The framing is the server's to write.
    if (core::EqualFoldAscii(h.name, "Content-Length") || core::EqualFoldAscii(h.name, "Transfer-Encoding") ||
        core::EqualFoldAscii(h.name, "Connection")) {
      continue;
    }
    // One unfit header voids the whole head, so the caller has to treat an empty string as a
    // failure.
    if (h.name.empty() || !SoundHeaderText(h.name) || !SoundHeaderText(h.value) ||
        h.name.find(':') != std::string::npos) {
      return {};
    }
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  const bool bodiless = (out.status >= 100 && out.status < 200) || out.status == 204 || out.status == 304;
  if (!bodiless) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
  // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so only a departure from
  // the default is written.
  if (!keep_alive && version >= 11) head += "Connection: close\r\n";
  if (keep_alive && version < 11) head += "Connection: keep-alive\r\n";
  head += "\r\n";
  return head;
}

namespace {

const Header kFrameHeaders[] = {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none'"}};
const Header kNoSniff = {"X-Content-Type-Options", "nosniff"};

}  // namespace

Response PlainFailure(int status, std::string_view text) {
  Response out{.status = status, .headers = {{"Content-Type", "text/plain; charset=utf-8"}, kNoSniff},
               .body = std::string(text) + "\n"};
  out.headers.insert(out.headers.end(), std::begin(kFrameHeaders), std::end(kFrameHeaders));
  return out;
}

Handler WithSecurityHeaders(Handler next) {
  return [next = std::move(next)](Response& w, const Request& r) {
    for (const Header& h : kFrameHeaders) w.Set(h.name, h.value);
    next(w, r);
    if (!w.Get(kNoSniff.name)) w.Set(kNoSniff.name, kNoSniff.value);
  };
}

}  // namespace telvora::http
