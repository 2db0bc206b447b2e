// The strict JSON reader that fills records (settings file, request bodies).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"

namespace telvora::core::json {

// One field of a record: its JSON key and where its value goes. A text field
// takes only JSON strings; an integer field only a number written as a whole
// number (no fraction, no exponent) that fits 64 bits.
struct Field {
  std::string_view key;
  std::variant<std::string*, int64_t*> target;
};

enum class Trailing {
  kIgnore,          // only the first value is read; what follows is not looked at
  kWhiteSpaceOnly,  // anything but white space after the value is an error
};

// Reads one JSON object from `text` into `fields`:
// - keys match fields without regard to ASCII letter case, an exact match first;
// - keys that name no field are skipped, whatever their value;
// - a null value, or a top-level null, leaves the field untouched;
// - a repeated key takes its last value;
// - a value of the wrong type fails, as does any syntax error.
// Strings are decoded to UTF-8, with invalid bytes and lone surrogates
// replaced by U+FFFD. On failure the fields may be partly filled.
[[nodiscard]] Status DecodeObject(std::string_view text, std::span<const Field> fields,
                                  Trailing trailing);

}  // namespace telvora::core::json
