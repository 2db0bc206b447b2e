// The ingestion stand-in as a program of its own, for the browser tests:
// prints its port, answers 200 to every upload, tells what it received at
// GET /__requests, and ends when its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/ingest_standin.h"

int main() {
  telvora::testing::IngestStandIn standin;
  std::printf("%u\n", unsigned(standin.port()));
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
