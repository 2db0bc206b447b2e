// The product read as a server answers it, piece by piece, for the tests
// and benchmarks of the read over a ScriptedServer.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firebird/testing/scripted_server.h"

namespace telvora::firebird {
namespace scripted {

// The protocol's numbers and the scripted replies, as a server writes them.
using namespace wire;

// How the shop's database declares the columns that a case changes.
struct DeclaredColumns {
  int32_t barcode_type = kSqlVarying;  // or kSqlInt64, with barcode_scale, or kSqlBlob (a text)
  int32_t barcode_scale = 0;
  int32_t text_length = 64;            // bytes of each VARCHAR
  bool name_blob = false;              // PRODUIT as a BLOB, of these:
  int32_t name_sub_type = kBlobText;
  int32_t name_charset = kCharsetUtf8;
  std::string_view barcode_name = "CODE_BARRE";
};

// The prepare's reply: the nine columns and the depot parameter.
inline std::vector<uint8_t> ProductDescription(const DeclaredColumns& c) {
  const bool integer = c.barcode_type == kSqlInt64;
  InfoReply r;
  r.Number(kInfoSqlStmtType, kStmtTypeSelect)
      .Tag(kInfoSqlSelect)
      .Number(kInfoSqlDescribeVars, 9)
      .Var(1, c.barcode_type + 1, integer ? 0 : c.barcode_type == kSqlBlob ? kBlobText : kCharsetUtf8,
           c.barcode_type == kSqlBlob ? kCharsetUtf8 : c.barcode_scale,
           integer || c.barcode_type == kSqlBlob ? 8 : c.text_length, c.barcode_name)
      .Var(2, kSqlVarying + 1, kCharsetUtf8, 0, c.text_length, "REF_PRODUIT");
  if (c.name_blob) {
    r.Var(3, kSqlBlob + 1, c.name_sub_type, c.name_charset, 8, "PRODUIT");
  } else {
    r.Var(3, kSqlVarying + 1, kCharsetUtf8, 0, c.text_length, "PRODUIT");
  }
  r.Var(4, kSqlDouble + 1, 0, 0, 8, "PV1_HT")
      .Var(5, kSqlLong + 1, 0, 0, 4, "STOCK")
      .Var(6, kSqlDouble + 1, 0, 0, 8, "PROMO")
      .Var(7, kSqlTypeDate + 1, 0, 0, 4, "D1")
      .Var(8, kSqlTypeDate + 1, 0, 0, 4, "D2")
      .Var(9, kSqlDouble + 1, 0, 0, 8, "PP1_HT")
      .Tag(kInfoSqlBind)
      .Number(kInfoSqlDescribeVars, 1)
      .Var(1, kSqlVarying + 1, kCharsetUtf8, 0, 32, "")
      .Tag(kInfoEnd);
  return r.bytes();
}

// What the server answers up to the execution of the read, at protocol
// `version`.
inline XdrOut ReadPrologue(const DeclaredColumns& c, int32_t version = kProtocolVersion13) {
  XdrOut out;
  Accept(out, op_accept, version);
  Success(out, 1);  // attach
  Success(out, 7);  // transaction
  Success(out, 3);  // statement
  Success(out, 0, ProductDescription(c));
  Success(out, 0);  // execute
  return out;
}

// What the server answers up to the execution of the connection test's
// ping, its one column named `name`, at protocol `version`.
inline XdrOut PingPrologue(int32_t version = kProtocolVersion13, std::string_view name = "CONSTANT") {
  InfoReply r;
  r.Number(kInfoSqlStmtType, kStmtTypeSelect)
      .Tag(kInfoSqlSelect)
      .Number(kInfoSqlDescribeVars, 1)
      .Var(1, kSqlLong, 0, 0, 4, name)
      .Tag(kInfoSqlBind)
      .Number(kInfoSqlDescribeVars, 0)
      .Tag(kInfoEnd);
  XdrOut out;
  Accept(out, op_accept, version);
  Success(out, 1);  // attach
  Success(out, 7);  // transaction
  Success(out, 3);  // statement
  Success(out, 0, r.bytes());
  Success(out, 0);  // execute
  return out;
}

// The ping's row, its value as the text that the client asks for.
inline void SendPingRow(XdrOut& out, std::string_view value = "1") {
  out.Int32(op_fetch_response);
  out.Int32(0);  // more
  out.Int32(1);
  const uint8_t nulls[] = {0};
  out.Fixed(nulls);
  out.Bytes(TextBytes(value));
}

// One row in the message of protocol 13: the promotion's four columns NULL,
// the barcode and the name BLOB ids when the columns say so.
struct ScriptedRow {
  std::string barcode = "3560070000011";
  int64_t barcode_number = 3560070000011;
  std::string reference = "REF-1";
  std::string name = "Café";
  double price = 9.5;
  int64_t blob = 0;          // the name's
  int64_t barcode_blob = 0;
};

inline void SendRow(XdrOut& out, const DeclaredColumns& c, const ScriptedRow& m) {
  out.Int32(op_fetch_response);
  out.Int32(0);  // more
  out.Int32(1);
  const uint8_t nulls[] = {0xE0, 0x01};
  out.Fixed(nulls);
  if (c.barcode_type == kSqlInt64) {
    out.Int64(m.barcode_number);
  } else if (c.barcode_type == kSqlBlob) {
    out.Int64(m.barcode_blob);
  } else {
    out.Bytes(TextBytes(m.barcode));
  }
  out.Bytes(TextBytes(m.reference));
  if (c.name_blob) {
    out.Int64(m.blob);
  } else {
    out.Bytes(TextBytes(m.name));
  }
  out.Int64(std::bit_cast<int64_t>(m.price));
  out.Int32(5);  // stock
}

}  // namespace scripted

using scripted::DeclaredColumns;
using scripted::PingPrologue;
using scripted::ProductDescription;
using scripted::ReadPrologue;
using scripted::ScriptedRow;
using scripted::SendPingRow;
using scripted::SendRow;

}  // namespace telvora::firebird
