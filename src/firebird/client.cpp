#include "firebird/client.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "firebird/library.h"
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
  auto master = LoadMaster();
  return master ? *master : nullptr;
}

StatusVector::StatusVector() : status_(Master()->getStatus()), wrapper_(status_) {}
StatusVector::~StatusVector() { status_->dispose(); }

bool StatusVector::failed() const {
  return (const_cast<Firebird::CheckStatusWrapper&>(wrapper_).getState() &
          Firebird::IStatus::STATE_ERRORS) != 0;
}

core::Status StatusVector::Check() {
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
  RETURN_IF_ERROR(LoadMaster());
  StatusVector st;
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
    // The client counts this in whole seconds and ends up to one second
    // late: one second less keeps the failure before the deadline.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(*deadline - core::Clock::now());
    dpb->insertInt(st.get(), isc_dpb_connect_timeout, int(std::max<int64_t>(1, left.count() - 1)));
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
  StatusVector st;
  attachment_->detach(st.get());
  // A broken connection cannot detach cleanly; drop what the client holds.
  if (st.failed()) attachment_->release();
}

void Attachment::CancelRunning() noexcept {
  StatusVector st;
  attachment_->cancelOperation(st.get(), fb_cancel_raise);
}

core::Result<std::unique_ptr<Transaction>> Transaction::BeginReadOnly(Attachment& a) {
  static constexpr unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_wait,
                                           isc_tpb_read_committed, isc_tpb_rec_version};
  StatusVector st;
  Firebird::ITransaction* t = a.get()->startTransaction(st.get(), sizeof kTpb, kTpb);
  RETURN_IF_ERROR(st.Check());
  return std::unique_ptr<Transaction>(new Transaction(t));
}

Transaction::~Transaction() {
  if (transaction_ == nullptr) return;
  StatusVector st;
  transaction_->rollback(st.get());
  if (st.failed()) transaction_->release();
}

core::Status Transaction::Commit() {
  StatusVector st;
  transaction_->commit(st.get());
  RETURN_IF_ERROR(st.Check());
  transaction_ = nullptr;  // commit released it
  return {};
}

struct CancelOnEnd::Guarded {
  std::mutex mu;  // held while a cancel is sent, so the attachment outlives it
  Attachment* attachment;
};

namespace {

// The one thread that sends cancels: it repeats them every 100 ms for each
// guarded call whose context has ended, until that call is over.
class Canceller {
 public:
  static Canceller& Instance() {
    static Canceller* canceller = new Canceller();  // lives as long as the process
    return *canceller;
  }

  void Ended(std::shared_ptr<CancelOnEnd::Guarded> g) {
    std::lock_guard lock(mu_);
    ended_.push_back(std::move(g));
    cv_.notify_one();
  }
  void Finished(const CancelOnEnd::Guarded* g) {
    std::lock_guard lock(mu_);
    std::erase_if(ended_, [&](const auto& e) { return e.get() == g; });
  }

 private:
  Canceller() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !ended_.empty(); });
      auto round = ended_;
      lock.unlock();
      for (const auto& g : round) {
        std::lock_guard guard(g->mu);
        if (g->attachment != nullptr) g->attachment->CancelRunning();
      }
      round.clear();
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<CancelOnEnd::Guarded>> ended_;
};

}  // namespace

void CancelOnEnd::OnEnd::operator()() const noexcept {
  try {
    Canceller::Instance().Ended(guarded);
  } catch (...) {
    // No memory for the list: the call then ends at its own pace.
  }
}

CancelOnEnd::CancelOnEnd(const core::Context& context, Attachment& attachment)
    : guarded_(std::make_shared<Guarded>()) {
  guarded_->attachment = &attachment;
  if (!context.token().stop_possible()) return;  // a context that never ends
  on_end_.emplace(context.token(), OnEnd{guarded_});
}

CancelOnEnd::~CancelOnEnd() {
  on_end_.reset();  // waits for a callback that is running
  {
    std::lock_guard guard(guarded_->mu);
    guarded_->attachment = nullptr;
  }
  Canceller::Instance().Finished(guarded_.get());
}

}  // namespace telvora::firebird::client
