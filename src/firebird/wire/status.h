// A Firebird reply (op_response): its body, and its status vector read from
// the wire and formatted as the client library formats it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// The body of an op_response: the object handle (16 bits), the BLOB id, the
// data.
struct Response {
  int32_t object = 0;
  int64_t blob_id = 0;
  std::vector<uint8_t> data;
};

// Frequent server error codes (isc_*).
inline constexpr int32_t kIscConnectReject = 335544421;
inline constexpr int32_t kIscLogin = 335544472;
inline constexpr int32_t kIscCancelled = 335544794;
inline constexpr int32_t kIscIoError = 335544344;
inline constexpr int32_t kIscDsqlRelationErr = 335544580;   // Table unknown
inline constexpr int32_t kIscNoPriv = 335544352;
inline constexpr int32_t kIscShutdown = 335544528;

// One argument of the vector: a code (gds or warning), a text, a number.
struct StatusItem {
  int32_t kind = 0;  // isc_arg_*
  int32_t number = 0;
  std::string text;
};

struct StatusVector {
  std::vector<StatusItem> items;  // without the terminating isc_arg_end
  // The first error code (isc_arg_gds with a code other than 0) wherever it
  // stands, a SQLSTATE before it say; 0 when the vector carries none (success
  // or warnings only). A reply is a refusal exactly when this is not 0, as
  // the client library reads it.
  int32_t ErrorCode() const;
};

// Reads a status vector up to isc_arg_end. Counts and lengths are bounded:
// at most 64 items and 1 KiB per text, else Malformed.
[[nodiscard]] core::Result<StatusVector> ReadStatusVector(XdrIn& in);

// The client library's text for `vector`'s errors: each code's message with
// its arguments put in place of @1 … @9 by the library's rules (a missing one
// reads "<Missing arg #N - possibly status vector overflow>"), the codes
// joined by "\n-", SQLSTATE omitted, warnings left out. Codes that no
// message file knows read "erreur Firebird <code>" followed by their
// arguments.
std::string FormatStatus(const StatusVector& vector);

// The message template of one code ("@1" placeholders) from Firebird's own
// message files (message_table.h), or empty when they do not know it.
std::string_view MessageTemplate(int32_t code);

// Server errors as std::error_code values (value: the isc code).
const std::error_category& ServerErrorCategory();

// The Error for a vector that carries one.
core::Error ServerError(const StatusVector& vector);

// Whether `error` is the server's refusal (ServerError): its reply was read
// whole, so the reply stream is still in step and the connection can read
// the replies owed after it and serve on. Any other failure of a read leaves
// the stream where it stopped.
bool IsRefusal(const core::Error& error);

}  // namespace telvora::firebird::wire
