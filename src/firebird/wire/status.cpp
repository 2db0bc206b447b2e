#include "firebird/wire/status.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "firebird/wire/protocol.h"

namespace telvora::firebird::wire {
namespace {

constexpr std::size_t kMaxItems = 64;
constexpr std::size_t kMaxText = 1024;
// Arguments after one code: the library substitutes at most five.
constexpr int kMaxArgs = 5;

struct Message {
  int32_t code;
  std::string_view text;
};

// The client library's texts for the codes a shop meets, sorted by code.
constexpr Message kMessages[] = {
    {335544321, "arithmetic exception, numeric overflow, or string truncation"},  // arith_except
    {335544323, "file @1 is not a valid database"},  // bad_db_format
    {335544324, "invalid database handle (no active connection)"},  // bad_db_handle
    {335544325, "bad parameters on attach or create database"},  // bad_dpb_content
    {335544327, "invalid request handle"},  // bad_req_handle
    {335544328, "invalid BLOB handle"},  // bad_segstr_handle
    {335544329, "invalid BLOB ID"},  // bad_segstr_id
    {335544330, "invalid parameter in transaction parameter block"},  // bad_tpb_content
    {335544332, "invalid transaction handle (expecting explicit transaction start)"},  // bad_trans_handle
    {335544334, "conversion error from string \"@1\""},  // convert_error
    {335544336, "deadlock"},  // deadlock
    {335544342, "action cancelled by trigger (@1) to preserve data integrity"},  // integ_fail
    {335544344, "I/O error during \"@1\" operation for file \"@2\""},  // io_error
    {335544345, "lock conflict on no wait transaction"},  // lock_conflict
    {335544347, "validation error for column @1, value \"@2\""},  // not_valid
    {335544349, "attempt to store duplicate value (visible to active transactions) in unique index @1"},  // no_dup
    {335544351, "unsuccessful metadata update"},  // no_meta_update
    {335544352, "no permission for @1 access to @2 @3"},  // no_priv
    {335544361, "attempted update during read-only transaction"},  // read_only_trans
    {335544364, "request synchronization error"},  // req_sync
    {335544367, "attempted retrieval of more segments than exist"},  // segstr_eof
    {335544373, "operating system directive @1 failed"},  // sys_request
    {335544375, "unavailable database"},  // unavailable
    {335544378, "feature is not supported"},  // wish_list
    {335544381, "Implementation limit exceeded"},  // imp_exc
    {335544382, "@1"},  // random
    {335544421, "connection rejected by remote interface"},  // connect_reject
    {335544436, "SQL error code = @1"},  // sqlerr
    {335544451, "update conflicts with concurrent update"},  // update_conflict
    {335544468, "transaction @1 is @2"},  // tra_state
    {335544472, "Your user name and password are not defined. Ask your database administrator to set up a Firebird login."},  // login
    {335544485, "invalid statement handle"},  // bad_stmt_handle
    {335544506, "database @1 shutdown in progress"},  // shutinprog
    {335544510, "lock time-out on wait transaction"},  // lock_timeout
    {335544517, "exception @1"},  // except
    {335544528, "database @1 shutdown"},  // shutdown
    {335544569, "Dynamic SQL Error"},  // dsql_error
    {335544570, "Invalid command"},  // dsql_command_err
    {335544572, "Invalid cursor reference"},  // dsql_cursor_err
    {335544578, "Column unknown"},  // dsql_field_err
    {335544580, "Table unknown"},  // dsql_relation_err
    {335544581, "Procedure unknown"},  // dsql_procedure_err
    {335544583, "SQLDA error"},  // dsql_sqlda_err
    {335544606, "expression evaluation not supported"},  // expression_eval_err
    {335544634, "Token unknown - line @1, column @2"},  // dsql_token_unk_err
    {335544682, "Inappropriate self-reference of column"},  // dsql_field_ref
    {335544704, "Failed to locate host machine."},  // net_lookup_err
    {335544709, "Invalid aggregate reference"},  // dsql_agg_ref_err
    {335544721, "Unable to complete network request to host \"@1\"."},  // network_error
    {335544722, "Failed to establish a connection."},  // net_connect_err
    {335544726, "Error reading data from the connection."},  // net_read_err
    {335544727, "Error writing data to the connection."},  // net_write_err
    {335544733, "Error while trying to create file"},  // io_create_err
    {335544734, "Error while trying to open file"},  // io_open_err
    {335544736, "Error while trying to read from file"},  // io_read_err
    {335544737, "Error while trying to write to file"},  // io_write_err
    {335544739, "Error while trying to access file"},  // io_access_err
    {335544741, "connection lost to database"},  // lost_db_connection
    {335544751, "The network protocol specified is invalid"},  // bad_protocol
    {335544765, "attempted update on read-only database"},  // read_only_database
    {335544772, "Floating-point divide by zero.  The code attempted to divide a floating-point value by zero."},  // exception_float_divide_by_zero
    {335544774, "Floating-point invalid operand.  An indeterminant error occurred during a floating-point operation."},  // exception_float_invalid_operand
    {335544775, "Floating-point overflow.  The exponent of a floating-point operation is greater than the magnitude allowed."},  // exception_float_overflow
    {335544777, "Floating-point underflow.  The exponent of a floating-point operation is less than the magnitude allowed."},  // exception_float_underflow
    {335544779, "Integer overflow.  The result of an integer operation caused the most significant bit of the result to carry."},  // exception_integer_overflow
    {335544794, "operation was cancelled"},  // cancelled
    {335544821, "Invalid column position used in the @1 clause"},  // dsql_column_pos_err
    {335544831, "Use of @1 at location @2 is not allowed by server configuration"},  // conf_access_denied
    {335544843, "Context variable '@1' is not found in namespace '@2'"},  // ctx_var_not_found
    {335544848, "exception @1"},  // except2
    {335544856, "connection shutdown"},  // att_shutdown
    {335544913, "value exceeds the range for valid timestamps"},  // datetime_range_exceeded
    {335544914, "string right truncation"},  // string_truncation
    {335544916, "numeric value is out of range"},  // numeric_out_of_range
    {335545012, "Invalid date"},  // invalid_date_val
    {335545016, "@1"},  // formatted_exception
    {335545029, "Install incomplete. To complete security database initialization please CREATE USER. For details read doc/README.security_database.txt."},  // missing_data_structures
    {335545033, "expected length @1, actual @2"},  // trunc_limits
    {335545064, "Incompatible wire encryption levels requested on client and server"},  // wirecrypt_incompatible
    {335545065, "Client attempted to attach unencrypted but wire encryption is required"},  // miss_wirecrypt
    {335545066, "Client attempted to start wire encryption using unknown key @1"},  // wirecrypt_key
    {335545067, "Client attempted to start wire encryption using unsupported plugin @1"},  // wirecrypt_plugin
    {335545069, "Client authentication plugin is missing required data from server"},  // auth_data
    {335545070, "Client authentication plugin expected @2 bytes of @3 from server, got @1"},  // auth_datalength
    {335545081, "@1 failed when loading mapping cache"},  // map_load
    {335545106, "Error occurred during login, please check server firebird.log for details"},  // login_error
    {335545108, "Invalid crypt key @1"},  // bad_crypt_key
    {335545130, "Killed by database administrator."},  // att_shut_killed
    {335545131, "Idle timeout expired."},  // att_shut_idle
    {335545132, "Database is shutdown."},  // att_shut_db_down
    {335545133, "Engine is shutdown."},  // att_shut_engine
    {335545139, "Decimal float divide by zero.  The code attempted to divide a DECFLOAT value by zero."},  // decfloat_divide_by_zero
    {335545140, "Decimal float inexact result.  The result of an operation cannot be represented as a decimal fraction."},  // decfloat_inexact_result
    {335545141, "Decimal float invalid operation.  An indeterminant error occurred during an operation."},  // decfloat_invalid_operation
    {335545142, "Decimal float overflow.  The exponent of a result is greater than the magnitude allowed."},  // decfloat_overflow
    {335545143, "Decimal float underflow.  The exponent of a result is less than the magnitude allowed."},  // decfloat_underflow
    {335545204, "Missing database encryption key for your attachment"},  // db_crypt_key
    {335545213, "Invalid time zone offset: @1 - must use format +/-hours:minutes and be between -14:00 and +14:00"},  // invalid_timezone_offset
    {335545214, "Invalid time zone region: @1"},  // invalid_timezone_region
    {335545215, "Invalid time zone ID: @1"},  // invalid_timezone_id
    {335545254, "Effective user is @1"},  // effective_user
    {335545312, "Invalid time zone region or displacement: @1"},  // invalid_timezone_region_or_displacement
    {336003085, "Ambiguous field name between @1 and @2"},  // dsql_ambiguous_field_name
    {336397208, "At line @1, column @2"},  // dsql_line_col_error
};

constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kMessages); ++i) {
    if (kMessages[i - 1].code >= kMessages[i].code) return false;
  }
  return true;
}
static_assert(Sorted(), "message table out of order");

