/*
 * Reads a JSON object into a given set of string and integer fields, checking the syntax of
 * skipped members as well. A cursor moves through the text by recursive descent: ReadObject()
 * matches each key, ReadField() stores its value, and SkipValue() passes over what is not wanted.
 * Syntax errors end the parse at once, while type errors are only noted, so a later syntax error
 * takes precedence and the remaining fields are still filled. A failed call can therefore leave
 * some targets changed.
 */
#include "core/json_reader.h"

#include <charconv>
#include <optional>

#include "core/text.h"

namespace telvora::core::json {
namespace {

// Limits how deep SkipValue() and EachMember() may recurse into nested input.
constexpr int kMaxDepth = 1000;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Describe(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // Control characters are shown in hex, so a raw line feed reads '\x0a'.
  if (static_cast<unsigned char>(c) < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string("'\\x") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF] + "'";
  }
  return std::string("'") + c + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Status ReadRecord(std::span<const Field> fields, Trailing trailing) {
    SkipSpace();
    if (AtEnd()) return EndOfInput();
    // A top-level null succeeds and leaves every field as it was.
    if (s_[pos_] == 'n') {
      RETURN_IF_ERROR(Literal("null"));
    } else if (s_[pos_] == '{') {
      RETURN_IF_ERROR(ReadObject(fields));
    } else {
      // The kind is taken while the cursor still stands on the value. The value is then skipped
      // rather than refused at once, so that broken syntax inside it is reported before the wrong
      // type.
      const char* kind = KindAt();
      RETURN_IF_ERROR(SkipValue(0));
      NoteTypeError(std::string("json: cannot read ") + kind + " into a record");
    }
    if (trailing == Trailing::kWhiteSpaceOnly) {
      SkipSpace();
      if (!AtEnd()) return Invalid("after top-level value");
    }
    if (type_error_) return Fail(std::move(*type_error_));
    return {};
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsJsonSpace(s_[pos_])) ++pos_;
  }
  static std::unexpected<Error> EndOfInput() { return Fail("unexpected end of JSON input"); }
  std::unexpected<Error> Invalid(std::string_view where) const {
    // Running out of input has its own message; otherwise the cursor must stand on the offending
    // byte, which the message quotes.
    if (AtEnd()) return EndOfInput();
    return Fail("invalid character " + Describe(s_[pos_]) + " " + std::string(where));
  }
  void NoteTypeError(std::string message) {
    if (!type_error_) type_error_ = Error(std::move(message));
  }

  const char* KindAt() const {
    switch (s_[pos_]) {
      case '{': return "object";
      case '[': return "array";
      case '"': return "string";
      case 't': case 'f': return "bool";
      case 'n': return "null";
      // Also reached for bytes that begin no value at all, but callers run SkipValue() before
      // using the word, and that rejects them.
      default: return "number";
    }
  }

  Status Literal(std::string_view word) {
    for (char c : word) {
      if (AtEnd()) return EndOfInput();
      if (s_[pos_] != c) return Invalid("in literal " + std::string(word));
      ++pos_;
    }
    return {};
  }

  Status ReadObject(std::span<const Field> fields) {
    return EachMember(1, [&](const std::string& key) -> Status {
      const Field* field = Match(fields, key);
      return field != nullptr ? ReadField(*field) : SkipValue(1);
    });
  }

  // At '{': reads each key and hands it to `on_value`, which must read the
  // member's value; then the separators up to the closing brace.
  template <class OnValue>
  Status EachMember(int depth, OnValue&& on_value) {
    if (depth > kMaxDepth) return Fail("json: exceeded max depth");
    ++pos_;  // '{'
    SkipSpace();
    // An empty object is accepted only here. After a comma the loop insists on a key, so {"a":1,}
    // fails at the brace.
    if (!AtEnd() && s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    std::string key;
    for (;;) {
      SkipSpace();
      if (AtEnd()) return EndOfInput();
      if (s_[pos_] != '"') return Invalid("looking for beginning of object key string");
      RETURN_IF_ERROR(ReadString(key));
      SkipSpace();
      if (AtEnd()) return EndOfInput();
      if (s_[pos_] != ':') return Invalid("after object key");
      ++pos_;
      SkipSpace();
      // ReadField() looks at the current byte without a bounds test, so the end is ruled out here.
      if (AtEnd()) return EndOfInput();
      RETURN_IF_ERROR(on_value(key));
      SkipSpace();
      if (AtEnd()) return EndOfInput();
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return Invalid("after object key:value pair");
    }
  }

  // Two passes, so that an exact key anywhere in the list wins over a looser EqualFoldAscii()
  // match earlier in it. A null result makes ReadObject() skip the value.
  static const Field* Match(std::span<const Field> fields, std::string_view key) {
    for (const Field& f : fields) {
      if (f.key == key) return &f;
    }
    for (const Field& f : fields) {
      if (EqualFoldAscii(f.key, key)) return &f;
    }
    return nullptr;
  }

  Status ReadField(const Field& field) {
    const char c = s_[pos_];
    // A null leaves the target untouched, whatever its type.
    if (c == 'n') return Literal("null");
    if (auto* text = std::get_if<std::string*>(&field.target)) {
      // Decodes straight into the target, so a repeated key overwrites the earlier text, and a
      // string that breaks off leaves its first part there.
      if (c == '"') return ReadString(**text);
      const char* kind = KindAt();
      RETURN_IF_ERROR(SkipValue(1));
      NoteTypeError(std::string("json: cannot read ") + kind + " into text field \"" +
                    std::string(field.key) + "\"");
      return {};
    }
    int64_t* number = std::get<int64_t*>(field.target);
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = pos_;
      RETURN_IF_ERROR(SkipNumber());
      std::string_view literal = s_.substr(start, pos_ - start);
      int64_t value = 0;
      auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
      // The whole literal must be used up: 1.5 stops at the point and 1e3 at the "e", so both are
      // type errors, as is a number outside the range of int64_t. The target then keeps its value.
      if (ec != std::errc() || end != literal.data() + literal.size()) {
        NoteTypeError("json: cannot read number " + std::string(literal) +
                      " into integer field \"" + std::string(field.key) + "\"");
      } else {
        *number = value;
      }
      return {};
    }
    const char* kind = KindAt();
    RETURN_IF_ERROR(SkipValue(1));
    NoteTypeError(std::string("json: cannot read ") + kind + " into integer field \"" +
                  std::string(field.key) + "\"");
    return {};
  }

