// Numbers of the Firebird remote protocol: operations, versions, parameter
// block items and status vector argument kinds, as the server defines them.
// The isc_* names are also macros of the client library's headers: a file
// that includes both must not include this one.
#pragma once

#include <cstdint>

namespace telvora::firebird::wire {

// Protocol versions on the wire; from 11 on the high bit marks Firebird.
inline constexpr int32_t kProtocolFlag = 0x8000;
inline constexpr int32_t kProtocolMask = 0x7FFF;
inline constexpr int32_t kProtocolVersion10 = 10;
inline constexpr int32_t kProtocolVersion11 = kProtocolFlag | 11;
inline constexpr int32_t kProtocolVersion12 = kProtocolFlag | 12;
inline constexpr int32_t kProtocolVersion13 = kProtocolFlag | 13;
inline constexpr int32_t kProtocolVersion14 = kProtocolFlag | 14;
inline constexpr int32_t kProtocolVersion15 = kProtocolFlag | 15;
inline constexpr int32_t kProtocolVersion16 = kProtocolFlag | 16;
inline constexpr int32_t kProtocolVersion17 = kProtocolFlag | 17;
inline constexpr int32_t kProtocolVersion18 = kProtocolFlag | 18;
inline constexpr int32_t kProtocolVersion19 = kProtocolFlag | 19;

inline constexpr int32_t kConnectVersion3 = 3;
inline constexpr int32_t kArchGeneric = 1;

// Accept types.
inline constexpr int32_t kPtypeBatchSend = 3;
inline constexpr int32_t kPtypeOutOfBand = 4;
inline constexpr int32_t kPtypeLazySend = 5;
inline constexpr int32_t kPtypeMask = 0xFF;
inline constexpr int32_t kPflagCompress = 0x100;

enum Op : int32_t {
  op_void = 0,
  op_connect = 1,
  op_exit = 2,
  op_accept = 3,
  op_reject = 4,
  op_disconnect = 6,
  op_response = 9,
  op_attach = 19,
  op_create = 20,
  op_detach = 21,
  op_transaction = 29,
  op_commit = 30,
  op_rollback = 31,
  op_create_blob = 34,
  op_open_blob = 35,
  op_get_segment = 36,
  op_put_segment = 37,
  op_cancel_blob = 38,
  op_close_blob = 39,
  op_info_database = 40,
  op_info_request = 41,
  op_info_transaction = 42,
  op_info_blob = 43,
  op_batch_segments = 44,
  op_commit_retaining = 50,
  op_open_blob2 = 56,
  op_create_blob2 = 57,
  op_seek_blob = 61,
  op_allocate_statement = 62,
  op_execute = 63,
  op_exec_immediate = 64,
  op_fetch = 65,
  op_fetch_response = 66,
  op_free_statement = 67,
  op_prepare_statement = 68,
  op_set_cursor = 69,
  op_info_sql = 70,
  op_dummy = 71,
  op_response_piggyback = 72,
  op_exec_immediate2 = 75,
  op_execute2 = 76,
  op_sql_response = 78,
  op_rollback_retaining = 86,
  op_partial = 89,
  op_trusted_auth = 90,
  op_cancel = 91,
  op_cont_auth = 92,
  op_ping = 93,
  op_accept_data = 94,
  op_abort_aux_connection = 95,
  op_crypt = 96,
  op_crypt_key_callback = 97,
  op_cond_accept = 98,
  op_fetch_scroll = 112,
  op_info_cursor = 113,
  op_inline_blob = 114,
};

// Kinds of op_cancel.
inline constexpr int32_t kCancelDisable = 1;
inline constexpr int32_t kCancelEnable = 2;
inline constexpr int32_t kCancelRaise = 3;
inline constexpr int32_t kCancelAbort = 4;

// op_free_statement options.
inline constexpr int32_t kDsqlClose = 1;
inline constexpr int32_t kDsqlDrop = 2;
inline constexpr int32_t kDsqlUnprepare = 4;

// The handle the server reads as "the object just created" in lazy sends.
inline constexpr int32_t kInvalidObject = 0xFFFF;

// User identification items of op_connect.
inline constexpr uint8_t CNCT_user = 1;
inline constexpr uint8_t CNCT_passwd = 2;
inline constexpr uint8_t CNCT_host = 4;
inline constexpr uint8_t CNCT_group = 5;
inline constexpr uint8_t CNCT_user_verification = 6;
inline constexpr uint8_t CNCT_specific_data = 7;
inline constexpr uint8_t CNCT_plugin_name = 8;
inline constexpr uint8_t CNCT_login = 9;
inline constexpr uint8_t CNCT_plugin_list = 10;
inline constexpr uint8_t CNCT_client_crypt = 11;

// Client wire encryption levels sent in CNCT_client_crypt.
inline constexpr int32_t kWireCryptDisabled = 0;
inline constexpr int32_t kWireCryptEnabled = 1;
inline constexpr int32_t kWireCryptRequired = 2;

// Database parameter block items.
inline constexpr uint8_t isc_dpb_version1 = 1;
inline constexpr uint8_t isc_dpb_version2 = 2;
inline constexpr uint8_t isc_dpb_user_name = 28;
inline constexpr uint8_t isc_dpb_password = 29;
inline constexpr uint8_t isc_dpb_password_enc = 30;
inline constexpr uint8_t isc_dpb_lc_ctype = 48;
inline constexpr uint8_t isc_dpb_sql_role_name = 60;
inline constexpr uint8_t isc_dpb_sql_dialect = 63;
inline constexpr uint8_t isc_dpb_process_id = 71;
inline constexpr uint8_t isc_dpb_process_name = 74;
inline constexpr uint8_t isc_dpb_utf8_filename = 77;
inline constexpr uint8_t isc_dpb_client_version = 80;
inline constexpr uint8_t isc_dpb_host_name = 82;
inline constexpr uint8_t isc_dpb_os_user = 83;
inline constexpr uint8_t isc_dpb_specific_auth_data = 84;
inline constexpr uint8_t isc_dpb_auth_plugin_list = 85;
inline constexpr uint8_t isc_dpb_auth_plugin_name = 86;

// Transaction parameter block items.
inline constexpr uint8_t isc_tpb_version3 = 3;
inline constexpr uint8_t isc_tpb_wait = 6;
inline constexpr uint8_t isc_tpb_read = 8;
inline constexpr uint8_t isc_tpb_read_committed = 15;
inline constexpr uint8_t isc_tpb_rec_version = 17;

// Status vector argument kinds.
inline constexpr int32_t isc_arg_end = 0;
inline constexpr int32_t isc_arg_gds = 1;
inline constexpr int32_t isc_arg_string = 2;
inline constexpr int32_t isc_arg_cstring = 3;
inline constexpr int32_t isc_arg_number = 4;
inline constexpr int32_t isc_arg_interpreted = 5;
inline constexpr int32_t isc_arg_warning = 18;
inline constexpr int32_t isc_arg_sql_state = 19;

}  // namespace telvora::firebird::wire
