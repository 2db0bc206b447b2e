#include "firebird/wire/connection.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <cstring>
#include <deque>
#include <optional>
#include <stop_token>

#include "firebird/wire/cipher.h"
#include "firebird/wire/handshake.h"
#include "firebird/wire/legacy_hash.h"
#include "firebird/wire/protocol.h"
#include "firebird/wire/srp.h"
#include "firebird/wire/status.h"

namespace telvora::firebird::wire {

namespace asio = boost::asio;
using asio::ip::tcp;

const std::array<uint8_t, 5> kReadOnlyTpb = {isc_tpb_version3, isc_tpb_read, isc_tpb_wait, isc_tpb_read_committed,
                                             isc_tpb_rec_version};

namespace {

using namespace std::chrono_literals;

constexpr auto kCancelGrace = 1s;
// A batch of rows in as few reads as the server's writes allow.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kMaxDatabaseName = 4095;
constexpr std::size_t kMaxAuthData = 16 * 1024;
constexpr std::size_t kMaxName = 255;
constexpr int kMaxAuthRounds = 16;

const int32_t kDefaultProtocols[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

int32_t WireVersion(int32_t version) { return version == 10 ? kProtocolVersion10 : (kProtocolFlag | version); }

bool IsSrp(std::string_view plugin) { return plugin == "Srp256" || plugin == "Srp"; }

// Marks the one failure that earns a second connection: the first encrypted
// reply after choosing a ChaCha plugin could not be read.
struct OpenFailure {
  core::Error error;
  std::string failed_crypt;  // the plugin to leave out next time, or empty
};

}  // namespace

struct Connection::Impl {
  // The reply stream: buffered reads, decrypted in place as they arrive.
  class SocketIn : public XdrIn {
   public:
    explicit SocketIn(Impl& impl) : impl_(impl) {}
    // The context of the exchange under way, the caller's own: set at every
    // entry that reads (a copy per message would cost more than the message).
    const core::Context* context = nullptr;

   protected:
    core::Result<std::span<const uint8_t>> Take(std::size_t size) override { return impl_.Take(*context, size); }

   private:
    Impl& impl_;
  };

  asio::io_context io;
  tcp::socket socket{io};
  asio::steady_timer grace{io};
  std::string host;
  XdrOut out;
  SocketIn in{*this};
  std::vector<uint8_t> buffer;
  std::size_t begin = 0, end = 0;
  std::unique_ptr<StreamCipher> encrypt, decrypt;
  int32_t wire_protocol = 0;
  int32_t database = 0;
  uint64_t writes = 0;
  bool attached = false;
  bool broken = false;
  bool read_first = false;  // the socket is non-blocking
  std::string crypt_plugin, auth_plugin;

  // Cancellation of the step under way; `generation` tells a late callback
  // of an earlier step from the current one.
  uint64_t generation = 0;
  bool ended = false;
  bool writing = false;
  bool cancel_queued = false;
  std::vector<uint8_t> cancel_packet;

  ~Impl() { Close(); }

  void Close() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  core::Error NetworkError(std::string_view what, const boost::system::error_code& ec) const {
    std::string text = "Unable to complete network request to host \"" + host + "\". -" + std::string(what);
    if (ec) text += " -" + ec.message();
    return core::Error(std::move(text), std::error_code(ec.value(), std::system_category()));
  }

  core::Status Usable() const {
    if (broken) return core::Fail("connexion Firebird interrompue par une erreur précédente");
    return {};
  }

  // A cipher past its keystream gives zeros, not ciphertext: the connection
  // ends there, as Firebird's own plugin ends it.
  core::Status Keystream(const StreamCipher& cipher) {
    if (!cipher.Exhausted()) return {};
    broken = true;
    Close();
    return core::Fail("chiffrement de la connexion Firebird épuisé");
  }

