#include "app/handler.h"
#include "app/reply.h"
#include "cloud/client.h"
#include "platform/local_time.h"
#include "platform/memory.h"

namespace telvora::app {
namespace {

// Declared first in an action, so that it runs last: the action's rows, items
// and buffers are freed by then and go back to the system.
struct ReleaseMemoryAfter {
  ReleaseMemoryAfter() = default;
  ReleaseMemoryAfter(const ReleaseMemoryAfter&) = delete;
  ReleaseMemoryAfter& operator=(const ReleaseMemoryAfter&) = delete;
  ~ReleaseMemoryAfter() { platform::ReleaseFreeMemory(); }
};

}  // namespace

core::Result<firebird::Reader> open(const config::Config& c) {
  return firebird::Open(c.Host, c.Port, c.Database, c.Username, c.Password);
}

core::Result<LoadedProducts> defaultProductLoader(const core::Context& context, config::Config c,
                                                  int64_t limit) {
  ASSIGN_OR_RETURN(firebird::Reader reader, open(c));
  // Each row is normalized as it is fetched: the rows of a whole catalogue
  // are never held at once, only its items.
  product::Normalizer normalizer(platform::LocalNow());
  auto read = reader.EachProduct(context, c.PriceField, c.Depot, limit,
                                 [&](const product::Row& row) { normalizer.Add(row); });
  (void)reader.Close();
  if (!read) return core::Fail(std::move(read).error());
  product::Normalized normalized = std::move(normalizer).Take();
  return LoadedProducts{std::move(normalized.items), normalized.skipped};
}

core::Status defaultCloudSender(const core::Context& context, config::Config c,
                                std::span<const product::Item> items) {
  ASSIGN_OR_RETURN(cloud::Client client, cloud::New(c.CloudURL, c.ConnectorKey));
  return client.SendAll(context, items);
}

void Handler::testFirebird(http::Response& w, const http::Request& r) const {
  ReleaseMemoryAfter release;
  auto c = input(w, r);
  if (!c) return;
  auto reader = open(*c);
  if (!reader) {
    errorOut(w, 502, reader.error().message());
    return;
  }
  {
    auto deadline = core::ScopedContext::WithTimeout(r.context, deadlines.test);
    if (auto tested = reader->Test(deadline); !tested) {
      errorOut(w, 502, "Connexion Firebird impossible: " + tested.error().message());
    } else {
      jsonOut(w, 200, core::json::Object{{"message", "Connexion Firebird réussie"}, {"ok", true}});
    }
  }
  (void)reader->Close();
}

std::optional<std::pair<config::Config, LoadedProducts>> Handler::products(http::Response& w,
                                                                           const http::Request& r,
                                                                           int64_t limit) const {
  auto c = input(w, r);
  if (!c) return std::nullopt;
  auto deadline = core::ScopedContext::WithTimeout(r.context, limit != 0 ? deadlines.preview : deadlines.read);
  auto loaded = load(deadline, *c, limit);
  if (!loaded) {
    errorOut(w, 502, "Lecture Firebird impossible: " + loaded.error().message());
    return std::nullopt;
  }
  return std::make_pair(std::move(*c), std::move(*loaded));
}

void Handler::preview(http::Response& w, const http::Request& r) const {
  ReleaseMemoryAfter release;
  auto read = products(w, r, 50);
  if (!read) return;
  const std::vector<product::Item>& items = read->second.items;
  core::json::Record list = [&items](core::json::Writer& j) {
    j.BeginArray();
    for (const auto& item : items) product::WriteJson(j, item);
    j.EndArray();
  };
  jsonOut(w, 200, core::json::Object{{"items", std::move(list)},
                                     {"selected", int64_t(items.size())},
                                     {"skipped", read->second.skipped}});
}

void Handler::dryRun(http::Response& w, const http::Request& r) const {
  ReleaseMemoryAfter release;
  auto read = products(w, r, 0);
  if (!read) return;
  auto& [c, loaded] = *read;
  const int64_t sent = int64_t(loaded.items.size());
  {
    // A fresh deadline: the read's own has been released.
    auto deadline = core::ScopedContext::WithTimeout(r.context, deadlines.upload);
    if (auto uploaded = send(deadline, c, loaded.items); !uploaded) {
      errorOut(w, 502, "Envoi Cloud impossible: " + uploaded.error().message());
      return;
    }
  }
  const int64_t batches = (sent + int64_t(cloud::kBatchSize) - 1) / int64_t(cloud::kBatchSize);
  jsonOut(w, 200, core::json::Object{{"batches", batches},
                                     {"dry_run", true},
                                     {"message", "Dry Run envoyé à Telvora Cloud; aucune écriture WooCommerce"},
                                     {"sent", sent},
                                     {"skipped", loaded.skipped}});
}

}  // namespace telvora::app