  Status SkipValue(int depth) {
    if (depth > kMaxDepth) return Fail("json: exceeded max depth");
    SkipSpace();
    if (AtEnd()) return EndOfInput();
    switch (s_[pos_]) {
      case '{':
        return EachMember(depth, [&](const std::string&) { return SkipValue(depth + 1); });
      case '[': {
        ++pos_;
        SkipSpace();
        // As with objects, only the first place may be empty: in [1,] the bracket is refused as
        // the beginning of a value.
        if (!AtEnd() && s_[pos_] == ']') {
          ++pos_;
          return {};
        }
        for (;;) {
          RETURN_IF_ERROR(SkipValue(depth + 1));
          SkipSpace();
          if (AtEnd()) return EndOfInput();
          if (s_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (s_[pos_] == ']') {
            ++pos_;
            return {};
          }
          return Invalid("after array element");
        }
      }
      case '"': {
        // Decoded and thrown away, so that bad escapes and control characters are caught in
        // skipped strings too.
        std::string ignored;
        return ReadString(ignored);
      }
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return SkipNumber();
        return Invalid("looking for beginning of value");
    }
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Status SkipNumber() {
    auto digit = [&] { return !AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') {
      ++pos_;
      if (!digit()) return Invalid("in numeric literal");
    }
    // Reading s_[pos_] is within bounds: the callers saw a digit or a minus sign here, and after a
    // minus digit() has just found one.
    if (s_[pos_] == '0') {
      // A leading zero stands alone: in {"a":012} the number ends after the 0, and the 1 is
      // refused where a comma or brace is due.
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!AtEnd() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) return Invalid("after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (!AtEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!AtEnd() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return Invalid("in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    return {};
  }

  Result<char32_t> ReadHex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (AtEnd()) return EndOfInput();
      char c = s_[pos_];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      // The cursor has not moved past the bad digit yet, so the message names it.
      if (d < 0) return Invalid("in \\u hexadecimal character escape");
      // Each digit adds four bits: 00e9 builds up as 0, 0, 0xE, 0xE9.
      value = value << 4 | char32_t(d);
      ++pos_;
    }
    return value;
  }

  // At '"': decodes the string into `out`.
  Status ReadString(std::string& out) {
    // EachMember() reuses one key buffer for all members, so the previous key has to go first.
    out.clear();
    ++pos_;
    for (;;) {
      if (AtEnd()) return EndOfInput();
      // Unsigned, since bytes from 0x80 up could otherwise be negative and pass for control
      // characters below.
      const unsigned char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return Invalid("in string literal");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return EndOfInput();
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            ASSIGN_OR_RETURN(char32_t code, ReadHex4());
            // When the text ends right after the escape, substr() returns an empty view and the
            // code is treated as standing alone.
            if (code >= 0xD800 && code <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
              std::size_t save = pos_;
              pos_ += 2;
              ASSIGN_OR_RETURN(char32_t low, ReadHex4());
              if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              } else {
                pos_ = save;  // the next escape stands on its own
              }
            }
            AppendUtf8(out, code);  // lone surrogates become U+FFFD
            break;
          }
          default:
            // The cursor is already past the letter, so it steps back for Invalid() to quote it.
            --pos_;
            return Invalid("in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        out += char(c);
        ++pos_;
        continue;
      }
      Rune r = DecodeRune(s_.substr(pos_));
      // Writes the decoded rune rather than copying the source bytes, so the output holds what
      // DecodeRune() made of them.
      AppendUtf8(out, r.code);
      pos_ += r.size;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::optional<Error> type_error_;
};

}  // namespace

Status DecodeObject(std::string_view text, std::span<const Field> fields, Trailing trailing) {
  // The parser keeps only a view of the text, but what it stores in the targets is copied, so they
  // do not depend on the text afterwards.
  return Parser(text).ReadRecord(fields, trailing);
}

}  // namespace telvora::core::json
