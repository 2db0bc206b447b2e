// A stand-in for the cloud ingestion service: a real HTTP server on
// 127.0.0.1 that records every request and answers from a script of
// statuses, delays, reply sizes and redirects.
#pragma once

#include <deque>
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
    if (r.path == "/__requests") {  // what a test in another process asks
      std::lock_guard lock(mu_);
      std::size_t items = 0;
      for (const auto& q : requests_) {
        for (auto at = q.body.find("\"source_id\""); at != std::string::npos; at = q.body.find("\"source_id\"", at + 1)) {
          ++items;
        }
      }
      w.Set("Content-Type", "application/json");
      w.body = "{\"requests\":" + std::to_string(requests_.size()) + ",\"items\":" + std::to_string(items) + "}";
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
    w.status = answer.status;
    if (!answer.location.empty()) w.Set("Location", answer.location);
    w.body.assign(answer.reply_bytes, 'x');
  }

  mutable std::mutex mu_;
  std::deque<Scripted> script_;
  std::vector<Recorded> requests_;
  bool keep_bodies_ = true;
  std::chrono::milliseconds hold_{0};
  TestServer server_;
};

}  // namespace telvora::testing
