#include <algorithm>

#include "app/handler.h"
#include "app/reply.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "firebird/query.h"

namespace telvora::app {
namespace {

bool IsControl(char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }

// The key of the first value that the system calls downstream would misread:
// a NUL anywhere (they stop there), or, in the texts that name a host, a path,
// a user, a depot or a URL, any control character.
std::optional<std::string_view> UnsafeValue(const config::Config& c) {
  for (const config::FieldSpec& field : config::kFields) {
    auto text = std::get_if<std::string config::Config::*>(&field.member);
    if (!text) continue;
    const std::string& value = c.**text;
    bool bad = field.names_place ? std::any_of(value.begin(), value.end(), IsControl)
                                 : value.find('\0') != std::string::npos;
    if (bad) return field.key;
  }
  return std::nullopt;
}

}  // namespace

void Handler::getConfig(http::Response& w, const http::Request&) const {
  config::Loaded loaded = manager.Load();
  if (loaded.error) {
    errorOut(w, 500, loaded.error->message());
    return;
  }
  jsonOut(w, 200, config::ToJson(std::move(loaded.config)));
}

Outcome<config::Config> Handler::input(const http::Request& r) const {
  auto refuse = [](int status, std::string message) {
    return std::unexpected(Refusal{status, std::move(message)});
  };
  // The server read at most 64 KiB of the body: a value that does not end
  // within them fails as incomplete JSON.
  config::Config c;
  const std::vector<core::json::Field> fields = config::ReadFields(c, true);
  if (!core::json::DecodeObject(r.body, fields, core::json::Trailing::kIgnore)) return refuse(400, "JSON invalide");

  // A stored secret that cannot be read back does not stop the intake: what
  // Load delivered along with its error is used.
  config::Loaded stored = manager.Load();
  if (c.Password.empty()) c.Password = stored.config.Password;
  if (c.ConnectorKey.empty()) c.ConnectorKey = stored.config.ConnectorKey;

  // Windows' "Copy as path" wraps the path in double quotes, which no Windows
  // file name may hold: one such pair is the copy's, not the path's.
  if (c.Database.size() >= 2 && c.Database.front() == '"' && c.Database.back() == '"') {
    c.Database = c.Database.substr(1, c.Database.size() - 2);
  }

  auto blank = [](const std::string& text) { return core::TrimSpace(text).empty(); };
  if (blank(c.Host) || c.Port < 1 || c.Port > 65535 || blank(c.Database) || blank(c.Username)) {
    return refuse(400, "configuration Firebird incomplète");
  }
  if (auto key = UnsafeValue(c)) return refuse(400, "caractère de contrôle interdit dans " + std::string(*key));
  if (auto depot = firebird::ValidateDepot(c.Depot); !depot) return refuse(400, depot.error().message());
  if (auto price = firebird::ProductQuery(c.PriceField, 1); !price) return refuse(400, price.error().message());
  if (auto saved = manager.Save(c); !saved) return refuse(500, saved.error().message());
  return c;
}

}  // namespace telvora::app
