#include "firebird/wire/internal/login.h"

#include <algorithm>
#include <optional>
#include <span>

#include "firebird/wire/internal/cipher.h"
#include "firebird/wire/internal/handshake.h"
#include "firebird/wire/internal/legacy_hash.h"
#include "firebird/wire/internal/protocol.h"
#include "firebird/wire/internal/srp.h"
#include "firebird/wire/status.h"

namespace telvora::firebird::wire {
namespace {

// Every version this client speaks, offered when the parameters name none.
constexpr auto kEveryProtocol = [] {
  std::array<int32_t, kMaxProtocol - kMinProtocol + 1> versions{};
  for (std::size_t i = 0; i < versions.size(); ++i) versions[i] = kMinProtocol + int32_t(i);
  return versions;
}();

// Marks the one failure that earns a second connection: the first encrypted
// reply after choosing a ChaCha plugin could not be read.
struct OpenFailure {
  core::Error error;
  std::string failed_crypt;  // the plugin to leave out next time, or empty
};

core::Error ServerRefusal(int32_t code) {
  StatusVector v;
  v.items.push_back({isc_arg_gds, code, {}});
  return ServerError(v);
}

// The login's state: the plugin in use, its SRP client, the session key.
class Authenticator {
 public:
  Authenticator(const ConnectParams& params, std::vector<std::string> plugins)
      : user_(UpperUser(params.user)), password_(params.password), plugins_(std::move(plugins)) {}

  const std::string& user() const { return user_; }
  const std::string& plugin() const { return plugin_; }
  const std::vector<std::string>& plugins() const { return plugins_; }
  const std::vector<uint8_t>& session_key() const { return session_key_; }
  std::string list() const {
    std::string out;
    for (const auto& p : plugins_) out += (out.empty() ? "" : ",") + p;
    return out;
  }

  // The first data of plugin `name`.
  core::Result<std::vector<uint8_t>> Start(const std::string& name) {
    plugin_ = name;
    srp_.reset();
    proven_ = false;
    if (IsSrp(name)) {
      srp_.emplace();
      return srp_->PublicKey();
    }
    if (name == "Legacy_Auth") {
      std::string hash = LegacyPasswordHash(password_);
      return std::vector<uint8_t>(hash.begin(), hash.end());
    }
    return core::Fail("module d'authentification inconnu: " + name);
  }

  // The answer to the server's `name` and `data`: a switch of plugin starts
  // the named one; otherwise the current one answers `data`.
  core::Result<std::vector<uint8_t>> Answer(std::string_view name, std::span<const uint8_t> data) {
    if (!name.empty() && name != plugin_) {
      if (std::find(plugins_.begin(), plugins_.end(), name) == plugins_.end()) {
        return core::Fail(ServerRefusal(kIscLogin));
      }
      return Start(std::string(name));
    }
    if (plugin_ == "Legacy_Auth") return Start(plugin_);
    if (!srp_ || proven_ || data.empty()) return core::Fail(ServerRefusal(kIscLogin));
    ASSIGN_OR_RETURN(SrpProof proof,
                     srp_->Proof(user_, password_, data, plugin_ == "Srp256" ? SrpHash::kSha256 : SrpHash::kSha1));
    proven_ = true;
    session_key_ = std::move(proof.session_key);
    return std::move(proof.proof);
  }

 private:
  std::string user_, password_;
  std::vector<std::string> plugins_;
  std::string plugin_;
  std::optional<SrpClient> srp_;
  bool proven_ = false;
  std::vector<uint8_t> session_key_;
};

// One attempt: the connect, the accept, the login's rounds, the attachment,
// the wire encryption.
class Opener {
 public:
  Opener(Session& session, const core::Context& context, const ConnectParams& params,
         std::vector<std::string> plugins, const std::vector<std::string>& excluded_crypt)
      : s_(session),
        t_(*session.transport),
        context_(context),
        params_(params),
        auth_(params, std::move(plugins)),
        excluded_(excluded_crypt) {}

  std::optional<OpenFailure> Run() {
    if (auto s = Handshake(); !s) return OpenFailure{s.error(), std::move(failed_crypt_)};
    return std::nullopt;
  }

