// NO_PROXY forms and whether each exempts a host, as libcurl decides: the
// table that the rule's own test and the libcurl oracle both read.
#pragma once

#include <string>
#include <vector>

namespace telvora::testing {

// Pairs a host and a NO_PROXY list with whether the list exempts that host from the proxy.
// AgreesWithLibcurl walks the table and holds each verdict against the port libcurl connected to,
// then holds NoProxyExempts to that same port. A wrong verdict here fails that test even when both
// implementations agree.
struct NoProxyCase {
  std::string host, list;
  bool exempt;
};

// A suffix counts only from a dot on: "ingest.test" exempts "api.ingest.test" but not
// "notingest.test". "*" exempts when it is the whole list, not as one entry of several.
inline const std::vector<NoProxyCase>& NoProxyCases() {
  static const std::vector<NoProxyCase> cases = {
      {"ingest.test", "", false},
      {"ingest.test", "*", true},
      {"ingest.test", "ingest.test", true},
      {"cloud.test", "CLOUD.TEST", true},
      {"Ingest.Test", "ingest.test", true},
      {"api.ingest.test", "ingest.test", true},
      {"api.ingest.test", ".ingest.test", true},
      {"ingest.test", ".ingest.test", true},
      {"ingest.test", "test", true},
      {"notingest.test", "ingest.test", false},
      {"ingest.test.example", "ingest.test", false},
      {"ingest.test", "other.test, ingest.test", true},
      {"ingest.test", "other.test ingest.test", true},
      {"ingest.test", "other.test,,ingest.test", true},
      {"ingest.test", " \t", false},
      {"ingest.test", "ingest.test:8443", false},
      {"ingest.test", "other.test,*", false},
      {"ingest.test", "ingest.test.", true},
      {"ingest.test", "*.ingest.test", false},
      {"127.0.0.5", "127.0.0.5", true},
      {"127.0.0.5", "127.0.0.6", false},
      {"127.0.0.5", "127.0.0.0/24", true},
      {"127.0.1.5", "127.0.0.0/24", false},
      {"127.0.0.5", "0.0.5", false},
      {"127.0.0.5", "localhost", false},
      {"::1", "::1", true},
      {"::1", "::2", false},
  };
  return cases;
}

}  // namespace telvora::testing
