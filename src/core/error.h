// Error values and the Result type that every fallible operation returns.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace telvora::core {

// An error message, optionally wrapping the error it was built from.
// Wrap("Lecture Firebird impossible", inner).message() reads
// "Lecture Firebird impossible: " + inner.message(), and inner() keeps the
// wrapped error for inspection. A system error also keeps its error code.
// Errors are immutable values; copies share the wrapped chain.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::error_code code)
      : message_(std::move(message)), code_(code) {}

  static Error Wrap(std::string_view prefix, Error inner);
  // `context: <system message>`, keeping `code`.
  static Error System(std::string_view context, std::error_code code);

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* inner() const { return inner_.get(); }
  // The first system error code along the chain; empty when none.
  std::error_code code() const;

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> inner_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace telvora::core

#define TELVORA_CONCAT_INNER(a, b) a##b
#define TELVORA_CONCAT(a, b) TELVORA_CONCAT_INNER(a, b)

// RETURN_IF_ERROR(expr): returns the error of a Result-returning expression.
#define RETURN_IF_ERROR(expr)                                   \
  do {                                                          \
    if (auto telvora_status = (expr); !telvora_status)          \
      return std::unexpected(std::move(telvora_status).error()); \
  } while (false)

// ASSIGN_OR_RETURN(lhs, expr): `lhs = *expr`, or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(TELVORA_CONCAT(telvora_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)        \
  auto tmp = (expr);                                 \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