bool IsCode(int32_t kind) { return kind == isc_arg_gds || kind == isc_arg_warning; }

std::string ArgumentText(const StatusItem& item) {
  switch (item.kind) {
    case isc_arg_string:
    case isc_arg_interpreted:
    case isc_arg_cstring:
      return item.text;
    case isc_arg_number:
      return std::to_string(item.number);
    default:
      return {};
  }
}

// One code and its arguments as the library's interpreter renders them.
std::string Render(int32_t code, const std::vector<std::string>& args) {
  std::string_view pattern = MessageTemplate(code);
  if (pattern.empty()) {
    std::string text = "erreur Firebird " + std::to_string(code);
    for (const auto& arg : args) text += " " + arg;
    return text;
  }
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '@' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (n < args.size()) out += args[n];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

class ServerCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "firebird"; }
  std::string message(int code) const override {
    std::string_view text = MessageTemplate(code);
    return text.empty() ? "erreur Firebird " + std::to_string(code) : std::string(text);
  }
};

}  // namespace

int32_t StatusVector::ErrorCode() const {
  if (!items.empty() && items.front().kind == isc_arg_gds) return items.front().number;
  return 0;
}

std::string_view MessageTemplate(int32_t code) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const Message& m, int32_t c) { return m.code < c; });
  if (it == std::end(kMessages) || it->code != code) return {};
  return it->text;
}

