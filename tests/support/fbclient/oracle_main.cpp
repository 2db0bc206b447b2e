// fbclient_oracle: the oracle's product read as a program of its own, for a
// client library that cannot be loaded into the tests' process (see
// oracle.h). Reads the server, the database, the user, the password and the
// depot, a line each, then the statement, on its standard input; writes the
// rows or the error in EncodeRows' form.
#include <iostream>
#include <iterator>

#include "support/fbclient/oracle.h"

int main() {
  telvora::testing::fbclient::Target target;
  std::string depot;
  if (!std::getline(std::cin, target.server) || !std::getline(std::cin, target.database) ||
      !std::getline(std::cin, target.user) || !std::getline(std::cin, target.password) ||
      !std::getline(std::cin, depot)) {
    std::cerr << "fbclient_oracle: request incomplete\n";
    return 2;
  }
  std::string statement((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::cout << telvora::testing::fbclient::EncodeRows(
      telvora::testing::fbclient::ReadProducts(target, statement, depot));
  return std::cout.good() ? 0 : 1;
}
