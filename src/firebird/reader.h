// The Firebird product source: one Reader per console action, opened from
// the five connection settings and closed on every path by its opener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "firebird/query.h"
#include "product/product.h"

namespace telvora::firebird {

class Pool;

// The connection locator: firebird://USER:PASSWORD@HOST:PORT/PATH with the
// database path's backslashes turned into slashes and one leading slash
// removed; user and password percent-encoded so that they read back exactly.
std::string BuildDSN(std::string_view host, int64_t port, std::string_view database,
                     std::string_view user, std::string_view password);

// An open product source. Used by one request at a time; Close() before it
// goes (the destructor closes too).
class Reader {
 public:
  Reader(std::unique_ptr<Pool> db, std::string address);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Ends every connection: open transactions rolled back, detached.
  core::Status Close();

  // The server's TCP port answers within 5 s, then the database answers a
  // ping: "SELECT 1 from rdb$database" prepared and executed on a connection
  // of the pool. Errors: "serveur Firebird indisponible: …", the server's
  // login or database refusal, the context's error when it ended before or
  // during the login, "driver: bad connection" when the statement fails or
  // is cancelled.
  [[nodiscard]] core::Status Test(const core::Context& context);

  // At most `limit` (1 to 500) product rows of the depot, with the chosen
  // price column. Validation errors come first and make no network contact.
  // Whatever the server sends, no more rows are read, and a read that would
  // hold more than kPreviewByteBudget (product_read.h; ProductsAll:
  // kReadByteBudget) fails ("les lignes lues dépassent N Mio"); after
  // that, or a reply that breaks the protocol, the connection is dropped.
  [[nodiscard]] core::Result<std::vector<product::Row>> Products(const core::Context& context,
                                                                 std::string_view price_field,
                                                                 std::string_view depot, int64_t limit);
  // Every product row of the depot.
  [[nodiscard]] core::Result<std::vector<product::Row>> ProductsAll(const core::Context& context,
                                                                    std::string_view price_field,
                                                                    std::string_view depot);

  // Products (limit 1 to 500) or ProductsAll (limit 0), handing each row
  // to `sink` as it is fetched instead of keeping the list: the same checks
  // in the same order, the same errors. After a failure `sink` may have seen
  // some of the rows; they are not a result. Each row is handed over once:
  // the sink may keep it by moving it. `restart` is called when the read
  // starts over from its first row (a BLOB text longer than the server's
  // cast of it, product_read.h): the rows that `sink` had before are no
  // part of the result. Without `restart` BLOB texts are read by the BLOB
  // protocol alone.
  using RowSink = std::function<void(product::Row&&)>;
  [[nodiscard]] core::Status EachProduct(const core::Context& context, std::string_view price_field,
                                         std::string_view depot, int64_t limit, const RowSink& sink,
                                         const std::function<void()>& restart = {});

  // Whether any DEPOT2 line names the depot (trimmed, compared as the product
  // statement compares it), and when none does the codes that the table holds
  // (DepotLines): a few rows in one read-only transaction. Meant after a
  // product read, on the connection that it leaves in the pool: no port check
  // of its own, whose resolver thread shifted the allocator's pools and took
  // a dry run of 100 000 products from 39 to 59 MB. Errors: "dépôt invalide"
  // first and without network contact, then the connection's and the
  // server's.
  [[nodiscard]] core::Result<DepotLines> Depot(const core::Context& context, std::string_view depot);

  std::unique_ptr<Pool> DB;
  // host:port for the TCP check, the host bracketed when it holds ":".
  std::string Address;

 private:
  core::Status preflight(const core::Context& context) const;
  // `limit` as EachProduct takes it: the read holds no more rows, under the
  // budget of its kind (kPreviewByteBudget, kReadByteBudget).
  core::Status queryProducts(const core::Context& context, const std::string& statement, std::string_view depot,
                             int64_t limit, const RowSink& sink, const std::function<void()>& restart);
};

// A Reader for the locator of these settings. Makes no network contact;
// fails only on values that no server can be sent: a port outside 1 to
// 65535 ("port Firebird invalide: …"), a database path that names nothing
// ("chemin de base de données invalide: …"), a NUL byte or a text longer
// than the protocol allows ("… invalide: caractère NUL", "… trop long (…)").
[[nodiscard]] core::Result<Reader> Open(std::string_view host, int64_t port, std::string_view database,
                                        std::string_view user, std::string_view password);

}  // namespace telvora::firebird
