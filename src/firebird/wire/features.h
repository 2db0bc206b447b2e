// What the accepted protocol version allows, decided once at the accept:
// every check of a version reads this, never the number itself.
#pragma once

#include <cstdint>

namespace telvora::firebird::wire {

// The protocol versions this client speaks, as Firebird numbers them.
inline constexpr int32_t kMinProtocol = 10;
inline constexpr int32_t kMaxProtocol = 19;

struct ProtocolFeatures {
  int32_t version = 0;  // kMinProtocol..kMaxProtocol
  bool cancel = false;             // 12: op_cancel asks the server to stop
  bool utf8_filename = false;      // 12: the database name travels in UTF-8
  bool typed_blob_ids = false;     // 12: BLOB ids as blr_blob2; quads before
  bool null_bitmap = false;        // 13: a message starts with a bitmap of its NULLs
  bool plugin_login = false;       // 13: the login's plugin data travels in the exchange
  bool statement_timeout = false;  // 16: op_execute carries a timeout
  bool cursor_flags = false;       // 18: op_execute carries cursor flags
  bool inline_blobs = false;       // 19: short BLOBs come with their rows

  static constexpr ProtocolFeatures Of(int32_t version) {
    return {.version = version,
            .cancel = version >= 12,
            .utf8_filename = version >= 12,
            .typed_blob_ids = version >= 12,
            .null_bitmap = version >= 13,
            .plugin_login = version >= 13,
            .statement_timeout = version >= 16,
            .cursor_flags = version >= 18,
            .inline_blobs = version >= 19};
  }
};

}  // namespace telvora::firebird::wire
