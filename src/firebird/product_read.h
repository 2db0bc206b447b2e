// The product read on a wire connection: its statement prepared, its nine
// columns planned (PlanOutput), executed with the depot, its rows decoded
// into Rows; and the connection test's ping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/statement.h"
#include "product/product.h"

namespace telvora::firebird {

// What a read of every product may hold: five times what a million products
// take (about 200 MiB), so that no catalogue meets it and no server can take
// the machine's memory.
inline constexpr std::size_t kReadByteBudget = wire::kMaxReadBytes;
// What a limited read (a preview) may hold: fifty rows even of three texts of
// 32 KiB each take under 5 MiB.
inline constexpr std::size_t kPreviewByteBudget = std::size_t(16) << 20;

using wire::ReadBounds;

// Each row is handed over once: the sink may keep it by moving it.
using RowSink = std::function<void(product::Row&&)>;

// The product read on an open connection and transaction: the statement
// prepared, its nine columns planned (PlanOutput), executed with `depot` as
// given (the caller trims it; more than kMaxDepotBytes fails "dépôt
// invalide"), its rows up to `bounds` to `sink` (each Row with its texts
// counts against `bounds.bytes`), the statement freed (its cursor with it).
[[nodiscard]] core::Status ReadProducts(wire::Connection& connection, const core::Context& context,
                                        int32_t transaction, std::string_view sql, std::string_view depot,
                                        const RowSink& sink, const ReadBounds& bounds = {});

// "SELECT 1 from rdb$database" prepared, executed and its row fetched;
// fails unless the row reads 1.
[[nodiscard]] core::Status Ping(wire::Connection& connection, const core::Context& context, int32_t transaction);

}  // namespace telvora::firebird
