/*
 * Builds wrapped and system errors and finds the first system code along a chain.
 */
#include "core/error.h"

namespace telvora::core {

Error Error::Wrap(std::string_view prefix, Error inner) {
  // The message is read here because the next line moves inner away.
  Error outer(std::string(prefix) + ": " + inner.message());
  outer.inner_ = std::make_shared<const Error>(std::move(inner));
  return outer;
}

Error Error::System(std::string_view context, std::error_code code) {
  return Error(std::string(context) + ": " + code.message(), code);
}

std::error_code Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->inner()) {
    if (e->code_) return e->code_;
  }
  return {};
}

}  // namespace telvora::core
