// The product read through the official client library, as the program did
// it before it spoke the protocol itself: the oracle of the differential
// tests. Linux only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "product/product.h"
#include "support/fbclient/library.h"

namespace telvora::testing::fbclient {

// Every row of a product statement with `depot` (trimmed here) for its one
// parameter, in one read-only transaction. Errors: the library's own.
[[nodiscard]] core::Result<std::vector<product::Row>> ReadProducts(const Target& target,
                                                                  const std::string& statement,
                                                                  std::string_view depot);

// "SELECT 1 from rdb$database" on a fresh attachment: the library's error
// for a refused login or database, "driver: bad connection" when the
// statement fails.
[[nodiscard]] core::Status Ping(const Target& target);

}  // namespace telvora::testing::fbclient
