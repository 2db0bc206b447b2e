#include "firebird/reader.h"

#include <boost/asio.hpp>

#include <optional>

#include "core/text.h"
#include "firebird/pool.h"
#include "firebird/product_read.h"
#include "firebird/query.h"
#include "platform/process.h"

namespace telvora::firebird {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxOpen = 2;
constexpr auto kLifetime = 5min;
// Bounds the name lookup and TCP connect of preflight together; the login has only the caller's
// context.
constexpr auto kConnectLimit = 5s;

// What each part of the locator keeps unencoded beyond the unreserved bytes.
constexpr std::string_view kUserInfoKept = "$&+,;=";
// Neither this set nor the user's keeps '/' or '@', and the user's keeps no ':', so ParseDSN can
// split at those bytes: inside a value they are percent-encoded.
constexpr std::string_view kHostKept = "!$&'()*+,;=:[]<>\"";
constexpr std::string_view kPathKept = "$&+,/:;=@";

// "host:port", the host bracketed when it holds a colon.
std::string HostPort(std::string_view host, int64_t port) {
  // For "::1" and 3050 the text is "[::1]:3050"; the last colon is the port's whatever the host.
  std::string text = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                              : std::string(host);
  return text + ":" + std::to_string(port);
}

// The host of HostPort without its brackets.
std::string Unbracketed(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string PreparedPath(std::string_view database) {
  std::string path(database);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // BuildDSN puts its own '/' before the path, so one leading slash goes; DatabaseName adds it
  // back for "srv/b.fdb" but not for "C:/b.fdb".
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

// The name the server is asked for: an alias or bare name as it is, a drive
// path without a leading slash, anything else as an absolute path.
core::Result<std::string> DatabaseName(const std::string& p) {
  auto invalid = [&] { return core::Fail("chemin de base de données invalide: \"" + p + "\""); };
  if (p.size() < 2) return invalid();
  if (p.find('/') == std::string::npos) {
    // Without a slash, a colon may stand only in the first two bytes: "C:base" passes, "ab:c" is
    // refused.
    if (p.find(':', 2) != std::string::npos) return invalid();
    return p;
  }
  // A colon after the first byte marks a drive path, so "C:/data/b.fdb" stays as it is and
  // "srv/b.fdb" becomes "/srv/b.fdb".
  if (p.find(':', 1) != std::string::npos) return p;
  return "/" + p;
}

// The parameters that the settings name, as the locator names them (a host
// "[name]" without a colon is the host name, as the locator reads it back);
// the rest of what the server is told comes from this process and its
// machine.
core::Result<wire::ConnectParams> ConnectParamsFor(std::string_view host, int64_t port, std::string_view database,
                                                   std::string_view user, std::string_view password) {
  wire::ConnectParams params;
  params.user = std::string(user);
  params.password = std::string(password);
  params.host = host.find(':') == std::string_view::npos ? Unbracketed(std::string(host)) : std::string(host);
  params.port = static_cast<uint16_t>(port);
  ASSIGN_OR_RETURN(params.database, DatabaseName(PreparedPath(database)));
  params.os_user = platform::OsUser();
  params.host_name = platform::HostName();
  params.pid = platform::ProcessId();
  params.program = platform::ExecutablePath();
  return params;
}

}  // namespace

std::string BuildDSN(std::string_view host, int64_t port, std::string_view database,
                     std::string_view user, std::string_view password) {
  return "firebird://" + core::PercentEncode(user, kUserInfoKept) + ":" +
         core::PercentEncode(password, kUserInfoKept) + "@" + core::PercentEncode(HostPort(host, port), kHostKept) +
         "/" + core::PercentEncode(PreparedPath(database), kPathKept);
}

core::Result<Reader> Open(std::string_view host, int64_t port, std::string_view database,
                          std::string_view user, std::string_view password) {
  if (port < 1 || port > 65535) return core::Fail("port Firebird invalide: " + std::to_string(port));
  ASSIGN_OR_RETURN(wire::ConnectParams params, ConnectParamsFor(host, port, database, user, password));
  RETURN_IF_ERROR(wire::Connection::Check(params));
  return Reader(std::make_unique<Pool>(std::move(params), kMaxOpen, kLifetime), HostPort(host, port));
}

Reader::Reader(std::unique_ptr<Pool> db, std::string address)
    : DB(std::move(db)), Address(std::move(address)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() { (void)Close(); }

core::Status Reader::Close() {
  // A moved-from Reader has no pool, and its destructor still comes here.
  if (DB) DB->Close();
  return {};
}

core::Status Reader::preflight(const core::Context& context) const {
  namespace asio = boost::asio;
  auto unavailable = [&](std::string cause) {
    return core::Fail(core::Error::Wrap("serveur Firebird indisponible",
                                        core::Error("connexion à " + Address + " impossible: " + cause)));
  };
  if (auto ended = context.Err()) return unavailable(ended->message());

  std::size_t colon = Address.rfind(':');
  std::string host = Unbracketed(Address.substr(0, colon));
  std::string port = Address.substr(colon + 1);

  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  asio::ip::tcp::socket socket(io);
  asio::steady_timer limit(io, kConnectLimit);
  std::optional<boost::system::error_code> result;
  bool timed_out = false;

  limit.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    timed_out = true;
    resolver.cancel();
    socket.close();
  });
  resolver.async_resolve(host, port, [&](boost::system::error_code ec, asio::ip::tcp::resolver::results_type endpoints) {
    if (ec) {
      result = ec;
      limit.cancel();
      return;
    }
    asio::async_connect(socket, endpoints, [&](boost::system::error_code ec2, const asio::ip::tcp::endpoint&) {
      result = ec2;
      limit.cancel();
    });
  });
  // The context's end stops the attempt from whichever thread it comes.
  std::stop_callback on_end(context.token(), [&] {
    asio::post(io, [&] {
      resolver.cancel();
      socket.close();
      limit.cancel();
    });
  });
  io.run();

  if (auto ended = context.Err(); ended && (!result || *result)) return unavailable(ended->message());
  if (timed_out) return unavailable("pas de réponse en 5 s");
  if (!result) return unavailable("tentative interrompue");
  if (*result) return unavailable(result->message());
  boost::system::error_code ignored;
  socket.close(ignored);
  return {};
}

core::Status Reader::Test(const core::Context& context) {
  RETURN_IF_ERROR(preflight(context));
  RETURN_IF_ERROR(context.Check());
  ASSIGN_OR_RETURN(Pool::Lease connection, DB->Acquire(context));
  // Once logged in, any failure of the statement reads as a lost connection.
  if (auto ping = connection.InTransaction(
          context, [&](wire::Connection& c, int32_t transaction) { return Ping(c, context, transaction); });
      !ping) {
    return core::Fail("driver: bad connection");
  }
  return {};
}

core::Status Reader::EachProduct(const core::Context& context, std::string_view price_field,
                                 std::string_view depot, int64_t limit, const RowSink& sink,
                                 const std::function<void()>& restart) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  ASSIGN_OR_RETURN(std::string statement,
                   limit == 0 ? ProductQueryAll(price_field) : ProductQuery(price_field, limit));
  return queryProducts(context, statement, depot, limit, sink, restart);
}

