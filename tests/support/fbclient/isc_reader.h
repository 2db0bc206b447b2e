// The oracle's product read through the client library's ISC functions
// alone (isc_attach_database, isc_dsql_*, isc_get_segment): the only
// interface of Firebird 2.5's libfbclient, which has no object interface.
// Built into fbclient_isc_oracle only, so that any version's library from
// 2.5 on can be loaded under it. Linux only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "product/product.h"
#include "support/fbclient/library.h"

namespace telvora::testing::fbclient::isc {

// As fbclient::ReadProducts, with the settings that every library from 2.5
// on knows (no per-attachment configuration: a 2.5 library logs in with
// its one login, in the clear). Errors: the library's own, its lines joined
// by spaces.
[[nodiscard]] core::Result<std::vector<product::Row>> ReadProducts(const Target& target,
                                                                  const std::string& statement,
                                                                  std::string_view depot);

}  // namespace telvora::testing::fbclient::isc
