// Test helper: the records that a reader script (python3 over a file the
// program wrote) prints, each ended by 0x1E, its fields apart by 0x1F, so
// that any text, line ends included, comes back as it was read. POSIX only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace telvora::testing {

// Runs `command` and splits what it prints; the command must end with 0. A
// record with no text has no fields.
inline std::vector<std::vector<std::string>> ScriptRecords(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  std::vector<std::vector<std::string>> records;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\x1e', at)) != std::string::npos; at = end + 1) {
    std::vector<std::string> fields;
    const std::string record = out.substr(at, end - at);
    for (std::size_t f = 0; !record.empty();) {
      const std::size_t sep = record.find('\x1f', f);
      fields.push_back(record.substr(f, sep - f));
      if (sep == std::string::npos) break;
      f = sep + 1;
    }
    records.push_back(std::move(fields));
  }
  return records;
}

}  // namespace telvora::testing