  // Runs the event loop until `done`, under `context`. When the context ends:
  // op_cancel once attached, the socket closed after the grace; the step
  // then fails with the context's error.
  core::Status Wait(const core::Context& context, const bool& done) {
    ++generation;
    ended = false;
    const uint64_t gen = generation;
    io.restart();
    {
      std::stop_callback on_end(context.token(), [this, gen]() noexcept {
        asio::post(io, [this, gen] {
          if (gen == generation) OnContextEnded();
        });
      });
      while (!done) {
        if (io.run_one() == 0) break;
      }
    }
    grace.cancel();
    if (!done && !ended) {
      broken = true;
      Close();
      return core::Fail("boucle d'événements Firebird arrêtée");
    }
    if (ended || context.Done()) {
      broken = true;
      Close();
      if (auto err = context.Err()) return core::Fail(std::move(*err));
      return core::Fail("context canceled");
    }
    return {};
  }

  void OnContextEnded() {
    if (ended) return;
    ended = true;
    // Before the attachment there is nothing for the server to cancel.
    if (!attached) {
      Close();
      return;
    }
    if (wire_protocol >= kProtocolVersion12) {
      XdrOut packet;
      packet.Int32(op_cancel);
      packet.Int32(kCancelRaise);
      cancel_packet = packet.data();
      if (encrypt) {
        encrypt->Transform(cancel_packet);
        // Past its keystream there is no cancel to send: the socket goes.
        if (!Keystream(*encrypt)) return;
      }
      if (writing) {
        cancel_queued = true;
      } else {
        SendCancel();
      }
    }
    grace.expires_after(kCancelGrace);
    grace.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) Close();
    });
  }

  void SendCancel() {
    asio::async_write(socket, asio::buffer(cancel_packet), [](const boost::system::error_code&, std::size_t) {});
  }

  core::Status Connect(const core::Context& context, const std::string& name, uint16_t port) {
    RETURN_IF_ERROR(context.Check());
    bool done = false;
    boost::system::error_code error;
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code not_numeric;
    auto address = asio::ip::make_address(name, not_numeric);
    if (!not_numeric) {
      endpoints.emplace_back(address, port);
    } else {
      tcp::resolver resolver(io);
      resolver.async_resolve(name, std::to_string(port), [&](const boost::system::error_code& ec, auto results) {
        error = ec;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        done = true;
      });
      RETURN_IF_ERROR(WaitResolve(context, done, resolver));
      if (error) return core::Fail(NetworkError("Failed to locate host machine.", error));
      done = false;
    }
    asio::async_connect(socket, endpoints, [&](const boost::system::error_code& ec, const tcp::endpoint&) {
      error = ec;
      done = true;
    });
    RETURN_IF_ERROR(Wait(context, done));
    if (error) return core::Fail(NetworkError("Failed to establish a connection.", error));
    return Connected();
  }

  core::Status Connected() {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // Fill reads what is there before it waits; a socket that would block
    // could not be cancelled, so it is only ever waited on.
    boost::system::error_code failed;
    socket.non_blocking(true, failed);
    read_first = !failed;
    broken = false;
    return {};
  }

  // A resolver is not a socket: closing the socket does not end it.
  core::Status WaitResolve(const core::Context& context, const bool& done, tcp::resolver& resolver) {
    io.restart();
    {
      std::stop_callback on_end(context.token(), [this, &resolver]() noexcept {
        asio::post(io, [&resolver] { resolver.cancel(); });
      });
      while (!done) {
        if (io.run_one() == 0) break;
      }
    }
    if (auto err = context.Err()) return core::Fail(std::move(*err));
    return {};
  }

  core::Status Flush(const core::Context& context) {
    std::vector<uint8_t> data = std::move(out.data());
    out.Clear();
    RETURN_IF_ERROR(Usable());
    RETURN_IF_ERROR(context.Check());
    if (data.empty()) return {};
    if (encrypt) {
      encrypt->Transform(data);
      RETURN_IF_ERROR(Keystream(*encrypt));
    }
    bool done = false;
    boost::system::error_code error;
    writing = true;
    asio::async_write(socket, asio::buffer(data), [&](const boost::system::error_code& ec, std::size_t) {
      error = ec;
      writing = false;
      done = true;
      if (cancel_queued) {
        cancel_queued = false;
        if (!ec) SendCancel();
      }
    });
    auto waited = Wait(context, done);
    writing = false;
    RETURN_IF_ERROR(waited);
    if (error) {
      core::Error failure = NetworkError("Error writing data to the connection.", error);
      // A server that refuses and closes at once can reset the connection
      // under this write; its reply, already here, says why.
      if (auto refusal = PendingRefusal()) failure = std::move(*refusal);
      broken = true;
      Close();
      return core::Fail(std::move(failure));
    }
    ++writes;
    return {};
  }

  // The server's error reply if one has arrived, read without waiting long.
  std::optional<core::Error> PendingRefusal() {
    auto brief = core::ScopedContext::WithTimeout(core::Context(), std::chrono::milliseconds(200));
    auto op = ReadOp(brief.context());
    if (!op || *op != op_response) return std::nullopt;
    auto response = ReadResponse(brief.context(), 1 << 16);
    if (response || response.error().code().category() != ServerErrorCategory()) return std::nullopt;
    return std::move(response).error();
  }

  core::Result<std::span<const uint8_t>> Take(const core::Context& context, std::size_t size) {
    if (end - begin < size) {
      RETURN_IF_ERROR(Usable());
      RETURN_IF_ERROR(Fill(context, size));
    }
    std::span<const uint8_t> span(buffer.data() + begin, size);
    begin += size;
    return span;
  }

  core::Status Fill(const core::Context& context, std::size_t size) {
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (buffer.size() < std::max(size, kReadChunk)) buffer.resize(std::max(size, kReadChunk));
    while (end < size) {
      if (auto err = context.Err()) {
        broken = true;
        Close();
        return core::Fail(std::move(*err));
      }
      // Bytes that have already arrived are taken without a turn of the
      // event loop; only an empty socket is waited on.
      boost::system::error_code error = asio::error::would_block;
      std::size_t got = 0;
      if (read_first) got = socket.read_some(asio::buffer(buffer.data() + end, buffer.size() - end), error);
      if (error == asio::error::would_block || error == asio::error::try_again) {
        error = {};
        bool done = false;
        socket.async_read_some(asio::buffer(buffer.data() + end, buffer.size() - end),
                               [&](const boost::system::error_code& ec, std::size_t n) {
                                 error = ec;
                                 got = n;
                                 done = true;
                               });
        RETURN_IF_ERROR(Wait(context, done));
      }
      if (error) {
        broken = true;
        Close();
        return core::Fail(NetworkError("Error reading data from the connection.", error));
      }
      if (decrypt) {
        decrypt->Transform(std::span<uint8_t>(buffer.data() + end, got));
        RETURN_IF_ERROR(Keystream(*decrypt));
      }
      end += got;
    }
    return {};
  }

  core::Result<int32_t> ReadOp(const core::Context& context) {
    in.context = &context;
    for (;;) {
      ASSIGN_OR_RETURN(int32_t op, in.Int32());
      if (op != op_dummy) return op;
    }
  }

  // Reads a response body; a protocol failure also breaks the connection.
  core::Result<Connection::Response> ReadResponse(const core::Context& context, std::size_t data_limit) {
    in.context = &context;
    Connection::Response response;
    auto body = [&]() -> core::Result<StatusVector> {
      ASSIGN_OR_RETURN(int32_t object, in.Int32());
      response.object = object & 0xFFFF;  // 16-bit handles, sign-extended on the wire
      ASSIGN_OR_RETURN(response.blob_id, in.Int64());
      ASSIGN_OR_RETURN(response.data, in.Bytes(data_limit));
      return ReadStatusVector(in);
    }();
    if (!body) {
      broken = true;
      Close();
      return std::unexpected(std::move(body).error());
    }
    if (body->ErrorCode() != 0) return core::Fail(ServerError(*body));
    return response;
  }

  core::Result<Connection::Response> ExpectResponse(const core::Context& context, std::size_t data_limit) {
    ASSIGN_OR_RETURN(int32_t op, ReadOp(context));
    if (op != op_response) {
      broken = true;
      Close();
      return core::Fail(Malformed("réponse attendue, opération " + std::to_string(op) + " reçue"));
    }
    return ReadResponse(context, data_limit);
  }
};