 private:
  core::Status Handshake() {
    RETURN_IF_ERROR(t_.Connect(context_, params_.host, params_.port));
    ASSIGN_OR_RETURN(std::vector<uint8_t> first, auth_.Start(auth_.plugins().front()));
    UserIdentification id{params_.os_user, params_.host_name, auth_.user(), auth_.plugin(), auth_.list(),
                          std::move(first), params_.wire_crypt ? kWireCryptEnabled : kWireCryptDisabled};
    ASSIGN_OR_RETURN(std::vector<uint8_t> user_id, BuildUserIdentification(id));
    std::span<const int32_t> versions = kEveryProtocol;
    if (!params_.protocols.empty()) versions = params_.protocols;
    WriteConnect(t_.Packet(), params_.database, versions, user_id);
    RETURN_IF_ERROR(t_.Flush(context_));

    ASSIGN_OR_RETURN(int32_t op, t_.ReadOp(context_));
    bool authenticated = false;
    std::optional<std::vector<uint8_t>> dpb_auth;  // data for the attachment's block
    switch (op) {
      case op_accept:
      case op_accept_data:
      case op_cond_accept: {
        ASSIGN_OR_RETURN(AcceptReply accept, ReadAccept(op, t_.In(context_), versions));
        s_.features = ProtocolFeatures::Of(accept.version);
        if (op == op_accept) {
          if (s_.features.plugin_login) {
            ASSIGN_OR_RETURN(auto data, auth_.Start(auth_.plugins().front()));
            dpb_auth = std::move(data);
          }
          break;
        }
        RETURN_IF_ERROR(ParseServerKeys(accept.keys, keys_));
        if (op == op_accept_data) {
          if (accept.authenticated) {
            authenticated = true;
          } else {
            ASSIGN_OR_RETURN(auto answer, auth_.Answer(accept.plugin, accept.data));
            dpb_auth = std::move(answer);
          }
          break;
        }
        ASSIGN_OR_RETURN(auto answer, auth_.Answer(accept.plugin, accept.data));
        RETURN_IF_ERROR(ContinueAuth(std::move(answer)));
        authenticated = true;
        break;
      }
      case op_reject:
        return core::Fail(ServerRefusal(kIscConnectReject));
      case op_response: {
        ASSIGN_OR_RETURN(auto ignored, t_.ReadResponse(context_, kMaxAuthData));
        (void)ignored;
        [[fallthrough]];
      }
      default:
        return core::Fail(Malformed("réponse inattendue à la connexion (" + std::to_string(op) + ")"));
    }
    if (authenticated) RETURN_IF_ERROR(StartCrypt());
    RETURN_IF_ERROR(Attach(dpb_auth));
    if (!t_.encrypted()) RETURN_IF_ERROR(StartCrypt());
    s_.auth_plugin = auth_.plugin();
    return {};
  }

  // op_cont_auth rounds until the server's response.
  core::Status ContinueAuth(std::vector<uint8_t> answer) {
    bool first = true;
    for (int round = 0; round < kMaxAuthRounds; ++round) {
      WriteContAuth(t_.Packet(), answer, auth_.plugin(), first ? auth_.list() : "");
      first = false;
      RETURN_IF_ERROR(t_.Flush(context_));
      ASSIGN_OR_RETURN(int32_t op, t_.ReadOp(context_));
      if (op == op_response) {
        ASSIGN_OR_RETURN(Response response, t_.ReadResponse(context_, kMaxAuthData));
        return ParseServerKeys(response.data, keys_);
      }
      if (op != op_cont_auth) return core::Fail(Malformed("réponse inattendue à l'authentification"));
      ASSIGN_OR_RETURN(answer, AnswerContAuth());
    }
    return core::Fail(Malformed("authentification sans fin"));
  }

  // The body of an op_cont_auth from the server, answered.
  core::Result<std::vector<uint8_t>> AnswerContAuth() {
    ASSIGN_OR_RETURN(ContAuthReply reply, ReadContAuth(t_.In(context_)));
    RETURN_IF_ERROR(ParseServerKeys(reply.keys, keys_));
    return auth_.Answer(reply.plugin, reply.data);
  }

  core::Status Attach(const std::optional<std::vector<uint8_t>>& auth_data) {
    AttachParameters p;
    p.user = auth_.user();
    p.pid = params_.pid;
    p.program = params_.program;
    p.utf8_filename = s_.features.utf8_filename;
    if (!s_.features.plugin_login) {
      if (std::find(auth_.plugins().begin(), auth_.plugins().end(), "Legacy_Auth") != auth_.plugins().end()) {
        RETURN_IF_ERROR(auth_.Start("Legacy_Auth"));
        p.password_enc = LegacyPasswordHash(params_.password);
      }
    } else if (auth_data) {
      p.plugin_name = auth_.plugin();
      p.plugin_list = auth_.list();
      p.specific_data = *auth_data;
    }
    ASSIGN_OR_RETURN(std::vector<uint8_t> dpb, BuildDpb(p));
    WriteAttach(t_.Packet(), params_.database, dpb);
    RETURN_IF_ERROR(t_.Flush(context_));
    for (int round = 0; round < kMaxAuthRounds; ++round) {
      ASSIGN_OR_RETURN(int32_t op, t_.ReadOp(context_));
      if (op == op_response) {
        ASSIGN_OR_RETURN(Response response, t_.ReadResponse(context_, kMaxAuthData));
        s_.database = response.object;
        t_.Attached(s_.features.cancel);
        return ParseServerKeys(response.data, keys_);
      }
      if (op != op_cont_auth) return core::Fail(Malformed("réponse inattendue à l'attachement"));
      ASSIGN_OR_RETURN(std::vector<uint8_t> answer, AnswerContAuth());
      WriteContAuth(t_.Packet(), answer, auth_.plugin(), "");
      RETURN_IF_ERROR(t_.Flush(context_));
    }
    return core::Fail(Malformed("authentification sans fin"));
  }

