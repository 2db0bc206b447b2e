// The oracle's product read, in this process through the client library
// that the tests link (Debian 12's, Firebird 3.0), or through another
// server version's own library in a program of its own: TELVORA_FB_ORACLE
// is the command that runs fbclient_oracle with it (the fixtures of 4.0,
// 5.0 and 2.5 set it; 4.0's library needs a newer C library than this
// process has). Both give the same rows and the same errors.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "product/product.h"
#include "support/fbclient/oo_reader.h"
#include "support/temp_dir.h"

namespace telvora::testing::fbclient {

// The rows or the error between fbclient_oracle and the tests, every value
// exact: texts with their lengths, numbers in hexadecimal floating point.
inline std::string EncodeRows(const core::Result<std::vector<product::Row>>& rows) {
  auto text = [](std::string& out, std::string_view s) { out += std::to_string(s.size()) + ":" + std::string(s); };
  std::string out;
  if (!rows) {
    out = "E";
    text(out, rows.error().message());
    return out;
  }
  auto date = [](const std::optional<core::ZonedTime>& t) {
    char buf[64];
    if (!t) return std::string("-");
    std::snprintf(buf, sizeof buf, "%" PRId64 "@%" PRId64, int64_t(t->instant.time_since_epoch().count()),
                  int64_t(t->offset.count()));
    return std::string(buf);
  };
  for (const product::Row& r : *rows) {
    out += "R";
    text(out, r.Barcode);
    text(out, r.Reference);
    text(out, r.Name);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%a %" PRId64 " %a %a ", r.Price, r.Stock, r.Promo, r.SalePrice);
    out += numbers + date(r.SaleFrom) + " " + date(r.SaleTo) + "\n";
  }
  return out;
}

inline core::Result<std::vector<product::Row>> DecodeRows(const std::string& in) {
  std::size_t at = 0;
  auto text = [&](std::string& s) {
    std::size_t colon = in.find(':', at);
    if (colon == std::string::npos) return false;
    std::size_t n = std::stoul(in.substr(at, colon - at));
    s = in.substr(colon + 1, n);
    at = colon + 1 + n;
    return s.size() == n;
  };
  auto date = [](const char* word, std::optional<core::ZonedTime>& t) {
    long long instant, offset;
    if (std::sscanf(word, "%lld@%lld", &instant, &offset) != 2) return;
    t = core::ZonedTime{std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(instant)),
                        std::chrono::seconds(offset)};
  };
  std::vector<product::Row> rows;
  while (at < in.size()) {
    const char kind = in[at++];
    std::string message;
    if (kind == 'E' && text(message)) return core::Fail(message);
    product::Row r;
    if (kind != 'R' || !text(r.Barcode) || !text(r.Reference) || !text(r.Name)) break;
    std::size_t end = in.find('\n', at);
    if (end == std::string::npos) break;
    char from[64], to[64];
    long long stock;
    if (std::sscanf(in.substr(at, end - at).c_str(), "%la %lld %la %la %63s %63s", &r.Price, &stock, &r.Promo,
                    &r.SalePrice, from, to) != 6) {
      break;
    }
    r.Stock = stock;
    date(from, r.SaleFrom);
    date(to, r.SaleTo);
    rows.push_back(std::move(r));
    at = end + 1;
  }
  if (at < in.size()) return core::Fail("réponse de fbclient_oracle illisible: " + in);
  return rows;
}

// The body of an oracle program (fbclient_oracle, fbclient_isc_oracle):
// reads the server, the database, the user, the password and the depot, a
// line each, then the statement, on its standard input; writes what `read`
// gives of them in EncodeRows' form. `name` is the program's, for its error.
using OracleRead = std::function<core::Result<std::vector<product::Row>>(const Target&, const std::string&,
                                                                         std::string_view)>;
inline int ServeOracle(std::string_view name, const OracleRead& read) {
  Target target;
  std::string depot;
  if (!std::getline(std::cin, target.server) || !std::getline(std::cin, target.database) ||
      !std::getline(std::cin, target.user) || !std::getline(std::cin, target.password) ||
      !std::getline(std::cin, depot)) {
    std::cerr << name << ": request incomplete\n";
    return 2;
  }
  std::string statement((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::cout << EncodeRows(read(target, statement, depot));
  return std::cout.good() ? 0 : 1;
}

// The read of the oracle that this run names (above).
inline core::Result<std::vector<product::Row>> OracleProducts(const Target& target, const std::string& statement,
                                                              std::string_view depot) {
  const char* command = std::getenv("TELVORA_FB_ORACLE");
  if (command == nullptr || *command == '\0') return ReadProducts(target, statement, depot);
  // The request on its standard input, the password with it: never in a
  // command line.
  TempDir scratch;
  const std::string reply = scratch / "rows";
  FILE* oracle = ::popen((std::string(command) + " >'" + reply + "'").c_str(), "w");
  if (oracle == nullptr) return core::Fail("fbclient_oracle ne démarre pas");
  std::fputs((target.server + "\n" + target.database + "\n" + target.user + "\n" + target.password + "\n" +
              std::string(depot) + "\n" + statement)
                 .c_str(),
             oracle);
  if (::pclose(oracle) != 0) return core::Fail("fbclient_oracle a échoué: " + ReadAll(reply));
  return DecodeRows(ReadAll(reply));
}

}  // namespace telvora::testing::fbclient