namespace {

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
      if (std::find(plugins_.begin(), plugins_.end(), name) == plugins_.end()) return core::Fail(LoginError());
      return Start(std::string(name));
    }
    if (plugin_ == "Legacy_Auth") return Start(plugin_);
    if (!srp_ || proven_ || data.empty()) return core::Fail(LoginError());
    ASSIGN_OR_RETURN(SrpProof proof,
                     srp_->Proof(user_, password_, data, plugin_ == "Srp256" ? SrpHash::kSha256 : SrpHash::kSha1));
    proven_ = true;
    session_key_ = std::move(proof.session_key);
    return std::move(proof.proof);
  }

  static core::Error LoginError() {
    StatusVector v;
    v.items.push_back({isc_arg_gds, kIscLogin, {}});
    return ServerError(v);
  }

 private:
  std::string user_, password_;
  std::vector<std::string> plugins_;
  std::string plugin_;
  std::optional<SrpClient> srp_;
  bool proven_ = false;
  std::vector<uint8_t> session_key_;
};

class Opener {
 public:
  Opener(Connection::Impl& c, const core::Context& context, const ConnectParams& params,
         std::vector<std::string> plugins, const std::vector<std::string>& excluded_crypt)
      : c_(c), context_(context), params_(params), auth_(params, std::move(plugins)), excluded_(excluded_crypt) {}

