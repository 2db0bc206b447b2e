// Attaches to the test server as the program does, then sends itself the
// signal named on its command line: it must end by that signal.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "firebird/reader.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto reader = telvora::firebird::Open("127.0.0.1", std::stoll(std::getenv("TELVORA_FB_PORT")),
                                        "catalogue", "SYSDBA", std::getenv("TELVORA_FB_PASSWORD"));
  if (!reader || !reader->Test(telvora::core::Context())) return 3;
  ::kill(::getpid(), std::stoi(argv[1]));
  ::sleep(5);
  return 4;  // the signal did not end the process
}
