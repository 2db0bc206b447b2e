// The pure steps of the connection handshake: clumplet blocks (user
// identification of op_connect, database parameter block of op_attach), the
// server's key list, the choice of a wire encryption plugin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {

// Writes tag, length byte, bytes; optionally behind a version byte. A value
// longer than 255 bytes is refused, unless a wide version is given (beside a
// version): then the whole block turns into that version's form (4-byte lengths, low byte
// first), as the server reads isc_dpb_version2. Not thread-safe.
class ClumpletWriter {
 public:
  explicit ClumpletWriter(std::optional<uint8_t> version = std::nullopt,
                          std::optional<uint8_t> wide_version = std::nullopt);
  [[nodiscard]] core::Status Bytes(uint8_t tag, std::span<const uint8_t> value);
  [[nodiscard]] core::Status String(uint8_t tag, std::string_view value);
  // Four bytes, little-endian, as the server reads integer items.
  void Int(uint8_t tag, int32_t value);
  void Tag(uint8_t tag);
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  void Length(std::size_t size);
  void Widen();

  std::vector<uint8_t> data_;
  std::optional<uint8_t> wide_version_;
  bool wide_ = false;
};

// The identification of op_connect.
struct UserIdentification {
  std::string os_user;
  std::string host_name;
  std::string login;        // upper-cased user
  std::string plugin;       // the first plugin, whose data follows
  std::string plugin_list;
  std::vector<uint8_t> specific_data;
  int32_t client_crypt = 1;  // kWireCrypt*
};

// CNCT_login, CNCT_plugin_name, CNCT_plugin_list, CNCT_specific_data in
// numbered parts of at most 254 bytes, CNCT_client_crypt, CNCT_user (os user)
// and CNCT_host (lower case) as SendableHead makes them, CNCT_user_verification.
// An error when another text is longer than 255 bytes or the data longer than
// 256 parts.
[[nodiscard]] core::Result<std::vector<uint8_t>> BuildUserIdentification(const UserIdentification& id);

// The identification of a connect that only asks which protocols the server
// takes: CNCT_client_crypt (enabled, which no server setting finds
// incompatible) alone, so that no server starts a login on it.
std::vector<uint8_t> BuildProbeIdentification();

// The database parameter block of op_attach.
struct AttachParameters {
  std::string user;          // already upper-cased
  int32_t pid = 0;
  std::string program;       // the full path; only its last 255 bytes go
  bool utf8_filename = true;  // protocols 12 and later
  // Authentication through the plugin exchange (protocol 13 and later); a
  // plugin name of "" sends none of these items.
  std::string plugin_name;
  std::string plugin_list;
  std::vector<uint8_t> specific_data;
  // Legacy_Auth before protocol 13: the hashed password, else empty.
  std::string password_enc;
};

// isc_dpb_version1, lc_ctype UTF8, sql_dialect 3, user_name, password_enc,
// utf8_filename, process_id, process_name, auth plugin name/list and
// specific data (no role, no time zone); isc_dpb_version2 when an item is
// longer than 255 bytes (an SRP key of 256 digits), as the official client
// does. Errors as ClumpletWriter's.
[[nodiscard]] core::Result<std::vector<uint8_t>> BuildDpb(const AttachParameters& params);

// A key the server knows and the wire encryption plugins it offers for it.
struct ServerKey {
  std::string type;                  // "Symmetric"
  std::vector<std::string> plugins;  // "Arc4", "ChaCha", …
  // Per plugin data (ChaCha's nonce), as (plugin, data).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> specific;
};

// Appends the keys of a server key block (p_acpt_keys, op_cont_auth keys, a
// response's data after login). Known-plugins entries are skipped. A clumplet
// running past the end is Malformed.
[[nodiscard]] core::Status ParseServerKeys(std::span<const uint8_t> block, std::vector<ServerKey>& keys);

// The plugins of a symmetric key in our order of preference (ChaCha64,
// ChaCha, Arc4) that the server offers, with the plugin's specific data.
struct CryptChoice {
  std::string plugin;
  std::vector<uint8_t> specific_data;
};
std::vector<CryptChoice> CryptChoices(const std::vector<ServerKey>& keys);

// The plugin list split on commas and blanks.
std::vector<std::string> SplitPluginList(std::string_view list);

// Whether this client knows the login plugin `name` (Srp256, Srp, Legacy_Auth).
bool IsLoginPlugin(std::string_view name);
bool IsSrp(std::string_view name);

// The packets of the login, written and read without I/O.
//
// A protocol version (kMinProtocol..kMaxProtocol) as the wire writes it:
// from 11 on with the Firebird flag.
int32_t WireVersion(int32_t version);

// op_connect for `database` with the identification `user_id`, offering
// every one of `versions` for lazy sends, each weighted above the one before.
void WriteConnect(XdrOut& out, std::string_view database, std::span<const int32_t> versions,
                  std::span<const uint8_t> user_id);

// The server's accept, read after its op code (op_accept, op_accept_data or
// op_cond_accept): the version, then for the two forms with data, the
// server's plugin data, its plugin, whether the login is already done, its
// key block. Malformed for a version that is not one of `offered` in its
// exact form, for a length beyond kMaxAuthData (kMaxName for the plugin).
struct AcceptReply {
  int32_t version = 0;       // without the flag
  int32_t wire_version = 0;  // as sent
  std::vector<uint8_t> data;
  std::string plugin;
  bool authenticated = false;
  std::vector<uint8_t> keys;
};
[[nodiscard]] core::Result<AcceptReply> ReadAccept(int32_t op, XdrIn& in, std::span<const int32_t> offered);

// op_cont_auth with the client's `data` for `plugin`; `list` is the plugin
// list, sent with the first round only (else empty).
void WriteContAuth(XdrOut& out, std::span<const uint8_t> data, std::string_view plugin, std::string_view list);
// The body of the server's op_cont_auth: its data, the plugin it names, its
// key block (the plugin list it sends is dropped).
struct ContAuthReply {
  std::vector<uint8_t> data;
  std::string plugin;
  std::vector<uint8_t> keys;
};
[[nodiscard]] core::Result<ContAuthReply> ReadContAuth(XdrIn& in);

// op_attach of `database` with the parameter block `dpb`.
void WriteAttach(XdrOut& out, std::string_view database, std::span<const uint8_t> dpb);
// op_crypt choosing `plugin` for the symmetric key.
void WriteCrypt(XdrOut& out, std::string_view plugin);

// A configured text that cannot go to the server (NUL byte): the French
// error naming `what`, else success.
[[nodiscard]] core::Status CheckSendable(std::string_view what, std::string_view value, std::size_t limit);

}  // namespace telvora::firebird::wire
