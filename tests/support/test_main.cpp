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
// that calls GTEST_SKIP makes the binary return 1, and is printed as failed,
// since CTest takes GoogleTest's "[  SKIPPED ]" for a skip whatever the
// binary returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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

// GoogleTest's own printer, but for a skipped test, which it shows failed.
class NoSkipPrinter : public ::testing::TestEventListener {
 public:
  explicit NoSkipPrinter(::testing::TestEventListener* inner) : inner_(inner) {}

  void OnTestProgramStart(const ::testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
  void OnTestIterationStart(const ::testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
  void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
  void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
  void OnTestSuiteStart(const ::testing::TestSuite& t) override { inner_->OnTestSuiteStart(t); }
  void OnTestStart(const ::testing::TestInfo& t) override { inner_->OnTestStart(t); }
  void OnTestPartResult(const ::testing::TestPartResult& r) override { inner_->OnTestPartResult(r); }
  void OnTestEnd(const ::testing::TestInfo& t) override {
    if (!t.result()->Skipped()) return inner_->OnTestEnd(t);
    std::printf("[  FAILED  ] %s.%s skipped, which only a server's absent version may do\n", t.test_suite_name(),
                t.name());
    std::fflush(stdout);
  }
  void OnTestSuiteEnd(const ::testing::TestSuite& t) override { inner_->OnTestSuiteEnd(t); }
  void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
  void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
  void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override {
    if (u.skipped_test_count() == 0) return inner_->OnTestIterationEnd(u, i);
    std::printf("[==========] %d tests ran: %d passed, %d failed, %d skipped (and so failed)\n", u.test_to_run_count(),
                u.successful_test_count(), u.failed_test_count(), u.skipped_test_count());
    std::fflush(stdout);
  }
  void OnTestProgramEnd(const ::testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

 private:
  std::unique_ptr<::testing::TestEventListener> inner_;
};

}  // namespace

int main(int argc, char** argv) {
  LoadTestEnv();
  ::testing::InitGoogleTest(&argc, argv);
  if (const char* absent = std::getenv("TELVORA_FB_ABSENT"); absent != nullptr && *absent != '\0' &&
                                                           !::testing::GTEST_FLAG(list_tests)) {
    std::printf("Absent, not run: %s\n", absent);
    return kAbsent;
  }
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  if (::testing::TestEventListener* printer = listeners.default_result_printer(); printer != nullptr) {
    listeners.Append(new NoSkipPrinter(listeners.Release(printer)));
  }
  const int status = RUN_ALL_TESTS();
  if (::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    return 1;
  }
  return status;
}
