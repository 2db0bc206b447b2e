/*
 * Encodes and decodes the bytes of a login, with no I/O of its own. ClumpletWriter collects tagged
 * items; BuildUserIdentification and BuildProbeIdentification use it for the block that
 * WriteConnect sends, BuildDpb for the one that WriteAttach sends. The Write functions append to
 * the caller's XdrOut, and the Read functions take fields from an XdrIn in the exact order of the
 * packet. ParseServerKeys appends to a list that the caller keeps, which CryptChoices then ranks
 * for WriteCrypt. Apart from the writer's buffer, no state lasts between calls.
 */
#include "firebird/wire/internal/handshake.h"

#include <algorithm>

#include "core/text.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/params.h"

namespace telvora::firebird::wire {
namespace {

// The largest value that a one-byte length can state.
constexpr std::size_t kMaxClumplet = 255;
// What a wide block may hold in one item: more than any login needs, far
// less than a packet may carry.
constexpr std::size_t kMaxWideClumplet = 1 << 16;
// One byte less than kMaxClumplet: each part starts with its number, and 1 + 254 fills an item
// exactly.
constexpr std::size_t kPartSize = 254;
// Part numbers are one byte, 0 to 255.
constexpr std::size_t kMaxParts = 256;

// Server key block tags.
constexpr uint8_t kTagKeyType = 0;
constexpr uint8_t kTagKeyPlugins = 1;
constexpr uint8_t kTagKnownPlugins = 2;
// Its value is a plugin name, a NUL, then that plugin's data.
constexpr uint8_t kTagPluginSpecific = 3;

// A view, not a copy: it holds only as long as the text behind it.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The version byte, when there is one, sits at index 0 and the items follow. Widen relies on this:
// it starts reading items at index 1.
ClumpletWriter::ClumpletWriter(std::optional<uint8_t> version, std::optional<uint8_t> wide_version)
    : wide_version_(wide_version) {
  if (version) data_.push_back(*version);
}

// Both limits are checked before anything is written, so a refused value leaves the block as it
// was and the writer usable.
core::Status ClumpletWriter::Bytes(uint8_t tag, std::span<const uint8_t> value) {
  if (value.size() > kMaxClumplet) {
    if (!wide_version_ || value.size() > kMaxWideClumplet) {
      return core::Fail("paramètre Firebird trop long (" + std::to_string(value.size()) + " octets, " +
                        std::to_string(wide_version_ ? kMaxWideClumplet : kMaxClumplet) + " au plus)");
    }
    // Must come before the tag is pushed: Widen walks whole items and would misread a half-written
    // one. It runs once, and later short items take the wide form too.
    if (!wide_) Widen();
  }
  data_.push_back(tag);
  Length(value.size());
  data_.insert(data_.end(), value.begin(), value.end());
  return {};
}

// One length byte in the narrow form, three more in the wide one, low byte first: 256 becomes 0,
// 1, 0, 0. In the narrow form the caller must have kept the size within 255, or the cast would
// drop its high bits.
void ClumpletWriter::Length(std::size_t size) {
  data_.push_back(static_cast<uint8_t>(size));
  if (!wide_) return;
  for (int shift = 8; shift < 32; shift += 8) data_.push_back(static_cast<uint8_t>(size >> shift));
}

// The items written so far, again in the wide form behind the wide version.
void ClumpletWriter::Widen() {
  // A moved-from vector has no promised content, hence the clear before it is filled again.
  std::vector<uint8_t> narrow = std::move(data_);
  data_.clear();
  data_.push_back(*wide_version_);
  wide_ = true;
  // Steps over tag, length and value: with a 6-byte item first, i goes from 1 to 1 + 2 + 6 = 9.
  // The narrow lengths are read from the copy while Length, with wide_ now set, writes them on 4
  // bytes.
  for (std::size_t i = 1; i + 1 < narrow.size(); i += 2u + narrow[i + 1]) {
    data_.push_back(narrow[i]);
    Length(narrow[i + 1]);
    data_.insert(data_.end(), narrow.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                 narrow.begin() + static_cast<std::ptrdiff_t>(i) + 2 + narrow[i + 1]);
  }
}

core::Status ClumpletWriter::String(uint8_t tag, std::string_view value) { return Bytes(tag, AsBytes(value)); }

// Returns no status, unlike Bytes: four bytes fit in either form. The shifts work on the unsigned
// value, so a negative number goes as its two's complement.
void ClumpletWriter::Int(uint8_t tag, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                      static_cast<uint8_t>(v >> 24)};
  data_.push_back(tag);
  Length(4);
  data_.insert(data_.end(), bytes, bytes + 4);
}

// An item whose presence is the message: length zero, no value.
void ClumpletWriter::Tag(uint8_t tag) {
  data_.push_back(tag);
  Length(0);
}

core::Result<std::vector<uint8_t>> BuildUserIdentification(const UserIdentification& id) {
  ClumpletWriter w;
  RETURN_IF_ERROR(w.String(CNCT_login, id.login));
  if (!id.plugin.empty()) RETURN_IF_ERROR(w.String(CNCT_plugin_name, id.plugin));
  RETURN_IF_ERROR(w.String(CNCT_plugin_list, id.plugin_list));
  std::span<const uint8_t> data = id.specific_data;
  // 254 * 256 = 65024 bytes. Beyond that the part number would wrap to 0 and repeat.
  if (data.size() > kPartSize * kMaxParts) return core::Fail("données d'authentification trop longues");
  // 600 bytes go as parts 0, 1 and 2 of 254, 254 and 92 bytes; empty data writes no item at all.
  for (std::size_t part = 0; !data.empty(); ++part) {
    std::size_t step = std::min(data.size(), kPartSize);
    std::vector<uint8_t> chunk;
    chunk.reserve(step + 1);
    chunk.push_back(static_cast<uint8_t>(part));
    chunk.insert(chunk.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(step));
    RETURN_IF_ERROR(w.Bytes(CNCT_specific_data, chunk));
    data = data.subspan(step);
  }
  w.Int(CNCT_client_crypt, id.client_crypt);
  RETURN_IF_ERROR(w.String(CNCT_user, SendableHead(id.os_user, kMaxClumplet)));
  // Lower-cased before it is cut and repaired, so that the limit applies to the text as it is
  // sent.
  RETURN_IF_ERROR(w.String(CNCT_host, SendableHead(core::LowerAscii(id.host_name), kMaxClumplet)));
  w.Tag(CNCT_user_verification);
  return w.data();
}

std::vector<uint8_t> BuildProbeIdentification() {
  ClumpletWriter w;
  w.Int(CNCT_client_crypt, kWireCryptEnabled);
  return w.data();
}

core::Result<std::vector<uint8_t>> BuildDpb(const AttachParameters& params) {
  ClumpletWriter w(isc_dpb_version1, isc_dpb_version2);
  RETURN_IF_ERROR(w.String(isc_dpb_lc_ctype, "UTF8"));
  w.Int(isc_dpb_sql_dialect, 3);
  RETURN_IF_ERROR(w.String(isc_dpb_user_name, params.user));
  if (!params.password_enc.empty()) RETURN_IF_ERROR(w.String(isc_dpb_password_enc, params.password_enc));
  if (params.utf8_filename) w.Tag(isc_dpb_utf8_filename);
  w.Int(isc_dpb_process_id, params.pid);
  // Cut to its last 255 bytes at most, so that a long path never widens the block by itself.
  RETURN_IF_ERROR(w.String(isc_dpb_process_name, ProgramTail(params.program)));
  if (!params.plugin_name.empty()) {
    RETURN_IF_ERROR(w.String(isc_dpb_auth_plugin_name, params.plugin_name));
    RETURN_IF_ERROR(w.String(isc_dpb_auth_plugin_list, params.plugin_list));
    // Goes as a single item, not in numbered parts as in BuildUserIdentification. A value of 256
    // bytes is what turns the block into isc_dpb_version2 here.
    RETURN_IF_ERROR(w.Bytes(isc_dpb_specific_auth_data, params.specific_data));
  }
  return w.data();
}

// A type item applies to the plugin lists after it, and specific data to the latest list. On an
// error, the keys read before it stay in `keys`.
core::Status ParseServerKeys(std::span<const uint8_t> block, std::vector<ServerKey>& keys) {
  std::string type;
  ServerKey* current = nullptr;
  while (!block.empty()) {
    // The size test comes first: it keeps block[1] within the block and size() - 2 from wrapping
    // below zero. For the bytes 0, 5, 'a' the stated 5 exceeds the 1 left.
    if (block.size() < 2 || block[1] > block.size() - 2) return core::Fail(Malformed("liste de clés"));
    uint8_t tag = block[0];
    std::span<const uint8_t> value = block.subspan(2, block[1]);
    block = block.subspan(2 + value.size());
    std::string text(value.begin(), value.end());
    switch (tag) {
      case kTagKeyType:
        type = text;
        break;
      case kTagKeyPlugins:
        keys.push_back({type, SplitPluginList(text), {}});
        // push_back may move the earlier keys, so the pointer is taken again after each one.
        current = &keys.back();
        break;
      case kTagPluginSpecific: {
        auto nul = std::find(value.begin(), value.end(), uint8_t{0});
        // Data ahead of this block's first plugin list, or without a NUL after the name, is passed
        // over without an error.
        if (current == nullptr || nul == value.end()) break;
        current->specific.emplace_back(std::string(value.begin(), nul),
                                       std::vector<uint8_t>(nul + 1, value.end()));
        break;
      }
      case kTagKnownPlugins:
      default:
        break;
    }
  }
  return {};
}

// The outer loop runs over our preferences, so the server's order has no effect. The break after
// the first symmetric key that offers a plugin lists each plugin at most once.
std::vector<CryptChoice> CryptChoices(const std::vector<ServerKey>& keys) {
  std::vector<CryptChoice> choices;
  for (std::string_view plugin : {"ChaCha64", "ChaCha", "Arc4"}) {
    for (const ServerKey& key : keys) {
      if (key.type != "Symmetric") continue;
      if (std::find(key.plugins.begin(), key.plugins.end(), plugin) == key.plugins.end()) continue;
      CryptChoice choice{std::string(plugin), {}};
      for (const auto& [name, data] : key.specific) {
        // Without specific data from the server the choice still stands, with an empty value; of
        // several entries for one plugin the last one counts.
        if (name == plugin) choice.specific_data = data;
      }
      choices.push_back(std::move(choice));
      break;
    }
  }
  return choices;
}

std::vector<std::string> SplitPluginList(std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  for (char c : list) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!current.empty()) out.push_back(std::move(current));
      // The string was just moved from; clear makes it empty again for certain.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool IsSrp(std::string_view name) { return name == "Srp256" || name == "Srp"; }
bool IsLoginPlugin(std::string_view name) { return IsSrp(name) || name == "Legacy_Auth"; }

// 10 goes bare, while 13 goes as kProtocolFlag | 13.
int32_t WireVersion(int32_t version) { return version == 10 ? kProtocolVersion10 : (kProtocolFlag | version); }

void WriteConnect(XdrOut& out, std::string_view database, std::span<const int32_t> versions,
                  std::span<const uint8_t> user_id) {
  out.Int32(op_connect);
  out.Int32(0);
  out.Int32(kConnectVersion3);
  out.Int32(kArchGeneric);
  out.String(database);
  // This count must match the number of five-word entries written below, or the server would
  // misread what follows.
  out.Int32(static_cast<int32_t>(versions.size()));
  out.Bytes(user_id);
  int32_t weight = 0;
  for (int32_t version : versions) {
    out.Int32(WireVersion(version));
    out.Int32(kArchGeneric);
    out.Int32(0);
    out.Int32(kPtypeBatchSend);
    // Weights run 2, 4, 6 and so on, so `versions` must be listed from least to most wanted.
    out.Int32(2 * ++weight);
  }
}

core::Result<AcceptReply> ReadAccept(int32_t op, XdrIn& in, std::span<const int32_t> offered) {
  AcceptReply reply;
  ASSIGN_OR_RETURN(int32_t version, in.Int32());
  // A 16-bit field: the flag arrives sign-extended.
  reply.wire_version = version & 0xFFFF;
  reply.version = reply.wire_version & kProtocolMask;
  // Read only to move past them: the fields behind would otherwise shift by two words.
  ASSIGN_OR_RETURN(int32_t arch, in.Int32());
  ASSIGN_OR_RETURN(int32_t type, in.Int32());
  (void)arch;
  (void)type;
  // The second test refuses a 13 sent without its flag, which the first alone would let through.
  if (std::find(offered.begin(), offered.end(), reply.version) == offered.end() ||
      WireVersion(reply.version) != reply.wire_version) {
    return core::Fail(Malformed("version de protocole non proposée " + std::to_string(reply.wire_version)));
  }
  // The plain accept ends here; reading on would take bytes of the next reply or wait for some
  // that never come.
  if (op == op_accept) return reply;
  ASSIGN_OR_RETURN(reply.data, in.Bytes(kMaxAuthData));
  ASSIGN_OR_RETURN(reply.plugin, in.String(kMaxName));
  ASSIGN_OR_RETURN(int32_t done, in.Int32());
  reply.authenticated = done != 0;
  ASSIGN_OR_RETURN(reply.keys, in.Bytes(kMaxAuthData));
  return reply;
}

void WriteContAuth(XdrOut& out, std::span<const uint8_t> data, std::string_view plugin, std::string_view list) {
  out.Int32(op_cont_auth);
  out.Bytes(data);
  out.String(plugin);
  out.String(list);
  // The fourth field, where ReadContAuth finds the server's keys, goes empty from the client.
  out.String("");
}

core::Result<ContAuthReply> ReadContAuth(XdrIn& in) {
  ContAuthReply reply;
  ASSIGN_OR_RETURN(reply.data, in.Bytes(kMaxAuthData));
  ASSIGN_OR_RETURN(reply.plugin, in.String(kMaxName));
  RETURN_IF_ERROR(in.SkipBytes(kMaxAuthData));  // the server's plugin list
  ASSIGN_OR_RETURN(reply.keys, in.Bytes(kMaxAuthData));
  return reply;
}

void WriteAttach(XdrOut& out, std::string_view database, std::span<const uint8_t> dpb) {
  out.Int32(op_attach);
  out.Int32(0);
  out.String(database);
  out.Bytes(dpb);
}

void WriteCrypt(XdrOut& out, std::string_view plugin) {
  out.Int32(op_crypt);
  out.String(plugin);
  out.String("Symmetric");
}

// NUL is looked for first, so a text that is also too long gets the NUL error. The limit counts
// bytes, not characters, and a text of exactly `limit` bytes passes.
core::Status CheckSendable(std::string_view what, std::string_view value, std::size_t limit) {
  if (value.find('\0') != std::string_view::npos) {
    return core::Fail(std::string(what) + " invalide: caractère NUL");
  }
  if (value.size() > limit) {
    return core::Fail(std::string(what) + " trop long (" + std::to_string(value.size()) + " octets, " +
                      std::to_string(limit) + " au plus)");
  }
  return {};
}

}  // namespace telvora::firebird::wire
