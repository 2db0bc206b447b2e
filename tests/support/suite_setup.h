// What a suite makes once for all its tests (in SetUpTestSuite): the
// failures of that making fail each of its tests. Reported as they come,
// GoogleTest would skip every test of the suite, and a skip reads as a pass.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace telvora::testing {

class SuiteSetUp {
 public:
  // Runs `make` (on the calling thread), keeping the failures that it reports.
  template <class F>
  void Make(F&& make) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      make();
    }
    failures_.clear();
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& r = results.GetTestPartResult(i);
      if (!r.failed()) continue;
      failures_ += std::string(r.file_name() != nullptr ? r.file_name() : "?") + ":" +
                   std::to_string(r.line_number()) + ": " + r.message() + "\n";
    }
  }

  // Fails the calling test with those failures, if any (call it first in SetUp).
  void Check() const {
    if (!failures_.empty()) FAIL() << "the suite's fixture could not be made:\n" << failures_;
  }

 private:
  std::string failures_;
};

}  // namespace telvora::testing
