#include "app/reply.h"
#include "app/handler.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "firebird/query.h"

namespace telvora::app {

void Handler::getConfig(http::Response& w, const http::Request&) const {
  config::Loaded loaded = manager.Load();
  if (loaded.error) {
    errorOut(w, 500, loaded.error->message());
    return;
  }
  jsonOut(w, 200, config::ToJson(std::move(loaded.config)));
}

std::optional<config::Config> Handler::input(http::Response& w, const http::Request& r) const {
  // The server read at most 64 KiB of the body: a value that does not end
  // within them fails as incomplete JSON.
  config::Config c;
  const core::json::Field fields[] = {
      {"firebird_host", &c.Host},     {"firebird_port", &c.Port},       {"database_path", &c.Database},
      {"username", &c.Username},      {"password", &c.Password},        {"cloud_api_url", &c.CloudURL},
      {"connector_key", &c.ConnectorKey}, {"price_field", &c.PriceField}, {"depot", &c.Depot},
  };
  if (!core::json::DecodeObject(r.body, fields, core::json::Trailing::kIgnore)) {
    errorOut(w, 400, "JSON invalide");
    return std::nullopt;
  }

  // A stored secret that cannot be read back does not stop the intake: what
  // Load delivered along with its error is used.
  config::Loaded stored = manager.Load();
  if (c.Password.empty()) c.Password = stored.config.Password;
  if (c.ConnectorKey.empty()) c.ConnectorKey = stored.config.ConnectorKey;

  auto blank = [](const std::string& text) { return core::TrimSpace(text).empty(); };
  if (blank(c.Host) || c.Port < 1 || c.Port > 65535 || blank(c.Database) || blank(c.Username)) {
    errorOut(w, 400, "configuration Firebird incomplète");
    return std::nullopt;
  }
  if (auto depot = firebird::ValidateDepot(c.Depot); !depot) {
    errorOut(w, 400, depot.error().message());
    return std::nullopt;
  }
  if (auto price = firebird::ProductQuery(c.PriceField, 1); !price) {
    errorOut(w, 400, price.error().message());
    return std::nullopt;
  }
  if (auto saved = manager.Save(c); !saved) {
    errorOut(w, 500, saved.error().message());
    return std::nullopt;
  }
  return c;
}

}  // namespace telvora::app
