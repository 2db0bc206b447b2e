// The settings record, its defaults and its JSON form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"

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

// One field of the record as every JSON form names it: the reply and the
// settings file (secrets left out), the intake (all of them).
struct FieldSpec {
  std::string_view key;
  std::variant<std::string Config::*, int64_t Config::*> member;
  // Kept in clear in memory only: never in a reply, in the file only
  // protected.
  bool secret = false;
  // A host, path, user, depot or URL: no control character may pass into it.
  bool names_place = false;
};

// The nine fields, in the order of the JSON forms.
inline constexpr std::array<FieldSpec, 9> kFields = {{
    {"firebird_host", &Config::Host, false, true},
    {"firebird_port", &Config::Port},
    {"database_path", &Config::Database, false, true},
    {"username", &Config::Username, false, true},
    {"password", &Config::Password, true},
    {"cloud_api_url", &Config::CloudURL, false, true},
    {"connector_key", &Config::ConnectorKey, true},
    {"price_field", &Config::PriceField},
    {"depot", &Config::Depot, false, true},
}};

// The fields of `c` for the JSON reader: every field, or (`secrets` false)
// all but the secrets.
std::vector<core::json::Field> ReadFields(Config& c, bool secrets);

// Writes the JSON form: the seven fields of kFields that are no secret
// ("firebird_host", "firebird_port", "database_path", "username",
// "cloud_api_url", "price_field", "depot"), in that order, always present.
void WriteJson(core::json::Writer& w, const Config& c);
// The seven members of WriteJson alone, for records that extend the form.
void WriteMembers(core::json::Writer& w, const Config& c);
// WriteJson as a value for replies.
core::json::Value ToJson(Config c);

}  // namespace telvora::config
