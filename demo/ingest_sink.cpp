// The demo's stand-in for the cloud ingestion service: answers 200 to every
// upload on 127.0.0.1 and prints one line per batch. It never prints the
// bearer key, only whether one came. Writes its port to the file given as
// its argument (else prints it first); ends on SIGINT or SIGTERM.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "http/server.h"

namespace {

// Each item of the body opens with its "source_id" key; inside a string the
// quotation marks would be escaped, so this never matches there.
std::size_t CountItems(std::string_view body) {
  std::size_t count = 0;
  for (std::size_t at = body.find("{\"source_id\":"); at != std::string_view::npos;
       at = body.find("{\"source_id\":", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace telvora;
  auto listener = http::Listener::Listen("127.0.0.1", 0);
  if (!listener) {
    std::fprintf(stderr, "ingest sink: %s\n", listener.error().message().c_str());
    return 1;
  }
  if (argc > 1) {
    // Written whole under another name, then renamed: a reader never sees half.
    std::string part = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%u\n", unsigned(listener->port())) < 0 || std::fclose(f) != 0 ||
        std::rename(part.c_str(), argv[1]) != 0) {
      std::perror("ingest sink: port file");
      return 1;
    }
  } else {
    std::printf("%u\n", unsigned(listener->port()));
    std::fflush(stdout);
  }

  std::mutex mu;
  int batch = 0;
  http::Server server(
      std::move(*listener),
      [&](http::Response& w, const http::Request& r) {
        auto key = r.Get("Authorization");
        const bool bearer = key && key->starts_with("Bearer ") && key->size() > 7;
        {
          std::lock_guard lock(mu);
          std::printf("[cloud stand-in] batch %d: %zu items, %zu bytes, bearer key %s%s\n", ++batch,
                      CountItems(r.body), r.body.size(), bearer ? "present" : "missing",
                      r.body_complete ? "" : " (body cut)");
          std::fflush(stdout);
        }
        w.Set("Content-Type", "application/json");
        w.body = "{\"ok\":true}\n";
      },
      http::Limits{.max_body_bytes = 64 << 20});
  (void)server.Serve();
  return 0;
}