core::Result<StatusVector> ReadStatusVector(XdrIn& in) {
  StatusVector vector;
  for (;;) {
    ASSIGN_OR_RETURN(int32_t kind, in.Int32());
    if (kind == isc_arg_end) return vector;
    if (vector.items.size() == kMaxItems) return core::Fail(Malformed("vecteur d'état trop long"));
    StatusItem item;
    item.kind = kind;
    switch (kind) {
      case isc_arg_interpreted:
      case isc_arg_string:
      case isc_arg_sql_state: {
        ASSIGN_OR_RETURN(item.text, in.String(kMaxText));
        break;
      }
      case isc_arg_number:
      case isc_arg_gds:
      case isc_arg_warning:
      case 7:   // isc_arg_unix
      case 15:  // isc_arg_next_mach
      case 17:  // isc_arg_win32
      {
        ASSIGN_OR_RETURN(item.number, in.Int32());
        break;
      }
      default:
        return core::Fail(Malformed("argument de vecteur d'état inconnu " + std::to_string(kind)));
    }
    vector.items.push_back(std::move(item));
  }
}

std::string FormatStatus(const StatusVector& vector) {
  std::string out;
  const auto& items = vector.items;
  for (std::size_t i = 0; i < items.size();) {
    const StatusItem& item = items[i++];
    std::string line;
    if (item.kind == isc_arg_warning) break;  // warnings follow the errors; left out
    if (item.kind == isc_arg_gds) {
      if (item.number == 0) continue;
      std::vector<std::string> args;
      while (i < items.size() && !IsCode(items[i].kind) && items[i].kind != isc_arg_interpreted &&
             items[i].kind != isc_arg_sql_state && items[i].kind != 7 && items[i].kind != 17 &&
             items[i].kind != 15) {
        if (static_cast<int>(args.size()) < kMaxArgs) args.push_back(ArgumentText(items[i]));
        ++i;
      }
      line = Render(item.number, args);
    } else if (item.kind == isc_arg_interpreted) {
      line = item.text;
    } else if (item.kind == 7) {
      line = std::generic_category().message(item.number);
    } else if (item.kind == 17) {
      line = "erreur Windows " + std::to_string(item.number);
    } else {
      continue;  // SQLSTATE and stray arguments are not printed
    }
    if (!out.empty()) out += "\n-";
    out += line;
  }
  return out;
}

const std::error_category& ServerErrorCategory() {
  static const ServerCategory category;
  return category;
}

core::Error ServerError(const StatusVector& vector) {
  std::string text = FormatStatus(vector);
  // Several lines of one error read as one message, as the product showed them.
  std::replace(text.begin(), text.end(), '\n', ' ');
  if (text.empty()) text = "erreur Firebird inconnue";
  return core::Error(std::move(text), std::error_code(vector.ErrorCode(), ServerErrorCategory()));
}

}  // namespace telvora::firebird::wire