  std::optional<OpenFailure> Run() {
    if (auto s = Handshake(); !s) return OpenFailure{s.error(), std::move(failed_crypt_)};
    return std::nullopt;
  }

 private:
  core::Status Handshake() {
    RETURN_IF_ERROR(c_.Connect(context_, params_.host, params_.port));
    ASSIGN_OR_RETURN(std::vector<uint8_t> first, auth_.Start(auth_.plugins().front()));
    UserIdentification id{params_.os_user, params_.host_name, auth_.user(), auth_.plugin(), auth_.list(),
                          std::move(first), params_.wire_crypt ? kWireCryptEnabled : kWireCryptDisabled};
    ASSIGN_OR_RETURN(std::vector<uint8_t> user_id, BuildUserIdentification(id));
    std::span<const int32_t> versions = kDefaultProtocols;
    if (!params_.protocols.empty()) versions = params_.protocols;
    XdrOut& out = c_.out;
    out.Int32(op_connect);
    out.Int32(0);
    out.Int32(kConnectVersion3);
    out.Int32(kArchGeneric);
    out.String(params_.database);
    out.Int32(static_cast<int32_t>(versions.size()));
    out.Bytes(user_id);
    int32_t weight = 0;
    for (int32_t version : versions) {
      out.Int32(WireVersion(version));
      out.Int32(kArchGeneric);
      out.Int32(0);
      out.Int32(kPtypeBatchSend);
      out.Int32(2 * ++weight);
    }
    RETURN_IF_ERROR(c_.Flush(context_));

    ASSIGN_OR_RETURN(int32_t op, c_.ReadOp(context_));
    XdrIn& in = c_.in;
    bool authenticated = false;
    std::optional<std::vector<uint8_t>> dpb_auth;  // data for the attachment's block
    switch (op) {
      case op_accept:
      case op_accept_data:
      case op_cond_accept: {
        ASSIGN_OR_RETURN(int32_t version, in.Int32());
        // A 16-bit field: the flag arrives sign-extended.
        c_.wire_protocol = version & 0xFFFF;
        ASSIGN_OR_RETURN(int32_t arch, in.Int32());
        ASSIGN_OR_RETURN(int32_t type, in.Int32());
        (void)arch;
        (void)type;
        RETURN_IF_ERROR(CheckVersion(versions));
        if (op == op_accept) {
          if (c_.wire_protocol >= kProtocolVersion13) {
            ASSIGN_OR_RETURN(auto data, auth_.Start(auth_.plugins().front()));
            dpb_auth = std::move(data);
          }
          break;
        }
        ASSIGN_OR_RETURN(std::vector<uint8_t> data, in.Bytes(kMaxAuthData));
        ASSIGN_OR_RETURN(std::string plugin, in.String(kMaxName));
        ASSIGN_OR_RETURN(int32_t done, in.Int32());
        ASSIGN_OR_RETURN(std::vector<uint8_t> keys, in.Bytes(kMaxAuthData));
        RETURN_IF_ERROR(ParseServerKeys(keys, keys_));
        if (op == op_accept_data) {
          if (done != 0) {
            authenticated = true;
          } else {
            ASSIGN_OR_RETURN(auto answer, auth_.Answer(plugin, data));
            dpb_auth = std::move(answer);
          }
          break;
        }
        ASSIGN_OR_RETURN(auto answer, auth_.Answer(plugin, data));
        RETURN_IF_ERROR(ContinueAuth(std::move(answer)));
        authenticated = true;
        break;
      }
      case op_reject: {
        StatusVector v;
        v.items.push_back({isc_arg_gds, 335544421, {}});  // connect_reject
        return core::Fail(ServerError(v));
      }
      case op_response: {
        ASSIGN_OR_RETURN(auto ignored, c_.ReadResponse(context_, kMaxAuthData));
        (void)ignored;
        [[fallthrough]];
      }
      default:
        return core::Fail(Malformed("réponse inattendue à la connexion (" + std::to_string(op) + ")"));
    }
    if (authenticated) RETURN_IF_ERROR(StartCrypt());
    RETURN_IF_ERROR(Attach(dpb_auth));
    if (!c_.encrypt) RETURN_IF_ERROR(StartCrypt());
    c_.auth_plugin = auth_.plugin();
    return {};
  }

