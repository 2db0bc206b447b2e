// The settings record, its defaults and its JSON form.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace telvora::config {

// The nine settings that drive the connector. Passed by value.
struct Config {
  std::string Host;
  int64_t Port = 0;
  std::string Database;
  std::string Username;
  std::string Password;  // in clear, in memory only
  std::string CloudURL;
  std::string ConnectorKey;  // in clear, in memory only
  std::string PriceField;
  std::string Depot;

  bool operator==(const Config&) const = default;
};

Config DefaultConfig();

// Writes the JSON form: the seven keys "firebird_host", "firebird_port",
// "database_path", "username", "cloud_api_url", "price_field", "depot", in
// that order, always present. Never the two secrets.
void WriteJson(core::json::Writer& w, const Config& c);
// The seven members of WriteJson alone, for records that extend the form.
void WriteMembers(core::json::Writer& w, const Config& c);
// WriteJson as a value for replies.
core::json::Value ToJson(Config c);

}  // namespace telvora::config
