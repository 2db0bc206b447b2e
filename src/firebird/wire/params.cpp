/*
 * Checks connection parameters before a login and puts names into the form the server can hold.
 * The Sendable functions repair the UTF-8 first and cut afterwards, while CheckConnectParams
 * measures the login as ServerLogin leaves it and returns the usable plugins.
 */
#include "firebird/wire/params.h"

#include "core/text.h"
#include "firebird/wire/features.h"
#include "firebird/wire/internal/handshake.h"

namespace telvora::firebird::wire {
namespace {

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    core::Rune r = core::DecodeRune(text);
    // A replacement rune of size 1 marks a bad byte; a U+FFFD really present in the text takes 3
    // bytes and is copied as it is.
    if (r.code == core::kReplacementChar && r.size == 1) {
      core::AppendUtf8(out, core::kReplacementChar);
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string SendableHead(std::string_view text, std::size_t limit) {
  // Repair before measuring: a replaced byte grows from one to three.
  std::string out = ValidUtf8(text);
  if (out.size() <= limit) return out;
  // out[end] is the first byte dropped. "aé" is 3 bytes; with limit 2 that byte continues the é,
  // so end moves back to 1 and "a" is left.
  std::size_t end = limit;
  while (end > 0 && Continues(out[end])) --end;
  out.resize(end);
  return out;
}

std::string SendableTail(std::string_view text, std::size_t limit) {
  std::string out = ValidUtf8(text);
  if (out.size() <= limit) return out;
  // Moves forward instead, so the result may be shorter than `limit`: "é1" with limit 2 starts
  // inside the é and gives "1".
  std::size_t start = out.size() - limit;
  while (start < out.size() && Continues(out[start])) ++start;
  return out.substr(start);
}

std::string ProgramTail(std::string_view program) { return SendableTail(program, kMaxName); }

std::string UpperUser(std::string_view user) {
  std::string out(user);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ServerLogin(std::string_view login) {
  if (login.empty() || (login[0] != '"' && login[0] != '\'')) return std::string(login);
  const char quote = login[0];
  std::string out;
  for (std::size_t i = 1; i < login.size(); ++i) {
    if (login[i] == quote) {
      // The closing quote ends the login, so the unquoted name is complete.
      if (i + 1 == login.size()) return out;
      // Anything but a doubled quote after the closing one is refused by the
      // server before it measures the name.
      if (login[++i] != quote) break;
    }
    out += login[i];
  }
  // No closing quote, or other text after it: the login counts whole, quotes included.
  return std::string(login);
}


core::Result<std::vector<std::string>> CheckConnectParams(const ConnectParams& params) {
  RETURN_IF_ERROR(CheckSendable("nom du serveur Firebird", params.host, kMaxName));
  RETURN_IF_ERROR(CheckSendable("chemin de la base Firebird", params.database, kMaxDatabaseName));
  // Measured without its quotes: a quoted name of 63 letters passes, though 65 bytes were
  // configured.
  RETURN_IF_ERROR(CheckSendable("utilisateur Firebird", ServerLogin(UpperUser(params.user)), kMaxLogin));
  RETURN_IF_ERROR(CheckSendable("mot de passe Firebird", params.password, kMaxName));
  RETURN_IF_ERROR(CheckSendable("utilisateur du système", params.os_user, 1 << 16));
  RETURN_IF_ERROR(CheckSendable("nom de l'ordinateur", params.host_name, 1 << 16));
  RETURN_IF_ERROR(CheckSendable("chemin du programme", params.program, 1 << 16));
  std::vector<std::string> plugins;
  for (const std::string& name : SplitPluginList(params.plugins)) {
    // Unknown names are dropped silently; the check fails when none is left.
    if (IsLoginPlugin(name)) plugins.push_back(name);
  }
  if (plugins.empty()) return core::Fail("aucun module d'authentification Firebird connu dans " + params.plugins);
  for (int32_t version : params.protocols) {
    if (version < kMinProtocol || version > kMaxProtocol) {
      return core::Fail("version de protocole Firebird inconnue " + std::to_string(version));
    }
  }
  return plugins;
}

}  // namespace telvora::firebird::wire
