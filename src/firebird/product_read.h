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
#include "firebird/query.h"
#include "firebird/wire/connection.h"
#include "firebird/wire/statement.h"
#include "product/product.h"

namespace telvora::firebird {

// A read's budget counts each row by what it holds and what its item may
// write (product::WrittenBound): a dry run holds its items and an upload
// body at once, a preview its items and its reply, and escapes or a repeated
// barcode make the written text up to eighteen times the one read.
//
// What a read of every product may cost: about twice what a million usual
// products cost (about 550 MiB), so that no server can take the machine's
// memory, whatever its texts hold.
inline constexpr std::size_t kReadByteBudget = wire::kMaxReadBytes;
// What a limited read (a preview) may cost: fifty rows even of three plain
// texts of 32 KiB each cost under 13 MiB.
inline constexpr std::size_t kPreviewByteBudget = std::size_t(16) << 20;

using wire::ReadBounds;

// Each row is handed over once: the sink may keep it by moving it.
using RowSink = std::function<void(product::Row&&)>;
// Called when a read starts over from its first row: the rows that the sink
// has had are no part of the result.
using Restart = std::function<void()>;

// The product read on an open connection and transaction: the statement
// prepared, its nine columns planned (PlanOutput), executed with `depot` as
// given (the caller trims it; more than kMaxDepotBytes fails "dépôt
// invalide"), its rows up to `bounds` to `sink` (each Row with its texts
// costs against `bounds.bytes`, as above), the statement freed (its cursor
// with it).
//
// Given `restart`, a reference or name that is a BLOB text is asked cast by
// the server into a VARCHAR of its own character set (text_cast.h), which
// the catalogue gives (one more small statement before the read), when that
// set is one a cast may name. A text that does not fit its cast (the
// server's truncation, IsTextTruncation) makes the read start over from its
// first row by the BLOB protocol, as a read without `restart` goes:
// `restart` is called, then the rows and errors are that read's. The read
// takes the BLOB protocol from the start when the server refuses the
// catalogue's statement or the cast statement's prepare. A read without
// BLOB texts sends the same statements either way.
[[nodiscard]] core::Status ReadProducts(wire::Connection& connection, const core::Context& context,
                                        int32_t transaction, std::string_view sql, std::string_view depot,
                                        const RowSink& sink, const ReadBounds& bounds = {},
                                        const Restart& restart = {});

// Two bounded read-only statements on an open connection and transaction:
// one line of `depot` (as given; the caller trims it) looked for, and only
// when there is none, the distinct codes of the table (kListedDepots + 1 at
// most). The depot travels as the parameter, never in the text.
[[nodiscard]] core::Result<DepotLines> ReadDepotLines(wire::Connection& connection, const core::Context& context,
                                                      int32_t transaction, std::string_view depot);

// "SELECT 1 from rdb$database" prepared, executed and its row fetched;
// fails unless the row reads 1.
[[nodiscard]] core::Status Ping(wire::Connection& connection, const core::Context& context, int32_t transaction);

}  // namespace telvora::firebird