core::Result<std::vector<product::Row>> Reader::Products(const core::Context& context,
                                                         std::string_view price_field,
                                                         std::string_view depot, int64_t limit) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  ASSIGN_OR_RETURN(std::string statement, ProductQuery(price_field, limit));
  std::vector<product::Row> rows;
  RETURN_IF_ERROR(queryProducts(
      context, statement, depot, limit, [&](product::Row&& r) { rows.push_back(std::move(r)); },
      [&] { rows.clear(); }));
  return rows;
}

core::Result<std::vector<product::Row>> Reader::ProductsAll(const core::Context& context,
                                                            std::string_view price_field,
                                                            std::string_view depot) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  ASSIGN_OR_RETURN(std::string statement, ProductQueryAll(price_field));
  std::vector<product::Row> rows;
  RETURN_IF_ERROR(queryProducts(
      context, statement, depot, 0, [&](product::Row&& r) { rows.push_back(std::move(r)); },
      [&] { rows = {}; }));
  rows.shrink_to_fit();
  return rows;
}

core::Result<DepotLines> Reader::Depot(const core::Context& context, std::string_view depot) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  RETURN_IF_ERROR(context.Check());
  ASSIGN_OR_RETURN(Pool::Lease connection, DB->Acquire(context));
  DepotLines lines;
  RETURN_IF_ERROR(connection.InTransaction(context, [&](wire::Connection& c, int32_t transaction) -> core::Status {
    ASSIGN_OR_RETURN(lines, ReadDepotLines(c, context, transaction, core::TrimSpace(depot)));
    return {};
  }));
  return lines;
}

core::Status Reader::queryProducts(const core::Context& context, const std::string& text, std::string_view depot,
                                   int64_t limit, const RowSink& sink, const std::function<void()>& restart) {
  RETURN_IF_ERROR(preflight(context));
  RETURN_IF_ERROR(context.Check());
  ASSIGN_OR_RETURN(Pool::Lease connection, DB->Acquire(context));
  const ReadBounds bounds{.rows = limit, .bytes = limit == 0 ? kReadByteBudget : kPreviewByteBudget};
  return connection.InTransaction(context, [&](wire::Connection& c, int32_t transaction) {
    return ReadProducts(c, context, transaction, text, core::TrimSpace(depot), sink, bounds, restart);
  });
}

}  // namespace telvora::firebird
