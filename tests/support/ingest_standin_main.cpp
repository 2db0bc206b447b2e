// The ingestion stand-in as a program of its own, for the browser tests:
// prints its port, answers 200 to every upload, tells what it received at
// GET /__requests (in all and per connector key), holds the uploads that
// arrive after GET /__hold until GET /__release, and ends when its standard
// input closes. With "--hold-ms=N" each upload is answered N ms after it
// arrived.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/ingest_standin.h"

int main(int argc, char** argv) {
  telvora::testing::IngestStandIn standin;
  const std::string hold = "--hold-ms=";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with(hold)) standin.HoldEach(std::chrono::milliseconds(std::stoi(arg.substr(hold.size()))));
  }
  std::printf("%u\n", unsigned(standin.port()));
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