  core::Status CheckVersion(std::span<const int32_t> offered) {
    int32_t version = c_.wire_protocol & kProtocolMask;
    if (std::find(offered.begin(), offered.end(), version) == offered.end() ||
        WireVersion(version) != c_.wire_protocol) {
      return core::Fail(Malformed("version de protocole non proposée " + std::to_string(c_.wire_protocol)));
    }
    return {};
  }

  // op_cont_auth rounds until the server's response.
  core::Status ContinueAuth(std::vector<uint8_t> answer) {
    bool first = true;
    for (int round = 0; round < kMaxAuthRounds; ++round) {
      SendContAuth(answer, first);
      first = false;
      RETURN_IF_ERROR(c_.Flush(context_));
      ASSIGN_OR_RETURN(int32_t op, c_.ReadOp(context_));
      if (op == op_response) {
        ASSIGN_OR_RETURN(Connection::Response response, c_.ReadResponse(context_, kMaxAuthData));
        return ParseServerKeys(response.data, keys_);
      }
      if (op != op_cont_auth) return core::Fail(Malformed("réponse inattendue à l'authentification"));
      ASSIGN_OR_RETURN(answer, ReadContAuth());
    }
    return core::Fail(Malformed("authentification sans fin"));
  }

  void SendContAuth(const std::vector<uint8_t>& answer, bool with_list) {
    c_.out.Int32(op_cont_auth);
    c_.out.Bytes(answer);
    c_.out.String(auth_.plugin());
    c_.out.String(with_list ? auth_.list() : "");
    c_.out.String("");
  }

  // The body of an op_cont_auth from the server, answered.
  core::Result<std::vector<uint8_t>> ReadContAuth() {
    XdrIn& in = c_.in;
    ASSIGN_OR_RETURN(std::vector<uint8_t> data, in.Bytes(kMaxAuthData));
    ASSIGN_OR_RETURN(std::string name, in.String(kMaxName));
    ASSIGN_OR_RETURN(auto list, in.Bytes(kMaxAuthData));
    ASSIGN_OR_RETURN(std::vector<uint8_t> keys, in.Bytes(kMaxAuthData));
    (void)list;
    RETURN_IF_ERROR(ParseServerKeys(keys, keys_));
    return auth_.Answer(name, data);
  }

