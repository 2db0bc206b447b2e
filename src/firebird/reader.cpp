#include "firebird/reader.h"

#include <boost/asio.hpp>

#include <cstring>
#include <optional>

#include "core/text.h"
#include "firebird/client.h"
#include "firebird/library.h"
#include "firebird/pool.h"
#include "firebird/query.h"
#include "firebird/row_decoder.h"

namespace telvora::firebird {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxOpen = 2;
constexpr auto kLifetime = 5min;
constexpr auto kConnectLimit = 5s;

// What each part of the locator keeps unencoded beyond the unreserved bytes.
constexpr std::string_view kUserInfoKept = "$&+,;=";
constexpr std::string_view kHostKept = "!$&'()*+,;=:[]<>\"";
constexpr std::string_view kPathKept = "$&+,/:;=@";

std::string Unescape(std::string_view text) {
  auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += char(hex(text[i + 1]) << 4 | hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "host:port", the host bracketed when it holds a colon.
std::string HostPort(std::string_view host, int64_t port) {
  std::string text = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                              : std::string(host);
  return text + ":" + std::to_string(port);
}

std::string PreparedPath(std::string_view database) {
  std::string path(database);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

// The name the server is asked for: an alias or bare name as it is, a drive
// path without a leading slash, anything else as an absolute path.
core::Result<std::string> DatabaseName(const std::string& p) {
  auto invalid = [&] { return core::Fail("chemin de base de données invalide: \"" + p + "\""); };
  if (p.size() < 2) return invalid();
  if (p.find('/') == std::string::npos) {
    if (p.find(':', 2) != std::string::npos) return invalid();
    return p;
  }
  if (p.find(':', 1) != std::string::npos) return p;
  return "/" + p;
}

// Reads back what BuildDSN wrote.
core::Result<client::Target> ParseDSN(std::string_view dsn, int64_t port) {
  constexpr std::string_view kScheme = "firebird://";
  std::string_view rest = dsn.substr(kScheme.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::size_t at = authority.rfind('@');
  std::string_view userinfo = authority.substr(0, at);
  std::string_view hostport = authority.substr(at + 1);
  std::size_t colon = userinfo.find(':');

  client::Target target;
  target.user = Unescape(userinfo.substr(0, colon));
  target.password = Unescape(userinfo.substr(colon + 1));
  std::string host = Unescape(hostport.substr(0, hostport.rfind(':')));
  // The client reads "host/port:name"; an IPv6 host stays in its brackets.
  target.server = host + "/" + std::to_string(port);
  ASSIGN_OR_RETURN(target.database, DatabaseName(Unescape(rest.substr(slash + 1))));
  return target;
}

struct DepotParameter {
  client::Ref<Firebird::IMessageMetadata> metadata;
  std::vector<unsigned char> buffer;
};

core::Result<DepotParameter> BindDepot(Firebird::IStatement* statement, std::string_view depot) {
  client::StatusVector st;
  client::Ref<Firebird::IMessageMetadata> in(statement->getInputMetadata(st.get()));
  RETURN_IF_ERROR(st.Check());
  client::Ref<Firebird::IMetadataBuilder> builder(in->getBuilder(st.get()));
  RETURN_IF_ERROR(st.Check());
  builder->setType(st.get(), 0, SQL_VARYING + 1);
  builder->setCharSet(st.get(), 0, 4);  // UTF8
  builder->setLength(st.get(), 0, unsigned(depot.size()));
  DepotParameter p;
  p.metadata.reset(builder->getMetadata(st.get()));
  RETURN_IF_ERROR(st.Check());
  p.buffer.assign(p.metadata->getMessageLength(st.get()), 0);
  unsigned offset = p.metadata->getOffset(st.get(), 0);
  unsigned null_offset = p.metadata->getNullOffset(st.get(), 0);
  RETURN_IF_ERROR(st.Check());
  uint16_t length = uint16_t(depot.size());
  std::memcpy(p.buffer.data() + offset, &length, sizeof length);
  std::memcpy(p.buffer.data() + offset + 2, depot.data(), depot.size());
  int16_t not_null = 0;
  std::memcpy(p.buffer.data() + null_offset, &not_null, sizeof not_null);
  return p;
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
  std::string dsn = BuildDSN(host, port, database, user, password);
  ASSIGN_OR_RETURN(client::Target target, ParseDSN(dsn, port));
  return Reader(std::make_unique<Pool>(std::move(target), kMaxOpen, kLifetime), HostPort(host, port));
}

Reader::Reader(std::unique_ptr<Pool> db, std::string address)
    : DB(std::move(db)), Address(std::move(address)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() { (void)Close(); }

core::Status Reader::Close() {
  if (DB) DB->Close();
  return {};
}

core::Status Reader::preflight(const core::Context& context) const {
  namespace asio = boost::asio;
  // Like a driver missing: every action fails at once with its cause, before
  // any contact with the server.
  RETURN_IF_ERROR(client::LoadMaster());
  auto unavailable = [&](std::string cause) {
    return core::Fail(core::Error::Wrap("serveur Firebird indisponible",
                                        core::Error("dial tcp " + Address + ": " + cause)));
  };
  if (auto ended = context.Err()) return unavailable(ended->message());

  std::size_t colon = Address.rfind(':');
  std::string host = Address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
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
  if (timed_out) return unavailable("i/o timeout");
  if (!result) return unavailable("connect aborted");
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
  auto bad_connection = [] { return core::Fail("driver: bad connection"); };
  auto transaction = client::Transaction::BeginReadOnly(*connection);
  if (!transaction) return bad_connection();
  client::CancelOnEnd cancel(context, *connection);
  client::StatusVector st;
  client::Ref<Firebird::IStatement> statement(connection->get()->prepare(
      st.get(), (*transaction)->get(), 0, "SELECT 1 from rdb$database", 3, 0));
  if (st.failed()) return bad_connection();
  client::Ref<Firebird::IMessageMetadata> out(statement->getOutputMetadata(st.get()));
  if (st.failed()) return bad_connection();
  std::vector<unsigned char> row(out->getMessageLength(st.get()));
  client::Ref<Firebird::IResultSet> cursor(
      statement->openCursor(st.get(), (*transaction)->get(), nullptr, nullptr, out.get(), 0));
  if (st.failed()) return bad_connection();
  cursor->fetchNext(st.get(), row.data());
  if (st.failed()) return bad_connection();
  cursor->close(st.get());
  if (st.failed()) return bad_connection();
  cursor.release();  // close() released it
  return {};
}


core::Status Reader::EachProduct(const core::Context& context, std::string_view price_field,
                                 std::string_view depot, int64_t limit, const RowSink& sink) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  ASSIGN_OR_RETURN(std::string statement,
                   limit == 0 ? ProductQueryAll(price_field) : ProductQuery(price_field, limit));
  return queryProducts(context, statement, depot, sink);
}

core::Result<std::vector<product::Row>> Reader::Products(const core::Context& context,
                                                         std::string_view price_field,
                                                         std::string_view depot, int64_t limit) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  ASSIGN_OR_RETURN(std::string statement, ProductQuery(price_field, limit));
  std::vector<product::Row> rows;
  RETURN_IF_ERROR(queryProducts(context, statement, depot, [&](const product::Row& r) { rows.push_back(r); }));
  return rows;
}

core::Result<std::vector<product::Row>> Reader::ProductsAll(const core::Context& context,
                                                            std::string_view price_field,
                                                            std::string_view depot) {
  RETURN_IF_ERROR(ValidateDepot(depot));
  ASSIGN_OR_RETURN(std::string statement, ProductQueryAll(price_field));
  std::vector<product::Row> rows;
  RETURN_IF_ERROR(queryProducts(context, statement, depot, [&](const product::Row& r) { rows.push_back(r); }));
  rows.shrink_to_fit();
  return rows;
}

core::Status Reader::queryProducts(const core::Context& context, const std::string& text, std::string_view depot,
                                   const RowSink& sink) {
  RETURN_IF_ERROR(preflight(context));
  RETURN_IF_ERROR(context.Check());
  ASSIGN_OR_RETURN(Pool::Lease connection, DB->Acquire(context));
  // Declared first, so rolled back last: after the cursor and the statement.
  ASSIGN_OR_RETURN(auto transaction, client::Transaction::BeginReadOnly(*connection));

  // An ended context wins over whatever error the cancelled call reports.
  auto failed = [&](core::Error error) {
    if (auto ended = context.Err()) return core::Fail(std::move(*ended));
    return core::Fail(std::move(error));
  };

  {
    client::CancelOnEnd cancel(context, *connection);
    client::StatusVector st;
    client::Ref<Firebird::IStatement> statement(
        connection->get()->prepare(st.get(), transaction->get(), 0, text.c_str(), 3,
                                   Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    if (auto s = st.Check(); !s) return failed(s.error());
    client::Ref<Firebird::IMessageMetadata> declared(statement->getOutputMetadata(st.get()));
    if (auto s = st.Check(); !s) return failed(s.error());
    client::Ref<Firebird::IMessageMetadata> out;
    auto columns = PlanColumns(declared.get(), out);
    if (!columns) return failed(columns.error());
    RowDecoder decoder(std::move(*columns), *connection, *transaction);
    auto parameter = BindDepot(statement.get(), core::TrimSpace(depot));
    if (!parameter) return failed(parameter.error());

    std::vector<unsigned char> buffer(out->getMessageLength(st.get()));
    client::Ref<Firebird::IResultSet> cursor(statement->openCursor(
        st.get(), transaction->get(), parameter->metadata.get(), parameter->buffer.data(), out.get(), 0));
    if (auto s = st.Check(); !s) return failed(s.error());

    for (;;) {
      if (auto ended = context.Err()) return core::Fail(std::move(*ended));
      int fetched = cursor->fetchNext(st.get(), buffer.data());
      if (auto s = st.Check(); !s) return failed(s.error());
      if (fetched != Firebird::IStatus::RESULT_OK) break;
      auto row = decoder.Decode(buffer.data());
      if (!row) return failed(row.error());
      sink(*row);
    }
    if (auto ended = context.Err()) return core::Fail(std::move(*ended));
    cursor->close(st.get());
    if (auto s = st.Check(); !s) return failed(s.error());
    cursor.release();  // close() released it
  }
  return transaction->Commit();
}

}  // namespace telvora::firebird
