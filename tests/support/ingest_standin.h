// A stand-in for the cloud ingestion service: a real HTTP server on
// 127.0.0.1 that records every request and answers from a script of
// statuses, delays, reply sizes and redirects.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/server.h"
#include "support/test_server.h"

namespace telvora::testing {

struct Recorded {
  std::string method, path, host, peer, authorization, content_type, content_length, transfer_encoding;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

struct Scripted {
  int status = 200;
  std::chrono::milliseconds delay{0};
  std::size_t reply_bytes = 0;
  std::string location;  // for redirects
};

class IngestStandIn {
 public:
  IngestStandIn()
      : server_([this](http::Response& w, const http::Request& r) { Serve(w, r); },
                http::Limits{.max_body_bytes = 64 << 20}) {}

  // Answers to come, in order; once used up, every request gets 200.
  void Script(std::vector<Scripted> answers) {
    std::lock_guard lock(mu_);
    script_.assign(answers.begin(), answers.end());
  }
  // How long each unscripted answer is held back (a slow uplink).
  void HoldEach(std::chrono::milliseconds hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
  }
  // Holds every upload that arrives from now on until Release (the client
  // may go away meanwhile: the upload is then not accepted).
  void Hold() {
    std::lock_guard lock(mu_);
    gate_closed_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    gate_closed_ = false;
    gate_.notify_all();
  }
  // Whether bodies are kept (a benchmark measuring memory keeps none).
  void KeepBodies(bool keep) {
    std::lock_guard lock(mu_);
    keep_bodies_ = keep;
  }
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string url(const std::string& path = "/api/ingest.php") const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  uint16_t port() const { return server_.port(); }

 private:
  void Serve(http::Response& w, const http::Request& r) {
    // What a test in another process asks: everything received, and per
    // connector key what was received and what was answered 2xx to a client
    // still there (accepted); the uploads held at the gate.
    if (r.path == "/__hold" || r.path == "/__release") {
      r.path == "/__hold" ? Hold() : Release();
      w.body = "{}";
      return;
    }
    if (r.path == "/__requests") {
      std::lock_guard lock(mu_);
      std::size_t items = 0;
      std::map<std::string, Tally> by_key;
      for (const auto& q : requests_) {
        std::size_t n = Items(q.body);
        items += n;
        Tally& tally = by_key[KeyOf(q.authorization)];
        tally.requests += 1;
        tally.items += n;
      }
      for (const auto& [key, tally] : accepted_) {
        by_key[key].accepted_requests = tally.requests;
        by_key[key].accepted_items = tally.items;
      }
      std::string keys;
      for (const auto& [key, t] : by_key) {
        keys += (keys.empty() ? "\"" : ",\"") + key + "\":{\"requests\":" + std::to_string(t.requests) +
                ",\"items\":" + std::to_string(t.items) + ",\"accepted_requests\":" +
                std::to_string(t.accepted_requests) + ",\"accepted_items\":" + std::to_string(t.accepted_items) +
                "}";
      }
      w.Set("Content-Type", "application/json");
      w.body = "{\"requests\":" + std::to_string(requests_.size()) + ",\"items\":" + std::to_string(items) +
               ",\"held\":" + std::to_string(held_) + ",\"keys\":{" + keys + "}}";
      return;
    }
    Scripted answer;
    {
      std::lock_guard lock(mu_);
      auto header = [&](const char* name) { return std::string(r.Get(name).value_or("")); };
      requests_.push_back({r.method, r.path, r.host, r.peer, header("Authorization"), header("Content-Type"),
                           header("Content-Length"), header("Transfer-Encoding"), keep_bodies_ ? r.body : "",
                           std::chrono::steady_clock::now()});
      answer.delay = hold_;
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
    }
    if (answer.delay.count() > 0) core::SleepFor(r.context, answer.delay);
    {
      std::stop_callback wake(r.context.token(), [this] {
        std::lock_guard inner(mu_);
        gate_.notify_all();
      });
      std::unique_lock lock(mu_);
      if (gate_closed_) {
        ++held_;
        gate_.wait(lock, [&] { return !gate_closed_ || r.context.Done(); });
        --held_;
      }
      if (!r.context.Done() && answer.status >= 200 && answer.status <= 299) {
        Tally& tally = accepted_[KeyOf(std::string(r.Get("Authorization").value_or("")))];
        tally.requests += 1;
        tally.items += keep_bodies_ ? Items(r.body) : 0;
      }
    }
    w.status = answer.status;
    if (!answer.location.empty()) w.Set("Location", answer.location);
    w.body.assign(answer.reply_bytes, 'x');
  }

  struct Tally {
    std::size_t requests = 0, items = 0, accepted_requests = 0, accepted_items = 0;
  };
  static std::size_t Items(const std::string& body) {
    std::size_t items = 0;
    for (auto at = body.find("\"source_id\""); at != std::string::npos; at = body.find("\"source_id\"", at + 1)) {
      ++items;
    }
    return items;
  }
  // The key as the connector sent it (plain text of the tests' own keys).
  static std::string KeyOf(const std::string& authorization) {
    std::string key = authorization.starts_with("Bearer ") ? authorization.substr(7) : authorization;
    std::erase_if(key, [](char c) { return c == '"' || c == '\\' || (unsigned char)c < 0x20; });
    return key;
  }

  mutable std::mutex mu_;
  std::condition_variable gate_;
  bool gate_closed_ = false;
  std::size_t held_ = 0;
  std::map<std::string, Tally> accepted_;
  std::deque<Scripted> script_;
  std::vector<Recorded> requests_;
  bool keep_bodies_ = true;
  std::chrono::milliseconds hold_{0};
  TestServer server_;
};

}  // namespace telvora::testing
