#include "firebird/client.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.h"

namespace telvora::firebird::client {
namespace {

// The client is told its settings per attachment, so that a firebird.conf on
// the machine cannot weaken them. Entries are separated by newlines: with ";"
// the client ignores the whole text.
constexpr char kClientConfig[] =
    "AuthClient = Srp256, Srp, Legacy_Auth\n"
    "WireCrypt = Enabled\n"
    "WireCryptPlugin = ChaCha64, ChaCha, Arc4\n"
    "WireCompression = false\n";

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

Firebird::IMaster* Master() {
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

Status::Status() : status_(Master()->getStatus()), wrapper_(status_) {}
Status::~Status() { status_->dispose(); }

bool Status::failed() const {
  return (const_cast<Firebird::CheckStatusWrapper&>(wrapper_).getState() &
          Firebird::IStatus::STATE_ERRORS) != 0;
}

core::Status Status::Check() {
  if (!failed()) return {};
  char buf[2048];
  unsigned n = Master()->getUtilInterface()->formatStatus(buf, sizeof buf - 1, &wrapper_);
  std::string message(buf, std::min<unsigned>(n, sizeof buf - 1));
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // Several lines of one error read as one message.
  for (char& c : message) {
    if (c == '\n') c = ' ';
  }
  wrapper_.init();
  if (message.empty()) message = "erreur Firebird inconnue";
  return core::Fail(std::move(message));
}

core::Result<std::unique_ptr<Attachment>> Attachment::Attach(const Target& target,
                                                             const core::Context& context) {
  RETURN_IF_ERROR(context.Check());
  Status st;
  Ref<Firebird::IXpbBuilder> dpb(
      Master()->getUtilInterface()->getXpbBuilder(st.get(), Firebird::IXpbBuilder::DPB, nullptr, 0));
  RETURN_IF_ERROR(st.Check());
  std::string exe = platform::ExecutablePath();
  if (exe.size() > 255) exe = exe.substr(exe.size() - 255);
  dpb->insertString(st.get(), isc_dpb_user_name, AsciiUpper(target.user).c_str());
  dpb->insertString(st.get(), isc_dpb_password, target.password.c_str());
  dpb->insertString(st.get(), isc_dpb_lc_ctype, "UTF8");
  dpb->insertInt(st.get(), isc_dpb_sql_dialect, 3);
  dpb->insertTag(st.get(), isc_dpb_utf8_filename);
  dpb->insertInt(st.get(), isc_dpb_process_id, platform::ProcessId());
  dpb->insertBytes(st.get(), isc_dpb_process_name, exe.data(), unsigned(exe.size()));
  dpb->insertString(st.get(), isc_dpb_config, kClientConfig);
  if (auto deadline = context.deadline()) {
    // Rounded down so that the failure comes before the deadline, not after.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline - core::Clock::now());
    dpb->insertInt(st.get(), isc_dpb_connect_timeout, int(std::max<int64_t>(1, left.count())));
  }
  RETURN_IF_ERROR(st.Check());

  std::string name = target.server + ":" + target.database;
  Ref<Firebird::IProvider> provider(Master()->getDispatcher());
  Firebird::IAttachment* a = provider->attachDatabase(st.get(), name.c_str(),
                                                      dpb->getBufferLength(st.get()),
                                                      dpb->getBuffer(st.get()));
  // The client installs its own SIGINT and SIGTERM handlers at its first
  // attachment, after which those signals no longer end the program.
  platform::RestoreTerminationSignals();
  if (st.failed()) {
    if (auto ended = context.Err()) return core::Fail(std::move(*ended));
    RETURN_IF_ERROR(st.Check());
  }
  return std::unique_ptr<Attachment>(new Attachment(a));
}

Attachment::~Attachment() {
  Status st;
  attachment_->detach(st.get());
  // A broken connection cannot detach cleanly; drop what the client holds.
  if (st.failed()) attachment_->release();
}

void Attachment::CancelRunning() noexcept {
  Status st;
  attachment_->cancelOperation(st.get(), fb_cancel_raise);
}

core::Result<std::unique_ptr<Transaction>> Transaction::BeginReadOnly(Attachment& a) {
  static constexpr unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_wait,
                                           isc_tpb_read_committed, isc_tpb_rec_version};
  Status st;
  Firebird::ITransaction* t = a.get()->startTransaction(st.get(), sizeof kTpb, kTpb);
  RETURN_IF_ERROR(st.Check());
  return std::unique_ptr<Transaction>(new Transaction(t));
}

Transaction::~Transaction() {
  if (transaction_ == nullptr) return;
  Status st;
  transaction_->rollback(st.get());
  if (st.failed()) transaction_->release();
}

core::Status Transaction::Commit() {
  Status st;
  transaction_->commit(st.get());
  RETURN_IF_ERROR(st.Check());
  transaction_ = nullptr;  // commit released it
  return {};
}

struct CancelOnEnd::State {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;     // the context ended
  bool finished = false;  // the guarded work is over
};

CancelOnEnd::CancelOnEnd(const core::Context& context, Attachment& attachment)
    : state_(std::make_shared<State>()) {
  if (!context.token().stop_possible()) return;  // a context that never ends
  sender_ = std::thread([state = state_, token = context.token(), &attachment] {
    std::stop_callback on_end(token, [&state] {
      std::lock_guard lock(state->mu);
      state->ended = true;
      state->cv.notify_all();
    });
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return state->ended || state->finished; });
    while (!state->finished) {
      lock.unlock();
      attachment.CancelRunning();
      lock.lock();
      state->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return state->finished; });
    }
  });
}

CancelOnEnd::~CancelOnEnd() {
  {
    std::lock_guard lock(state_->mu);
    state_->finished = true;
    state_->cv.notify_all();
  }
  if (sender_.joinable()) sender_.join();
}

}  // namespace telvora::firebird::client
