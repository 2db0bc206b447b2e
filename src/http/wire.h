// The HTTP/1.1 wire format of the server: reading one request into a
// Request, writing the head of a reply. Pure steps, seen by the http module.
#pragma once

#include <boost/beast/http.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "http/server.h"

namespace telvora::http {

// Parses one request into a Request under `limits`: fields kept as they come,
// and at most max_body_bytes of body. Stops the parse with
//  - header_limit when the raw header block, or what the kept fields cost
//    (their text and the record of each), passes max_header_bytes, or when
//    there are more than max_header_fields fields;
//  - bad_field at a second Host field: which host the request names would be
//    a guess;
//  - body_limit on reaching max_body_bytes with more to come.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestParser(Request& request, const Limits& limits);

  unsigned version() const { return version_; }
  bool is_head() const { return request_.method == "HEAD"; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  Request& request_;
  std::size_t max_body_;
  std::size_t max_header_;
  std::size_t max_fields_;
  std::size_t fields_cost_ = 0;
  bool has_host_ = false;
  unsigned version_ = 11;
};

// The status line and header block of a reply, with its framing
// (Content-Length unless the status has no body; Connection as `keep_alive`
// and the version need). Framing headers set by the handler are dropped.
// Empty when a header name or value holds CR or LF, or a name is empty or
// holds ":": written, it would split into lines of its own.
std::string ReplyHead(const Response& out, unsigned version, std::size_t content_length, bool keep_alive);

// The plain-text reply to a request that its handler could not answer: like
// every reply, never to be read as another type nor shown in another site's
// frame.
Response PlainFailure(int status, std::string_view text);

// `next` with what every reply of the server carries, as PlainFailure's: no
// other site may frame it (set first, so that a handler may set a fuller
// Content-Security-Policy of its own) and no browser reads it as another
// type than it says (added last unless the handler said otherwise).
Handler WithSecurityHeaders(Handler next);

}  // namespace telvora::http
