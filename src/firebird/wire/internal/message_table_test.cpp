#include "firebird/wire/internal/message_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/wire/status.h"

namespace telvora::firebird::wire {
namespace {

// A message file read again, apart from the generator: each message looked
// up as the client library looks one up, down the index from the top bucket
// to the one leaf that can hold it.
class MessageFile {
 public:
  explicit MessageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), {});
    if (data_.size() < 16 || data_[0] != 1) return;
    bucket_ = U16(2);
    top_ = U32(4);
    levels_ = U16(12);
  }

  bool valid() const { return bucket_ >= 8 && levels_ >= 1; }

  // The text of message `number` (facility * 10000 + code), if the file has it.
  std::optional<std::string_view> Lookup(uint32_t number) const {
    std::size_t position = top_;
    for (unsigned level = 1; level < levels_; ++level) {
      const std::size_t end = position + bucket_;
      std::size_t node = position;
      for (;; node += 8) {
        if (node + 8 > end || node + 8 > data_.size()) return std::nullopt;
        if (U32(node) >= number) break;
      }
      position = U32(node + 4);
    }
    const std::size_t end = position + bucket_;
    for (std::size_t at = position; at + 8 <= end && at + 8 <= data_.size();) {
      const uint32_t code = U32(at);
      const std::size_t length = U16(at + 4);
      if (code > number) return std::nullopt;
      if (at + 8 + length > data_.size()) return std::nullopt;
      if (code == number) return std::string_view(data_).substr(at + 8, length);
      at += (8 + length + 3) & ~std::size_t(3);
    }
    return std::nullopt;
  }

 private:
  uint32_t U16(std::size_t at) const { return uint8_t(data_[at]) | uint32_t(uint8_t(data_[at + 1])) << 8; }
  uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }

  std::string data_;
  uint32_t bucket_ = 0, top_ = 0, levels_ = 0;
};

std::vector<std::string> MessageFiles() {
  std::vector<std::string> files;
  std::stringstream list(TELVORA_FIREBIRD_MESSAGE_FILES);
  for (std::string file; std::getline(list, file, '|');) files.push_back(file);
  return files;
}

// The ISC code of message `number`: facility in bits 16 to 20, the code in
// the low 14, and the mark of an ISC code.
int32_t IscCode(uint32_t number) {
  return int32_t(((number / 10000) & 0x1F) << 16 | (number % 10000 & 0x3FFF) | 0x14000000);
}

TEST(MessageTableTest, HoldsEveryMessageOfItsFilesTheLaterOnesTextsFirst) {
  const std::vector<std::string> files = MessageFiles();
  ASSERT_FALSE(files.empty());
  std::map<int32_t, std::string> expected;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    MessageFile file(path);
    ASSERT_TRUE(file.valid());
    std::size_t found = 0;
    // Every number that a facility can give.
    for (uint32_t number = 0; number < 32 * 10000; ++number) {
      if (auto text = file.Lookup(number)) {
        expected[IscCode(number)] = std::string(*text);
        ++found;
      }
    }
    EXPECT_GT(found, 2000u);
  }
  EXPECT_EQ(kMessageRecordCount, expected.size());
  for (std::size_t i = 1; i < kMessageRecordCount; ++i) {
    ASSERT_LT(kMessageRecords[i - 1].code, kMessageRecords[i].code) << i;
  }
  std::size_t differing = 0;
  for (const auto& [code, text] : expected) {
    if (MessageTemplate(code) != text && ++differing <= 10) {
      ADD_FAILURE() << code << ": \"" << MessageTemplate(code) << "\", the file says \"" << text << "\"";
    }
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace telvora::firebird::wire
