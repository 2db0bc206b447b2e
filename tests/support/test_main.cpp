// The main of every GoogleTest binary: reads the settings of the test's
// servers, and holds the suite to one rule, that a green run ran every test.
//
// TELVORA_TEST_ENV names the settings files that the test's fixtures wrote
// (tests/CMakeLists.txt; scripts/test-fixture.sh), separated by ':', each
// line NAME=VALUE; they are set in this process's environment in order, a
// later file over an earlier one and all of them over what the process
// inherited, so that the programs it starts see them too. A file that does
// not exist (fixtures turned off with ctest -FA) leaves the inherited
// environment as it is.
//
// A server whose version is not on this machine (TELVORA_FB_ABSENT, its
// reason) skips the whole binary: it prints the reason and returns 77, which
// CTest reports as a skip (SKIP_RETURN_CODE). Any other skip fails: a test
// that calls GTEST_SKIP makes the binary return 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/system.h"

namespace {

constexpr int kAbsent = 77;

void LoadTestEnv() {
  const char* list = std::getenv("TELVORA_TEST_ENV");
  if (list == nullptr) return;
  const std::string files = list;
  for (std::size_t begin = 0; begin <= files.size();) {
    std::size_t end = files.find(':', begin);
    if (end == std::string::npos) end = files.size();
    const std::string path = files.substr(begin, end - begin);
    begin = end + 1;
    if (path.empty()) continue;
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "TELVORA_TEST_ENV: %s does not exist, the inherited environment is used\n", path.c_str());
      continue;
    }
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      telvora::testing::SetEnv(line.substr(0, eq).c_str(), line.substr(eq + 1));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  LoadTestEnv();
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* absent = std::getenv("TELVORA_FB_ABSENT"); absent != nullptr && *absent != '\0' &&
                                                           !::testing::GTEST_FLAG(list_tests)) {
    std::printf("Absent, not run: %s\n", absent);
    return kAbsent;
  }
  const int status = RUN_ALL_TESTS();
  const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
  if (skipped > 0) {
    std::printf("%d test(s) skipped: a test skips only when its server's version is absent "
                "(TELVORA_FB_ABSENT), else it fails\n",
                skipped);
    return 1;
  }
  return status;
}
