// The login: from the TCP connect to the attachment, over a Transport. The
// accept forms (op_accept, op_accept_data, op_cond_accept with op_cont_auth
// rounds), the plugins (Srp256, Srp, Legacy_Auth), the choice of a wire
// encryption plugin and its one retry. The packets are handshake.h's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "firebird/wire/features.h"
#include "firebird/wire/internal/socket_transport.h"
#include "firebird/wire/params.h"

namespace telvora::firebird::wire {

// A logged-in attachment: its transport and what the login settled.
struct Session {
  std::unique_ptr<Transport> transport;
  ProtocolFeatures features;
  int32_t database = 0;      // the attachment's handle
  std::string auth_plugin;   // "Srp256", "Srp", "Legacy_Auth"
  std::string crypt_plugin;  // "Arc4", "ChaCha", "ChaCha64", or empty
};

// Logs in with `plugins` (CheckConnectParams's list): wire encryption when
// the server offers it after SRP (ChaCha64 > ChaCha > Arc4); a failure of
// the first encrypted exchange after a ChaCha choice is retried once on a
// new connection with the next offered plugin. A login longer than
// kMaxLoginBefore4 goes only to a server that has shown, on a connection of
// its own that carries no login, that it is Firebird 4 or later; any other
// is refused with "utilisateur Firebird trop long pour ce serveur (N octets,
// 31 au plus)" and never sent. Errors: the server's own
// formatted message for its refusals (login, database, the connect itself),
// the transport's network errors, "réponse du serveur Firebird invalide: …"
// for bytes that break the protocol, the context's error when it ended.
[[nodiscard]] core::Result<Session> Login(const core::Context& context, const ConnectParams& params,
                                          const std::vector<std::string>& plugins);

}  // namespace telvora::firebird::wire
