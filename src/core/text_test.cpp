#include "core/text.h"

#include <gtest/gtest.h>

namespace telvora::core {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  000001  ", "000001"},
      {"\t\r\n\v\fx\t", "x"},
      {"\u00a0abc\u00a0", "abc"},            // no-break space
      {"\u3000\u2003abc\u2028\u205f", "abc"},  // ideographic, em space, separators
      {"\u0085x\u1680", "x"},
      {"a b", "a b"},                          // inner space kept
      {"\u200bx\u200b", "\u200bx\u200b"},      // zero width space is no white space
      {"é ", "é"},
      {" \xff ", "\xff"},                      // invalid bytes stop the trim
      {"x\xe2\x80", "x\xe2\x80"},              // truncated sequence at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(DecodeRune, RejectsInvalidSequencesOneByteAtATime) {
  struct Case {
    std::string_view in;
    char32_t code;
    std::size_t size;
  } cases[] = {
      {"A", 'A', 1},
      {"é", 0xE9, 2},
      {"€", 0x20AC, 3},
      {"😀", 0x1F600, 4},
      {"\xc0\x80", kReplacementChar, 1},          // overlong
      {"\xed\xa0\x80", kReplacementChar, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xe2\x82", kReplacementChar, 1},          // truncated
      {"\x80", kReplacementChar, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.size, c.size);
  }
  EXPECT_TRUE(IsValidUtf8("Crème brûlée œ € –"));
  EXPECT_FALSE(IsValidUtf8("Cr\xe8me"));
}

}  // namespace
}  // namespace telvora::core
