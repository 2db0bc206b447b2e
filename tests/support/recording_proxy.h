// A forward proxy of the tests' own on 127.0.0.1 that records every byte a
// client sends it, the tunnel's included, and answers CONNECT as a test
// asks: a tunnel, a refusal, Basic authentication, or silence. A tunnel
// leads to 127.0.0.1:`upstream`, whatever host the CONNECT names (the test
// names resolve nowhere), with `preamble` written there first (the TLS
// front's line that names its own upstream).
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"

namespace telvora::testing {

class RecordingProxy {
 public:
  struct Seen {
    std::string head;  // the CONNECT's header block
    std::string all;   // every byte the client sent on this connection
  };

  explicit RecordingProxy(uint16_t upstream = 0, std::string preamble = "")
      : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        upstream_(upstream),
        preamble_(std::move(preamble)) {
    boost::asio::co_spawn(io_, Accept(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RecordingProxy() {
    io_.stop();
    thread_.join();
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // Answers 407 to a CONNECT without these Basic credentials.
  void RequireBasic(const std::string& user, const std::string& password) {
    std::lock_guard lock(mu_);
    credentials_ = "Basic " + core::Base64Encode(user + ":" + password);
  }
  // Answers every CONNECT with this status line ("403 Forbidden").
  void Refuse(const std::string& status) {
    std::lock_guard lock(mu_);
    refusal_ = status;
  }
  // Reads every CONNECT and never answers.
  void Stall() {
    std::lock_guard lock(mu_);
    stall_ = true;
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  static constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  boost::asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, client] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      boost::asio::co_spawn(io_, Serve(std::make_shared<tcp::socket>(std::move(client))), boost::asio::detached);
    }
  }

  // Appends what the client sent to its record.
  void Record(std::size_t index, std::string_view bytes) {
    std::lock_guard lock(mu_);
    seen_[index].all.append(bytes);
  }

  boost::asio::awaitable<void> Serve(std::shared_ptr<tcp::socket> client) {
    std::size_t index;
    {
      std::lock_guard lock(mu_);
      index = seen_.size();
      seen_.emplace_back();
    }
    std::string head;
    std::array<char, 16384> chunk;
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto [ec, n] = co_await client->async_read_some(boost::asio::buffer(chunk), kTuple);
      if (ec) co_return;
      head.append(chunk.data(), n);
      Record(index, std::string_view(chunk.data(), n));
    }
    std::string rest = head.substr(head.find("\r\n\r\n") + 4);
    head.resize(head.find("\r\n\r\n") + 4);
    std::optional<std::string> credentials, refusal;
    bool stall;
    {
      std::lock_guard lock(mu_);
      seen_[index].head = head;
      credentials = credentials_;
      refusal = refusal_;
      stall = stall_;
    }
    auto answer = [&](const std::string& text) -> boost::asio::awaitable<void> {
      co_await boost::asio::async_write(*client, boost::asio::buffer(text), kTuple);
    };
    if (stall) {
      // Keeps reading, so that what the client sends later is recorded too.
      for (;;) {
        auto [ec, n] = co_await client->async_read_some(boost::asio::buffer(chunk), kTuple);
        if (ec) co_return;
        Record(index, std::string_view(chunk.data(), n));
      }
    }
    if (!head.starts_with("CONNECT ")) {
      co_await answer("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    if (refusal) {
      co_await answer("HTTP/1.1 " + *refusal + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    if (credentials && Header(head, "proxy-authorization") != *credentials) {
      co_await answer(
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"telvora-test\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    auto server = std::make_shared<tcp::socket>(io_);
    auto [cec] = co_await server->async_connect({boost::asio::ip::make_address("127.0.0.1"), upstream_}, kTuple);
    if (cec) {
      co_await answer("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      co_return;
    }
    co_await boost::asio::async_write(*server, boost::asio::buffer(preamble_ + rest), kTuple);
    co_await answer("HTTP/1.1 200 Connection established\r\n\r\n");
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (Pump(client, server, index) || Pump(server, client, std::nullopt));
  }

  boost::asio::awaitable<void> Pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
                                    std::optional<std::size_t> record) {
    std::array<char, 16384> chunk;
    for (;;) {
      auto [ec, n] = co_await from->async_read_some(boost::asio::buffer(chunk), kTuple);
      if (ec) co_return;
      if (record) Record(*record, std::string_view(chunk.data(), n));
      auto [wec, written] = co_await boost::asio::async_write(*to, boost::asio::buffer(chunk.data(), n), kTuple);
      if (wec) co_return;
    }
  }

 public:
  // The value of header `name` (lower case) in a header block, or "".
  static std::string Header(const std::string& head, const std::string& name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      std::size_t end = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, end - at - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string field = line.substr(0, colon);
        for (char& c : field) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (field == name) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          return value;
        }
      }
      at = end;
    }
    return "";
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t upstream_;
  std::string preamble_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::optional<std::string> credentials_, refusal_;
  bool stall_ = false;
  std::thread thread_;
};

}  // namespace telvora::testing