  core::Status Attach(const std::optional<std::vector<uint8_t>>& auth_data) {
    AttachParameters p;
    p.user = auth_.user();
    p.pid = params_.pid;
    p.program = params_.program;
    const int32_t version = c_.wire_protocol & kProtocolMask;
    p.utf8_filename = version >= 12;
    if (version < 13) {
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
    c_.out.Int32(op_attach);
    c_.out.Int32(0);
    c_.out.String(params_.database);
    c_.out.Bytes(dpb);
    RETURN_IF_ERROR(c_.Flush(context_));
    for (int round = 0; round < kMaxAuthRounds; ++round) {
      ASSIGN_OR_RETURN(int32_t op, c_.ReadOp(context_));
      if (op == op_response) {
        ASSIGN_OR_RETURN(Connection::Response response, c_.ReadResponse(context_, kMaxAuthData));
        c_.database = response.object;
        c_.attached = true;
        return ParseServerKeys(response.data, keys_);
      }
      if (op != op_cont_auth) return core::Fail(Malformed("réponse inattendue à l'attachement"));
      ASSIGN_OR_RETURN(std::vector<uint8_t> answer, ReadContAuth());
      SendContAuth(answer, false);
      RETURN_IF_ERROR(c_.Flush(context_));
    }
    return core::Fail(Malformed("authentification sans fin"));
  }

  // op_crypt with the preferred plugin the server offers, once SRP gave a key.
  core::Status StartCrypt() {
    if (!params_.wire_crypt || c_.encrypt || auth_.session_key().empty()) return {};
    for (const CryptChoice& choice : CryptChoices(keys_)) {
      if (std::find(excluded_.begin(), excluded_.end(), choice.plugin) != excluded_.end()) continue;
      auto ciphers = NewWireCiphers(choice.plugin, auth_.session_key(), choice.specific_data);
      if (!ciphers) continue;
      c_.out.Int32(op_crypt);
      c_.out.String(choice.plugin);
      c_.out.String("Symmetric");
      RETURN_IF_ERROR(c_.Flush(context_));
      c_.encrypt = std::move(ciphers->encrypt);
      c_.decrypt = std::move(ciphers->decrypt);
      c_.crypt_plugin = choice.plugin;
      auto reply = c_.ExpectResponse(context_, kMaxAuthData);
      if (!reply) {
        if (choice.plugin != "Arc4" && !context_.Done()) failed_crypt_ = choice.plugin;
        return std::unexpected(std::move(reply).error());
      }
      return {};
    }
    return {};
  }

  Connection::Impl& c_;
  const core::Context& context_;
  const ConnectParams& params_;
  Authenticator auth_;
  const std::vector<std::string>& excluded_;
  std::vector<ServerKey> keys_;
  std::string failed_crypt_;
};

core::Status CheckParams(const ConnectParams& params, std::vector<std::string>& plugins) {
  RETURN_IF_ERROR(CheckSendable("nom du serveur Firebird", params.host, kMaxName));
  RETURN_IF_ERROR(CheckSendable("chemin de la base Firebird", params.database, kMaxDatabaseName));
  RETURN_IF_ERROR(CheckSendable("utilisateur Firebird", params.user, kMaxName));
  RETURN_IF_ERROR(CheckSendable("mot de passe Firebird", params.password, kMaxName));
  RETURN_IF_ERROR(CheckSendable("utilisateur du système", params.os_user, kMaxName));
  RETURN_IF_ERROR(CheckSendable("nom de l'ordinateur", params.host_name, kMaxName));
  RETURN_IF_ERROR(CheckSendable("chemin du programme", params.program, 1 << 16));
  for (const std::string& name : SplitPluginList(params.plugins)) {
    if (IsSrp(name) || name == "Legacy_Auth") plugins.push_back(name);
  }
  if (plugins.empty()) return core::Fail("aucun module d'authentification Firebird connu dans " + params.plugins);
  for (int32_t version : params.protocols) {
    if (version < 10 || version > 19) return core::Fail("version de protocole Firebird inconnue " + std::to_string(version));
  }
  return {};
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

core::Status Connection::Check(const ConnectParams& params) {
  std::vector<std::string> plugins;
  return CheckParams(params, plugins);
}

core::Result<std::unique_ptr<Connection>> Connection::Open(const core::Context& context, const ConnectParams& params) {
  std::vector<std::string> plugins;
  RETURN_IF_ERROR(CheckParams(params, plugins));
  std::vector<std::string> excluded;
  for (int attempt = 0;; ++attempt) {
    auto impl = std::make_unique<Impl>();
    impl->host = params.host;
    std::optional<OpenFailure> failure = Opener(*impl, context, params, plugins, excluded).Run();
    if (!failure) return std::unique_ptr<Connection>(new Connection(std::move(impl)));
    if (auto err = context.Err()) return core::Fail(std::move(*err));
    if (attempt > 0 || failure->failed_crypt.empty()) return core::Fail(std::move(failure->error));
    excluded.push_back(failure->failed_crypt);
  }
}

int32_t Connection::protocol() const { return impl_->wire_protocol & kProtocolMask; }
int32_t Connection::wire_protocol() const { return impl_->wire_protocol; }
int32_t Connection::database() const { return impl_->database; }
const std::string& Connection::crypt_plugin() const { return impl_->crypt_plugin; }
const std::string& Connection::auth_plugin() const { return impl_->auth_plugin; }

uint64_t Connection::writes() const { return impl_->writes; }
XdrOut& Connection::Packet() { return impl_->out; }
core::Status Connection::Flush(const core::Context& context) { return impl_->Flush(context); }

XdrIn& Connection::In(const core::Context& context) {
  impl_->in.context = &context;
  return impl_->in;
}

core::Result<int32_t> Connection::ReadOp(const core::Context& context) { return impl_->ReadOp(context); }

core::Result<Connection::Response> Connection::ReadResponse(const core::Context& context, std::size_t data_limit) {
  return impl_->ReadResponse(context, data_limit);
}

core::Result<Connection::Response> Connection::ExpectResponse(const core::Context& context,
                                                              std::size_t data_limit) {
  return impl_->ExpectResponse(context, data_limit);
}

core::Result<Connection::Response> Connection::Call(const core::Context& context, std::size_t data_limit) {
  RETURN_IF_ERROR(Flush(context));
  return ExpectResponse(context, data_limit);
}

core::Result<int32_t> Connection::StartTransaction(const core::Context& context, std::span<const uint8_t> tpb) {
  Packet().Int32(op_transaction);
  Packet().Int32(impl_->database);
  Packet().Bytes(tpb);
  ASSIGN_OR_RETURN(Response response, Call(context));
  return response.object;
}

core::Status Connection::Commit(const core::Context& context, int32_t transaction) {
  Packet().Int32(op_commit);
  Packet().Int32(transaction);
  ASSIGN_OR_RETURN(Response response, Call(context));
  (void)response;
  return {};
}

core::Status Connection::Rollback(const core::Context& context, int32_t transaction) {
  Packet().Int32(op_rollback);
  Packet().Int32(transaction);
  ASSIGN_OR_RETURN(Response response, Call(context));
  (void)response;
  return {};
}

core::Status Connection::Detach(const core::Context& context) {
  core::Status result;
  if (impl_->attached && !impl_->broken) {
    Packet().Int32(op_detach);
    Packet().Int32(impl_->database);
    auto response = Call(context);
    if (!response) result = std::unexpected(std::move(response).error());
    impl_->attached = false;
    if (!impl_->broken) {
      Packet().Int32(op_disconnect);
      (void)Flush(context);
    }
  }
  impl_->broken = true;
  impl_->Close();
  return result;
}

}  // namespace telvora::firebird::wire
