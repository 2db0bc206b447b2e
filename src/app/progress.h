// Where the console's actions stand: each action reports into its own
// ActionProgress, and GET /api/progress shows the one started last.
//
// The reply of GET /api/progress, keys in ascending order:
//   nothing started yet: {"idle":true}
//   otherwise:
//     "batch_count"  batches the upload will make, once the read is done
//                    (dry run only), else null
//     "batches"      batches delivered so far
//     "elapsed"      seconds since the action started, up to its end
//     "error"        once ended with a refusal: its message (as the action's
//                    reply said it)
//     "idle"         false
//     "kind"         "test-firebird", "preview" or "dry-run"
//     "phase"        "connexion", "lecture", "envoi", then one of "terminé",
//                    "échec", "arrêté" (the client went away before the end)
//     "result"       once ended well: the action's reply body
//     "rows"         product rows read so far
//     "sent"         items delivered so far
//     "status"       once ended: the action's reply status
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace telvora::app {

enum class Phase { kConnect, kRead, kSend, kDone, kFailed, kStopped };

// One action's progress. The action's thread writes it; any thread reads it.
// Counters are single atomic stores, so that the read and the upload may
// report every few hundred rows and every batch without slowing down.
class ActionProgress {
 public:
  explicit ActionProgress(std::string kind);

  // Rows read so far (phase "lecture" from the first report on).
  void RowsRead(int64_t rows) noexcept;
  // The upload's plan and its progress (phase "envoi"): `batches` of
  // `batch_count` delivered, `sent` items in them.
  void Sent(int64_t batches, int64_t batch_count, int64_t sent) noexcept;
  // The action's end: its reply status and body. A refusal whose request was
  // abandoned by its client ends "arrêté", any other "échec".
  void End(int status, core::json::Value reply, bool abandoned);

  // The reply of GET /api/progress for this run.
  core::json::Value Json() const;

 private:
  const std::string kind_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<Phase> phase_{Phase::kConnect};
  std::atomic<int64_t> rows_{0}, batches_{0}, batch_count_{-1}, sent_{0};
  std::atomic<int64_t> elapsed_ms_{-1};  // set at the end
  mutable std::mutex mu_;                // guards the ending below
  int status_ = 0;
  core::json::Value reply_;
};

// The console's registry: the progress of the action that started last.
// Older actions still running keep reporting into their own, which nobody
// shows.
// Thread-safe.
class Progress {
 public:
  // The progress of a new action of `kind`, now the one shown.
  std::shared_ptr<ActionProgress> Start(std::string kind);
  // The reply of GET /api/progress: the last action's, or {"idle":true}.
  core::json::Value Json() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ActionProgress> last_;
};

}  // namespace telvora::app
