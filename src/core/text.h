// UTF-8 and white-space helpers shared by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvora::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character. An invalid or truncated sequence decodes as
// {kReplacementChar, 1} so that callers step over one bad byte at a time.
struct Rune {
  char32_t code;
  std::size_t size;
};
// Decodes the character at the start of `text`, which must not be empty.
Rune DecodeRune(std::string_view text);
void AppendUtf8(std::string& out, char32_t code);
bool IsValidUtf8(std::string_view text);

// White space in the Unicode sense (the White_Space property).
bool IsSpace(char32_t code);
// `text` without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

// ASCII-only letter-case fold, for keys and names that are ASCII by design.
bool EqualFoldAscii(std::string_view a, std::string_view b);
// `text` with its ASCII capitals in lower case, every other byte as it is.
std::string LowerAscii(std::string_view text);

// `text` with every byte percent-encoded (upper-case hex) but ASCII letters,
// digits, "-", ".", "_", "~" and the bytes of `kept`.
std::string PercentEncode(std::string_view text, std::string_view kept);

}  // namespace telvora::core
