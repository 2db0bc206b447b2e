/*
 * Maps the settings record to and from JSON by walking kFields, so both directions share its keys.
 * Secrets are never written, and are bound for reading only on request.
 */
#include "config/config.h"

namespace telvora::config {

Config DefaultConfig() {
  Config c;
  c.Host = "localhost";
  c.Port = 3050;
  c.Database = "D:\\VORNEX\\QUARVELT2024.FDB";
  c.CloudURL = TELVORA_DEFAULT_CLOUD_URL;
  c.PriceField = "PV1_HT";
  c.Depot = "000001";
  return c;
}

void WriteMembers(core::json::Writer& w, const Config& c) {
  for (const FieldSpec& field : kFields) {
    if (field.secret) continue;
    w.Key(field.key);
    // `text` points at a pointer to member, hence two stars: one reaches it, the other applies it
    // to `c`.
    if (auto text = std::get_if<std::string Config::*>(&field.member)) {
      w.String(c.**text);
    } else {
      w.Int(c.*std::get<int64_t Config::*>(field.member));
    }
  }
}

std::vector<core::json::Field> ReadFields(Config& c, bool secrets) {
  std::vector<core::json::Field> fields;
  for (const FieldSpec& field : kFields) {
    if (field.secret && !secrets) continue;
    if (auto text = std::get_if<std::string Config::*>(&field.member)) {
      // The entry holds an address inside `c`, which must outlive the returned vector.
      fields.push_back({field.key, &(c.**text)});
    } else {
      fields.push_back({field.key, &(c.*std::get<int64_t Config::*>(field.member))});
    }
  }
  return fields;
}

void WriteJson(core::json::Writer& w, const Config& c) {
  w.BeginObject();
  WriteMembers(w, c);
  w.EndObject();
}

core::json::Value ToJson(Config c) {
  // WriteJson skips both secrets anyway; clearing them keeps them out of the copy the lambda
  // holds.
  c.Password.clear();
  c.ConnectorKey.clear();
  return core::json::Record([c = std::move(c)](core::json::Writer& w) { WriteJson(w, c); });
}

}  // namespace telvora::config
