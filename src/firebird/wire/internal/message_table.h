// The table of Firebird's message texts, generated at build time from the
// server's own message files (cmake/firebird_messages.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace telvora::firebird::wire {

// One message: its ISC code and where its text lies in kMessageTexts.
struct MessageRecord {
  int32_t code;
  uint32_t offset;
  uint32_t size;
};

// Sorted by code, each code once.
extern const MessageRecord kMessageRecords[];
extern const std::size_t kMessageRecordCount;
// The texts one after another, as the message files hold them ("@1" for an
// argument), without terminators.
extern const char kMessageTexts[];

}  // namespace telvora::firebird::wire
