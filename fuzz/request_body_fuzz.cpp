// The intake's reader of request bodies: never crashes; whatever it accepts
// reads back the same once written again by the JSON writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/text.h"

namespace {

// The defaulted comparison covers all nine members, so a value lost or changed on the way back
// shows whichever one it is.
struct Form {
  std::string host, database, user, password, url, key, price, depot;
  int64_t port = 0;
  bool operator==(const Form&) const = default;
};

// Each key is tied to the address of a member of f, so decoding writes straight into it; f is used
// only after true.
bool Read(std::string_view text, Form& f) {
  const telvora::core::json::Field fields[] = {
      {"firebird_host", &f.host}, {"firebird_port", &f.port},   {"database_path", &f.database},
      {"username", &f.user},      {"password", &f.password},    {"cloud_api_url", &f.url},
      {"connector_key", &f.key},  {"price_field", &f.price},    {"depot", &f.depot},
  };
  return telvora::core::json::DecodeObject(text, fields, telvora::core::json::Trailing::kIgnore).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace telvora::core;
  Form form;
  if (!Read(std::string_view(reinterpret_cast<const char*>(data), size), form)) return 0;
  for (const std::string* s : {&form.host, &form.database, &form.user, &form.password, &form.url, &form.key,
                               &form.price, &form.depot}) {
    if (!IsValidUtf8(*s)) std::abort();  // the reader hands on UTF-8 only
  }
  json::Writer w;
  w.BeginObject();
  // The first element spells out std::pair so that the list's element type can be deduced for the
  // bare braces after it.
  for (auto [key, value] : {std::pair{"firebird_host", &form.host}, {"database_path", &form.database},
                            {"username", &form.user}, {"password", &form.password}, {"cloud_api_url", &form.url},
                            {"connector_key", &form.key}, {"price_field", &form.price}, {"depot", &form.depot}}) {
    w.Key(key);
    w.String(*value);
  }
  // Written apart from the loop because it is a number, not a string.
  w.Key("firebird_port");
  w.Int(form.port);
  w.EndObject();
  auto text = std::move(w).Finish();
  if (!text) std::abort();
  // A fresh Form, so that a key missed by the second read cannot hide behind a value from the
  // first.
  Form again;
  // Values are compared, not text: the input's spacing and key order may differ from the writer's.
  if (!Read(*text, again) || !(again == form)) std::abort();
  return 0;
}
