#include "firebird/wire/internal/login.h"

#include "firebird/wire/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "firebird/testing/scripted_server.h"
#include "firebird/wire/internal/handshake.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/status.h"
#include "firebird/wire/xdr.h"

namespace telvora::firebird::wire {
namespace {

using namespace std::chrono_literals;
using core::ScopedContext;
using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The server's SRP data: salt and B as length-prefixed hex texts. The
// server never checks the proof here, so any B that is not 0 or 1 will do.
Bytes ServerSrpData() {
  const std::string salt(64, 'A');
  const std::string b = "5D2E" + std::string(252, '7');
  Bytes out;
  for (const std::string& text : {salt, b}) {
    out.push_back(uint8_t(text.size()));
    out.push_back(uint8_t(text.size() >> 8));
    out.insert(out.end(), text.begin(), text.end());
  }
  return out;
}

// op_accept_data or op_cond_accept: the server's plugin data, its plugin,
// not yet authenticated, no keys.
void AcceptWith(XdrOut& out, int32_t op, int32_t version, const Bytes& data, std::string_view plugin) {
  Accept(out, op, version);
  out.Bytes(data);
  out.String(plugin);
  out.Int32(0);
  out.Bytes({});
}

void ContAuth(XdrOut& out, std::string_view plugin) {
  out.Int32(op_cont_auth);
  out.Bytes(ServerSrpData());
  out.String(plugin);
  out.String("Srp256, Srp");
  out.Bytes({});
}

// What the client sent, as far as a login shows it.
struct ClientSide {
  std::string connect_plugin;  // CNCT_plugin_name
  Bytes connect_key;           // CNCT_specific_data, its parts joined
  Bytes dpb;                   // of op_attach
  std::vector<Bytes> cont_auth;  // the data of each op_cont_auth
  std::string crypt;           // the plugin of op_crypt; what follows is encrypted
};

ClientSide Parse(const Bytes& received) {
  ClientSide seen;
  XdrSpanIn in(received);
  auto word = [&] { return in.Int32().value_or(-1); };
  while (in.remaining() > 0) {
    int32_t op = word();
    if (op == op_connect) {
      for (int i = 0; i < 3; ++i) word();
      (void)in.String(1 << 16);
      int32_t count = word();
      Bytes id = in.Bytes(1 << 16).value_or(Bytes{});
      for (std::size_t i = 0; i + 1 < id.size() && i + 2u + id[i + 1] <= id.size(); i += 2u + id[i + 1]) {
        auto value = id.begin() + long(i) + 2;
        if (id[i] == CNCT_plugin_name) seen.connect_plugin.assign(value, value + id[i + 1]);
        if (id[i] == CNCT_specific_data && id[i + 1] > 0) seen.connect_key.insert(seen.connect_key.end(), value + 1, value + id[i + 1]);
      }
      for (int i = 0; i < 5 * count; ++i) word();
    } else if (op == op_attach) {
      word();
      (void)in.String(1 << 16);
      seen.dpb = in.Bytes(1 << 16).value_or(Bytes{});
    } else if (op == op_cont_auth) {
      seen.cont_auth.push_back(in.Bytes(1 << 16).value_or(Bytes{}));
      for (int i = 0; i < 3; ++i) (void)in.String(1 << 16);
    } else if (op == op_detach) {
      word();
    } else if (op == op_crypt) {
      seen.crypt = in.String(1 << 16).value_or("");
      break;
    } else if (op != op_disconnect) {
      ADD_FAILURE() << "unexpected operation " << op << " from the client";
      break;
    }
  }
  return seen;
}

// The items of an attach block of either version.
std::vector<std::pair<uint8_t, Bytes>> DpbItems(const Bytes& dpb) {
  std::vector<std::pair<uint8_t, Bytes>> items;
  if (dpb.empty()) return items;
  const std::size_t width = dpb[0] == isc_dpb_version2 ? 4 : 1;
  for (std::size_t i = 1; i < dpb.size();) {
    if (i + 1 + width > dpb.size()) break;
    std::size_t len = 0;
    for (std::size_t k = 0; k < width; ++k) len |= std::size_t{dpb[i + 1 + k]} << (8 * k);
    if (i + 1 + width + len > dpb.size()) break;
    items.emplace_back(dpb[i], Bytes(dpb.begin() + long(i + 1 + width), dpb.begin() + long(i + 1 + width + len)));
    i += 1 + width + len;
  }
  return items;
}

Bytes DpbItem(const Bytes& dpb, uint8_t tag) {
  for (auto& [t, value] : DpbItems(dpb)) {
    if (t == tag) return value;
  }
  return {};
}

bool IsHex(const Bytes& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

// Every way a server takes the SRP login, with keys of both lengths: an SRP
// public key has 256 hex digits, or 255 when its first digit is 0 (one key in
// sixteen). Each case runs until a 256-digit key has been through the login.
TEST(LoginTest, EveryAcceptFormLogsInWithKeysOfAnyLength) {
  struct Case {
    std::string name;
    int32_t version;
    std::function<void(XdrOut&)> script;  // up to the attachment's success
    std::string plugin;                   // that logs in
    enum { kConnect, kDpb, kContAuth } key;  // where the key that logs in goes
  } cases[] = {
      // Firebird 3 with AuthServer = Srp and WireCrypt = Disabled.
      {"accept with data naming Srp, no data", kProtocolVersion15,
       [](XdrOut& out) {
         AcceptWith(out, op_accept_data, kProtocolVersion15, Bytes{}, "Srp");
         ContAuth(out, "Srp");
         Success(out, 1);
       },
       "Srp", Case::kDpb},
      {"plain accept, login in the attach block", kProtocolVersion13,
       [](XdrOut& out) {
         Accept(out, op_accept, kProtocolVersion13);
         ContAuth(out, "Srp256");
         Success(out, 1);
       },
       "Srp256", Case::kDpb},
      {"accept with data, the server's data at once", kProtocolVersion16,
       [](XdrOut& out) {
         AcceptWith(out, op_accept_data, kProtocolVersion16, ServerSrpData(), "Srp256");
         Success(out, 1);
       },
       "Srp256", Case::kConnect},
      {"conditional accept switching to Srp, continued rounds", kProtocolVersion15,
       [](XdrOut& out) {
         AcceptWith(out, op_cond_accept, kProtocolVersion15, Bytes{}, "Srp");
         ContAuth(out, "Srp");
         Success(out, 0);  // the login's end
         Success(out, 1);  // the attachment
       },
       "Srp", Case::kContAuth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> key_lengths;
    for (int attempt = 0; attempt < 64; ++attempt) {
      XdrOut out;
      c.script(out);
      Success(out, 0);  // the detach
      ScriptedServer server(out.data());
      const ConnectParams params = ScriptedLogin(server.port());
      ScopedContext context = ScopedContext::WithTimeout(core::Context(), 10s);
      auto connection = Connection::Open(context, params);
      ASSERT_TRUE(connection.has_value()) << connection.error().message();
      EXPECT_EQ((*connection)->auth_plugin(), c.plugin);
      EXPECT_EQ((*connection)->protocol(), c.version & kProtocolMask);
      EXPECT_TRUE((*connection)->Detach(context).has_value());
      connection->reset();

      ClientSide seen = Parse(server.Received());
      EXPECT_EQ(seen.connect_plugin, "Srp256");
      ASSERT_TRUE(IsHex(seen.connect_key));
      ASSERT_FALSE(seen.dpb.empty());
      const Bytes dpb_data = DpbItem(seen.dpb, isc_dpb_specific_auth_data);
      EXPECT_EQ(seen.dpb[0], dpb_data.size() > 255 ? isc_dpb_version2 : isc_dpb_version1);
      const std::size_t proof_size = c.plugin == "Srp" ? 40 : 64;
      Bytes key, proof;
      switch (c.key) {
        case Case::kConnect:  // the proof goes with the attachment
          key = seen.connect_key;
          proof = dpb_data;
          EXPECT_TRUE(seen.cont_auth.empty());
          break;
        case Case::kDpb:
          key = dpb_data;
          EXPECT_EQ(DpbItem(seen.dpb, isc_dpb_auth_plugin_name), B(c.plugin));
          ASSERT_EQ(seen.cont_auth.size(), 1u);
          proof = seen.cont_auth[0];
          break;
        case Case::kContAuth:  // a new key for the server's plugin, then its proof
          EXPECT_TRUE(dpb_data.empty());
          ASSERT_EQ(seen.cont_auth.size(), 2u);
          key = seen.cont_auth[0];
          proof = seen.cont_auth[1];
          break;
      }
      ASSERT_TRUE(IsHex(key));
      EXPECT_GE(key.size(), 250u);
      // Hex without leading zeros: a digest may lose a digit or two.
      EXPECT_LE(proof.size(), proof_size);
      EXPECT_GE(proof.size(), proof_size - 3);
      key_lengths.push_back(key.size());
      if (key_lengths.back() == 256) break;
    }
    ASSERT_FALSE(key_lengths.empty());
    EXPECT_EQ(key_lengths.back(), 256u) << "no key of 256 digits in 64 logins";
  }
}

// The server's refusals, wherever in the login they come, end it with the
// server's own words and code.
TEST(LoginTest, RefusalsCarryTheServersWords) {
  const std::string login_text =
      "Your user name and password are not defined. Ask your database administrator to set up a Firebird login.";
  struct Case {
    std::string name;
    std::function<void(XdrOut&)> script;
    int32_t code;
    std::string message;
  } cases[] = {
      {"the connect rejected", [](XdrOut& out) { out.Int32(op_reject); }, kIscConnectReject,
       "connection rejected by remote interface"},
      {"the attachment refused", [](XdrOut& out) {
         Accept(out, op_accept, kProtocolVersion13);
         Refuse(out, kIscLogin);
       },
       kIscLogin, login_text},
      {"a continued round refused", [](XdrOut& out) {
         AcceptWith(out, op_cond_accept, kProtocolVersion15, Bytes{}, "Srp");
         Refuse(out, kIscLogin);
       },
       kIscLogin, login_text},
      {"a plugin never offered", [](XdrOut& out) {
         AcceptWith(out, op_accept_data, kProtocolVersion15, ServerSrpData(), "Win_Sspi");
       },
       kIscLogin, login_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdrOut out;
    c.script(out);
    ScriptedServer server(out.data());
    ScopedContext context = ScopedContext::WithTimeout(core::Context(), 10s);
    const ConnectParams params = ScriptedLogin(server.port());
    auto session = Login(context, params, *CheckConnectParams(params));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().message(), c.message);
    EXPECT_EQ(session.error().code(), std::error_code(c.code, ServerErrorCategory()));
  }
}

// A server's keys offering `plugins` for the session key, with the nonces of
// ChaCha (12 bytes) and ChaCha64 (8).
Bytes SymmetricKeys(std::string_view plugins) {
  Bytes keys = {0, 9, 'S', 'y', 'm', 'm', 'e', 't', 'r', 'i', 'c', 1};
  keys.push_back(uint8_t(plugins.size()));
  keys.insert(keys.end(), plugins.begin(), plugins.end());
  for (auto [plugin, nonce] : {std::pair<std::string_view, std::size_t>{"ChaCha", 12}, {"ChaCha64", 8}}) {
    keys.push_back(3);
    keys.push_back(uint8_t(plugin.size() + 1 + nonce));
    keys.insert(keys.end(), plugin.begin(), plugin.end());
    keys.push_back(0);
    keys.insert(keys.end(), nonce, 0x5A);
  }
  return keys;
}

// The first encrypted reply after a ChaCha choice that cannot be read earns
// one more connection, without that plugin (left without any, it logs in
// unencrypted, as the server allows or not); any other failure, or a second
// one, ends the login. The server goes once the attachment is answered, as
// one that cannot read the choice does: every choice fails at its first
// encrypted reply.
TEST(LoginTest, AChaChaThatFailsIsRetriedOnceWithTheNextPlugin) {
  struct Case {
    std::string name;
    std::string offered;
    std::vector<std::string> chosen;  // by each connection, in order
    bool logs_in;
  } cases[] = {
      {"ChaCha then Arc4", "ChaCha Arc4", {"ChaCha", "Arc4"}, false},
      {"ChaCha64 then ChaCha", "ChaCha64 ChaCha Arc4", {"ChaCha64", "ChaCha"}, false},
      {"ChaCha alone", "ChaCha", {"ChaCha", ""}, true},
      {"Arc4 alone, never retried", "Arc4", {"Arc4"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdrOut out;
    Accept(out, op_accept_data, kProtocolVersion15);
    out.Bytes(ServerSrpData());
    out.String("Srp256");
    out.Int32(0);
    out.Bytes(SymmetricKeys(c.offered));
    Success(out, 1);  // the attachment
    // One connection more than the case wants, which a knock ends.
    ScriptedServer server(out.data(), {}, int(c.chosen.size()) + 1, /*hang_up=*/true);
    ConnectParams params = ScriptedLogin(server.port());
    params.wire_crypt = true;
    ScopedContext context = ScopedContext::WithTimeout(core::Context(), 10s);
    auto session = Login(context, params, *CheckConnectParams(params));
    if (c.logs_in) {
      ASSERT_TRUE(session.has_value()) << session.error().message();
      EXPECT_EQ(session->crypt_plugin, "");
      session->transport.reset();
    } else {
      ASSERT_FALSE(session.has_value());
      // Not the deadline: no connection beyond those served was waited on.
      EXPECT_NE(session.error().message().find("Error reading data from the connection."), std::string::npos)
          << session.error().message();
    }
    Knock(server.port());
    const auto each = Spoken(server.ReceivedByEach());
    ASSERT_EQ(each.size(), c.chosen.size());
    for (std::size_t i = 0; i < each.size(); ++i) EXPECT_EQ(Parse(each[i]).crypt, c.chosen[i]) << i;
  }
}

// A connect as the server reads it: the versions offered (as Firebird
// numbers them) and the identification's items.
struct Connect {
  std::vector<int32_t> versions;
  std::map<uint8_t, Bytes> id;
};

Connect ConnectOf(const Bytes& received) {
  Connect connect;
  XdrSpanIn in(received);
  auto word = [&] { return in.Int32().value_or(-1); };
  if (word() != op_connect) {
    ADD_FAILURE() << "the client's first packet is not a connect";
    return connect;
  }
  for (int i = 0; i < 3; ++i) word();
  (void)in.String(1 << 16);
  const int32_t count = word();
  const Bytes id = in.Bytes(1 << 16).value_or(Bytes{});
  for (std::size_t i = 0; i + 1 < id.size() && i + 2u + id[i + 1] <= id.size(); i += 2u + id[i + 1]) {
    connect.id[id[i]] = Bytes(id.begin() + long(i) + 2, id.begin() + long(i) + 2 + id[i + 1]);
  }
  for (int32_t i = 0; i < count; ++i) {
    connect.versions.push_back(word() & kProtocolMask);
    for (int k = 0; k < 4; ++k) word();
  }
  return connect;
}

bool Holds(const Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A login longer than 31 bytes, which a Firebird 3 server may abort on,
// goes only to a server that has shown, on a connect carrying no login, that
// it is Firebird 4 or later; the others never receive it.
TEST(LongLoginTest, GoesOnlyToAServerThatHasShownItTakesIt) {
  auto logs_in = [](int32_t version) {
    return [version](XdrOut& out) {
      Accept(out, op_accept, version);
      Success(out, 1);
    };
  };
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "é";
  struct Case {
    std::string name, user;
    std::function<void(XdrOut&)> script;  // every connection's
    bool asked;                           // a question before the login
    std::string error;                    // empty: logged in
  } cases[] = {
      {"31 bytes go at once", std::string(31, 'u'), logs_in(kProtocolVersion13), false, ""},
      {"a quoted name counts without its quotes", "\"" + std::string(31, 'u') + "\"", logs_in(kProtocolVersion13),
       false, ""},
      {"Firebird 2.5 or 3 rejects the question", std::string(32, 'u'), [](XdrOut& out) { out.Int32(op_reject); },
       true, "utilisateur Firebird trop long pour ce serveur (32 octets, 31 au plus)"},
      {"20 accented letters are 40 bytes", accented, [](XdrOut& out) { out.Int32(op_reject); }, true,
       "utilisateur Firebird trop long pour ce serveur (40 octets, 31 au plus)"},
      {"Firebird 4 accepts the question", std::string(63, 'u'), logs_in(kProtocolVersion16), true, ""},
      {"Firebird 5 accepts it with data", std::string(40, 'u'),
       [](XdrOut& out) {
         AcceptWith(out, op_accept_data, kProtocolVersion19, ServerSrpData(), "Srp256");
         Success(out, 1);
       },
       true, ""},
      // Wanting wire encryption, Firebird 4 asks for the plugins at once: the
      // question is answered, and the login's own connect meets the same
      // script, which it cannot read.
      {"Firebird 4 asks for the plugins", std::string(40, 'u'), [](XdrOut& out) { ContAuth(out, ""); }, true,
       "réponse du serveur Firebird invalide: réponse inattendue à la connexion (92)"},
      {"the question refused in the server's words", std::string(40, 'u'),
       [](XdrOut& out) { Refuse(out, kIscConnectReject); }, true, "connection rejected by remote interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XdrOut out;
    c.script(out);
    ScriptedServer server(out.data(), {}, 2);
    ConnectParams params = ScriptedLogin(server.port());
    params.user = c.user;
    {
      ScopedContext context = ScopedContext::WithTimeout(core::Context(), 10s);
      auto connection = Connection::Open(context, params);
      if (c.error.empty()) {
        EXPECT_TRUE(connection.has_value()) << connection.error().message();
      } else {
        ASSERT_FALSE(connection.has_value());
        EXPECT_EQ(connection.error().message(), c.error);
      }
    }
    Knock(server.port());
    const auto spoken = Spoken(server.ReceivedByEach());
    const std::string login = UpperUser(c.user);
    const bool logged = c.error.empty() || c.error.starts_with("réponse");
    ASSERT_EQ(spoken.size(), std::size_t(c.asked) + std::size_t(logged));
    if (c.asked) {
      const Connect question = ConnectOf(spoken[0]);
      EXPECT_EQ(question.versions, (std::vector<int32_t>{16, 17, 18, 19}));
      ASSERT_EQ(question.id.size(), 1u);
      EXPECT_EQ(question.id.at(CNCT_client_crypt), (Bytes{1, 0, 0, 0}));
      EXPECT_FALSE(Holds(spoken[0], login));
    }
    if (logged) {
      EXPECT_EQ(ConnectOf(spoken.back()).id[CNCT_login], B(login));
    }
  }
}

// The names that no server takes are refused before any contact.
TEST(LongLoginTest, BeyondAnyServersLimitNothingIsSent) {
  std::string accented;
  for (int i = 0; i < 32; ++i) accented += "é";
  struct Case {
    std::string user, error;
  } cases[] = {
      {std::string(64, 'u'), "utilisateur Firebird trop long (64 octets, 63 au plus)"},
      {std::string(255, 'u'), "utilisateur Firebird trop long (255 octets, 63 au plus)"},
      {accented, "utilisateur Firebird trop long (64 octets, 63 au plus)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    XdrOut out;
    Accept(out, op_accept, kProtocolVersion16);
    ScriptedServer server(out.data());
    ConnectParams params = ScriptedLogin(server.port());
    params.user = c.user;
    ScopedContext context = ScopedContext::WithTimeout(core::Context(), 10s);
    auto connection = Connection::Open(context, params);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().message(), c.error);
    Knock(server.port());
    EXPECT_TRUE(server.Received().empty());
  }
}

// Bytes that break the protocol end the login as an invalid reply, before
// anything they announce is allocated.
TEST(HostileServerTest, LengthsAndCodesBeyondTheProtocolEndTheLogin) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  {
    XdrOut out;
    Accept(out, op_cond_accept, kProtocolVersion13);
    out.Int32(0x7FFFFFFF);  // plugin data beyond any limit
    cases.emplace_back("huge plugin data", out.data());
  }
  {
    XdrOut out;
    Accept(out, op_accept_data, kProtocolVersion13);
    out.Int32(0);
    out.String("Srp256");
    out.Int32(1);
    out.Int32(-8);  // keys of negative length
    cases.emplace_back("negative key length", out.data());
  }
  {
    XdrOut out;
    out.Int32(4242);
    cases.emplace_back("unknown operation", out.data());
  }
  {
    XdrOut out;
    Accept(out, op_accept, kProtocolFlag | 99);
    cases.emplace_back("protocol never offered", out.data());
  }
  {
    XdrOut out;
    out.Int32(op_response);
    out.Int32(0);
    out.Int64(0);
    out.Int32(0);
    for (int i = 0; i < 100; ++i) out.Int32(isc_arg_number), out.Int32(i);
    cases.emplace_back("endless status vector", out.data());
  }
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    ScriptedServer server(reply);
    ScopedContext context = ScopedContext::WithTimeout(core::Context(), 10s);
    auto connection = Connection::Open(context, ScriptedLogin(server.port()));
    ASSERT_FALSE(connection.has_value());
    EXPECT_NE(connection.error().message().find("réponse du serveur Firebird invalide"), std::string::npos)
        << connection.error().message();
  }
}

}  // namespace
}  // namespace telvora::firebird::wire