  // op_crypt with the preferred plugin the server offers, once SRP gave a key.
  core::Status StartCrypt() {
    if (!params_.wire_crypt || t_.encrypted() || auth_.session_key().empty()) return {};
    for (const CryptChoice& choice : CryptChoices(keys_)) {
      if (std::find(excluded_.begin(), excluded_.end(), choice.plugin) != excluded_.end()) continue;
      auto ciphers = NewWireCiphers(choice.plugin, auth_.session_key(), choice.specific_data);
      if (!ciphers) continue;
      WriteCrypt(t_.Packet(), choice.plugin);
      RETURN_IF_ERROR(t_.Flush(context_));
      t_.Encrypt(std::move(ciphers->encrypt), std::move(ciphers->decrypt));
      s_.crypt_plugin = choice.plugin;
      auto reply = t_.ExpectResponse(context_, kMaxAuthData);
      if (!reply) {
        if (choice.plugin != "Arc4" && !context_.Done()) failed_crypt_ = choice.plugin;
        return std::unexpected(std::move(reply).error());
      }
      return {};
    }
    return {};
  }

  Session& s_;
  Transport& t_;
  const core::Context& context_;
  const ConnectParams& params_;
  Authenticator auth_;
  const std::vector<std::string>& excluded_;
  std::vector<ServerKey> keys_;
  std::string failed_crypt_;
};

// The first protocol of Firebird 4, the first server that takes logins of
// kMaxLogin bytes.
constexpr int32_t kLongLoginProtocol = 16;

// Whether the server takes a login longer than kMaxLoginBefore4, asked with
// a connect that offers only the protocols of Firebird 4 and later and
// carries neither login nor plugin data: a server before 4.0 rejects it
// before it reads anything else, a later one accepts it or, wanting wire
// encryption, asks for the client's plugins; no server starts a login (nor
// counts a failed one) on it. The connection is then closed.
core::Result<bool> TakesLongLogins(const core::Context& context, const ConnectParams& params) {
  Transport t(params.host);
  RETURN_IF_ERROR(t.Connect(context, params.host, params.port));
  std::vector<int32_t> versions;
  for (int32_t version = kLongLoginProtocol; version <= kMaxProtocol; ++version) versions.push_back(version);
  WriteConnect(t.Packet(), params.database, versions, BuildProbeIdentification());
  RETURN_IF_ERROR(t.Flush(context));
  ASSIGN_OR_RETURN(int32_t op, t.ReadOp(context));
  switch (op) {
    case op_reject:
      return false;
    case op_accept:
    case op_accept_data:
    case op_cond_accept: {
      ASSIGN_OR_RETURN(AcceptReply accept, ReadAccept(op, t.In(context), versions));
      (void)accept;
      return true;
    }
    // Sent only once a version has been accepted.
    case op_cont_auth:
      return true;
    case op_response: {
      ASSIGN_OR_RETURN(auto ignored, t.ReadResponse(context, kMaxAuthData));
      (void)ignored;
      [[fallthrough]];
    }
    default:
      return core::Fail(Malformed("réponse inattendue à la connexion (" + std::to_string(op) + ")"));
  }
}

}  // namespace

core::Result<Session> Login(const core::Context& context, const ConnectParams& params,
                            const std::vector<std::string>& plugins) {
  // The login travels in the connect: a server is asked whether it takes a
  // long one before it is sent.
  if (std::size_t login = ServerLogin(UpperUser(params.user)).size(); login > kMaxLoginBefore4) {
    ASSIGN_OR_RETURN(bool takes, TakesLongLogins(context, params));
    if (!takes) {
      return core::Fail("utilisateur Firebird trop long pour ce serveur (" + std::to_string(login) + " octets, " +
                        std::to_string(kMaxLoginBefore4) + " au plus)");
    }
  }
  std::vector<std::string> excluded;
  for (int attempt = 0;; ++attempt) {
    Session session;
    session.transport = std::make_unique<Transport>(params.host);
    std::optional<OpenFailure> failure = Opener(session, context, params, plugins, excluded).Run();
    if (!failure) return session;
    if (auto err = context.Err()) return core::Fail(std::move(*err));
    if (attempt > 0 || failure->failed_crypt.empty()) return core::Fail(std::move(failure->error));
    excluded.push_back(failure->failed_crypt);
  }
}

}  // namespace telvora::firebird::wire
