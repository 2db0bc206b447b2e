/*
 * Builds the default settings and writes a settings record as JSON, with WriteJson putting braces
 * around what WriteMembers emits and ToJson wrapping WriteJson in a closure.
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
  w.Key("firebird_host");
  w.String(c.Host);
  w.Key("firebird_port");
  w.Int(c.Port);
  w.Key("database_path");
  w.String(c.Database);
  w.Key("username");
  w.String(c.Username);
  w.Key("cloud_api_url");
  w.String(c.CloudURL);
  w.Key("price_field");
  w.String(c.PriceField);
  w.Key("depot");
  w.String(c.Depot);
}

void WriteJson(core::json::Writer& w, const Config& c) {
  w.BeginObject();
  WriteMembers(w, c);
  w.EndObject();
}

core::json::Value ToJson(Config c) {
  // The closure keeps the whole record, so both secrets are cleared from this by-value copy first;
  // the caller's record is untouched.
  c.Password.clear();
  c.ConnectorKey.clear();
  return core::json::Record([c = std::move(c)](core::json::Writer& w) { WriteJson(w, c); });
}

}  // namespace telvora::config
