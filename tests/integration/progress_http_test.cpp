// GET /api/progress over a real TCP connection, with a loader and a sender
// that wait for the test at each step, so that every phase can be seen.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/handler.h"
#include "config/manager.h"
#include "support/http_client.h"
#include "support/ingest_standin.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace telvora::app {
namespace {

using namespace std::chrono_literals;
using testing::Reply;

// A point that the action waits at until the test lets it pass.
class Gate {
 public:
  // An opened gate stays open, so a test may open it before the action arrives and Wait then
  // passes at once.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the context ended first.
  bool Wait(const core::Context& context) {
    // Must stand before the lock below: if the stop was already requested, the callback runs right
    // here and takes mu_ itself. On return the lock is released first, and only then does this
    // destructor wait for a callback still running, which may need mu_. The callback locks mu_ so
    // that a stop cannot fall between the waiter's check and its sleep.
    std::stop_callback wake(context.token(), [this] {
      std::lock_guard inner(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || context.Done(); });
    // An open gate wins: when the context has ended too, the action still passes.
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Form carries both values, and ADryRunGoesThroughEachPhase searches the recorded replies for
// them, so neither may be a text that a reply could hold for another reason.
constexpr char kPassword[] = "pw-never-shown";
constexpr char kKey[] = "key-never-shown";

// Runs the real handler over a loader and a sender that stop at four gates, in the order
// connected_, read_, first_batch_, rest_. A test opens one gate, polls with Until for the state
// that follows, and checks it while the action is held at the next.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest()
      : manager_(dir_ / "Telvora/config.json", config::DefaultProtector(dir_ / "Telvora")),
        server_(newHandler(
                    manager_,
                    [this](const core::Context& context, config::Config, int64_t, ActionProgress& run)
                        -> core::Result<LoadedProducts> {
                      // Held before any row is reported, which keeps the phase at "connexion" with
                      // 0 rows.
                      if (!connected_.Wait(context)) return core::Fail(*context.Err());
                      run.RowsRead(700);
                      if (!read_.Wait(context)) return core::Fail(*context.Err());
                      // A running total, not an increment: after 700 and then 1200 the progress
                      // shows 1200 rows.
                      run.RowsRead(1200);
                      LoadedProducts loaded;
                      for (int i = 0; i < 1200; ++i) loaded.items.emplace_back("S", "S", "n", 1, 0, nullptr);
                      loaded.skipped = 3;
                      return loaded;
                    },
                    [this](const core::Context& context, config::Config, std::span<const product::Item> items,
                           ActionProgress& run) -> core::Result<int64_t> {
                      // Batches sent, batches in all, items sent. This first call gives the
                      // progress its batch count before anything has gone out.
                      run.Sent(0, 3, 0);
                      if (!first_batch_.Wait(context)) return core::Fail(*context.Err());
                      run.Sent(1, 3, 500);
                      if (!rest_.Wait(context)) return core::Fail(*context.Err());
                      // Comes after the first batch was reported, so a failed run keeps
                      // "batches":1 and "sent":500.
                      if (fail_upload_) return core::Fail("API cloud: statut 500");
                      run.Sent(3, 3, int64_t(items.size()));
                      // The number of batches, which the dry run's reply gives as "batches":3.
                      return 3;
                    }),
                ServerLimits()) {}

  std::string Form() const {
    return std::string("{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":3050,\"database_path\":\"db\","
                       "\"username\":\"SYSDBA\",\"password\":\"") +
           kPassword + "\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"http://127.0.0.1:9/\","
           "\"connector_key\":\"" + kKey + "\"}";
  }

  Reply Ask(const std::string& method = "GET", const std::string& host = "127.0.0.1:17891",
            const std::string& target = "/api/progress") {
    // A new connection for each question, so that none depends on what an earlier reply left open.
    testing::RawClient client(server_.port());
    auto reply = client.Request(testing::Get(method, target, host), method == "HEAD");
    EXPECT_TRUE(reply.has_value());
    // Without a reply the test is marked failed but goes on with an empty Reply, so callers may
    // read its fields.
    Reply r = reply.value_or(Reply{});
    seen_.push_back(r.body);
    return r;
  }
  // The progress once it holds `part`; the last one read when it never does.
  std::string Until(const std::string& part, const std::string& target = "/api/progress") {
    std::string body;
    // 2000 rounds with 5 ms between them give a state at least 10 s to appear. Running out is no
    // failure in itself; the caller's check on the returned body has to catch it.
    for (int i = 0; i < 2000; ++i) {
      body = Ask("GET", "127.0.0.1:17891", target).body;
      if (body.find(part) != std::string::npos) break;
      std::this_thread::sleep_for(5ms);
    }
    return body;
  }
  // Starts a dry run whose reply arrives in the returned thread.
  // Starts a dry run whose reply arrives in the returned thread; `action` is
  // the id its page would give it.
  std::thread DryRun(std::optional<Reply>& reply, const std::string& action = "") {
    // `reply` is held by reference and written in the thread: it must outlive the thread and be
    // read only after join. `action` is copied because the argument may be a temporary that is
    // gone once DryRun returns.
    return std::thread([this, &reply, action] {
      testing::RawClient client(server_.port(), 30s);
      std::string header = action.empty() ? "" : "Telvora-Action: " + action + "\r\n";
      reply = client.Request(testing::Get("POST", "/api/dry-run", "127.0.0.1:17891", header, Form()));
    });
  }
  // An action that its intake refuses at once, under the page's `action` id.
  Reply Refused(const std::string& action) {
    // The empty object lacks the Firebird settings, so the action ends with 400 before the loader
    // is reached and needs no gate opened.
    testing::RawClient client(server_.port());
    auto reply = client.Request(testing::Get("POST", "/api/preview", "127.0.0.1:17891",
                                             "Telvora-Action: " + action + "\r\n", "{}"));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{});
  }

  testing::TempDir dir_;
  config::Manager manager_;
  Gate connected_, read_, first_batch_, rest_;
  // Read by the sender while it serves a request, so set it before the dry run starts.
  bool fail_upload_ = false;
  // The bodies that Ask has read, including each poll of Until. Replies fetched through a client
  // of their own, as in DryRun and Refused, are not in it.
  std::vector<std::string> seen_;
  // Declared last, so it is built after the gates and the manager that its handler refers to, and
  // destroyed before them.
  testing::TestServer server_;
};

// Kept without the final newline because it is matched twice: as the whole reply, with "\n" added,
// and as the "result" object inside the progress. Its numbers are those of the fixture's loader
// and sender: 3 batches, 1200 items, 3 skipped.
const char kDryRunBody[] =
    "{\"batches\":3,\"dry_run\":true,\"message\":\"Dry Run envoyé à Telvora Cloud; aucune écriture "
    "WooCommerce\",\"sent\":1200,\"skipped\":3}";

TEST_F(ProgressTest, IdleProgramSaysSo) {
  Reply r = Ask();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"idle\":true}\n");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
}

TEST_F(ProgressTest, GuardAndMethodsAsForEveryRoute) {
  // The Host header decides here: the connection itself comes from this machine and is refused all
  // the same.
  EXPECT_EQ(Ask("GET", "evil.example:17891").status, 403);
  EXPECT_EQ(Ask("GET", "evil.example:17891").body, "accès local uniquement\n");
  Reply head = Ask("HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // Other methods get the 404 of an unknown path, not a 405.
  for (std::string method : {"POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    Reply r = Ask(method);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "404 page not found\n");
  }
}

TEST_F(ProgressTest, ADryRunGoesThroughEachPhase) {
  std::optional<Reply> reply;
  std::thread run = DryRun(reply);
  // Polled, since the dry run starts in another thread and the first answers may still be the idle
  // one.
  std::string body = Until("\"phase\":\"connexion\"");
  // The count is null, not 0, until the sender has reported how many batches there are.
  EXPECT_NE(body.find("\"batch_count\":null,\"batches\":0,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"idle\":false,\"kind\":\"dry-run\",\"phase\":\"connexion\",\"rows\":0,\"sent\":0}"),
            std::string::npos)
      << body;

  // The loader now reports 700 rows and stops at read_, so that number stays in place to be seen.
  connected_.Open();
  body = Until("\"phase\":\"lecture\"");
  EXPECT_NE(body.find("\"phase\":\"lecture\",\"rows\":700,\"sent\":0}"), std::string::npos) << body;

  // Lets the loader finish and the sender report 0 of 3 batches, where first_batch_ holds it.
  read_.Open();
  body = Until("\"phase\":\"envoi\"");
  EXPECT_NE(body.find("{\"batch_count\":3,\"batches\":0,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"rows\":1200,\"sent\":0}"), std::string::npos) << body;

  first_batch_.Open();
  body = Until("\"batches\":1,");
  EXPECT_NE(body.find("\"phase\":\"envoi\",\"rows\":1200,\"sent\":500}"), std::string::npos) << body;

  rest_.Open();
  run.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, std::string(kDryRunBody) + "\n");
  body = Until("\"phase\":\"terminé\"");
  EXPECT_NE(body.find("{\"batch_count\":3,\"batches\":3,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"phase\":\"terminé\",\"result\":" + std::string(kDryRunBody) +
                      ",\"rows\":1200,\"sent\":1200,\"status\":200}\n"),
            std::string::npos)
      << body;
  // The ending stays, and its time no longer grows.
  EXPECT_EQ(Ask().body, body);

  // Covers the replies of all phases, from the first poll to the ending.
  for (const std::string& seen : seen_) {
    EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kKey), std::string::npos) << seen;
  }
}

TEST_F(ProgressTest, AFailureShowsItsError) {
  // Set before the request goes out. With all four gates open the run then reaches its failure
  // without a stop.
  fail_upload_ = true;
  connected_.Open();
  read_.Open();
  first_batch_.Open();
  rest_.Open();
  std::optional<Reply> reply;
  DryRun(reply).join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 502);
  std::string body = Ask().body;
  EXPECT_NE(body.find("{\"batch_count\":3,\"batches\":1,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"error\":\"Envoi Cloud impossible: API cloud: statut 500\",\"idle\":false,"
                      "\"kind\":\"dry-run\",\"phase\":\"échec\",\"rows\":1200,\"sent\":500,\"status\":502}\n"),
            std::string::npos)
      << body;
}

TEST_F(ProgressTest, AClientThatGoesAwayStopsTheUpload) {
  // rest_ stays closed, so after its first batch the sender can leave its wait only through the
  // end of the context.
  connected_.Open();
  read_.Open();
  first_batch_.Open();
  {
    testing::RawClient client(server_.port());
    client.Send(testing::Get("POST", "/api/dry-run", "127.0.0.1:17891", "", Form()));
    // Makes sure that the connection closes after the first batch was counted and not earlier,
    // where the numbers below would differ.
    Until("\"batches\":1,");
  }  // closed while the second batch is under way
  // A client's departure ends in "arrêté", unlike the "échec" of a failed upload, though both
  // carry status 502.
  std::string body = Until("\"phase\":\"arrêté\"");
  EXPECT_NE(body.find("{\"batch_count\":3,\"batches\":1,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"error\":\"Envoi Cloud impossible: context canceled\",\"idle\":false,"
                      "\"kind\":\"dry-run\",\"phase\":\"arrêté\",\"rows\":1200,\"sent\":500,\"status\":502}\n"),
            std::string::npos)
      << body;
}

TEST_F(ProgressTest, TheLastActionStartedIsShown) {
  // A refused intake is an action too, and ends "échec" with its refusal.
  testing::RawClient client(server_.port());
  auto reply = client.Request(testing::Get("POST", "/api/preview", "127.0.0.1:17891", "", "{}"));
  ASSERT_TRUE(reply.has_value());
  std::string body = Ask().body;
  EXPECT_NE(body.find("\"error\":\"configuration Firebird incomplète\",\"idle\":false,\"kind\":\"preview\","
                      "\"phase\":\"échec\",\"rows\":0,\"sent\":0,\"status\":400}\n"),
            std::string::npos)
      << body;
}

// Two pages: each asks for its own action by the id it gave it, whatever
// was started since.
TEST_F(ProgressTest, EachPageFollowsItsOwnAction) {
  std::optional<Reply> reply;
  std::thread run = DryRun(reply, "page-a");
  // With first_batch_ still closed, page-a's run is held in "envoi" while page-b's action starts
  // and ends.
  connected_.Open();
  read_.Open();
  Until("\"phase\":\"envoi\"", "/api/progress?action=page-a");
  EXPECT_EQ(Refused("page-b").status, 400);

  // The last started is page-b's; page-a's own is still there.
  std::string last = Ask().body;
  EXPECT_NE(last.find("{\"action\":\"page-b\",\"batch_count\":null,"), std::string::npos) << last;
  EXPECT_NE(last.find("\"kind\":\"preview\",\"phase\":\"échec\""), std::string::npos) << last;
  // Asked by its id or as the last one started, the action gives the same body.
  EXPECT_EQ(Ask("GET", "127.0.0.1:17891", "/api/progress?action=page-b").body, last);
  std::string own = Ask("GET", "127.0.0.1:17891", "/api/progress?x=1&action=page-a").body;
  EXPECT_NE(own.find("{\"action\":\"page-a\",\"batch_count\":3,\"batches\":0,"), std::string::npos) << own;
  EXPECT_NE(own.find("\"kind\":\"dry-run\",\"phase\":\"envoi\""), std::string::npos) << own;

  first_batch_.Open();
  rest_.Open();
  run.join();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  own = Until("\"phase\":\"terminé\"", "/api/progress?action=page-a");
  EXPECT_NE(own.find("\"result\":" + std::string(kDryRunBody)), std::string::npos) << own;
  // The last action is the last one started, not the last one ended: page-a finished after page-b
  // and does not take its place.
  EXPECT_EQ(Ask().body, last);

  // Ids that no page gave, or that no page could give.
  for (std::string target : {std::string("/api/progress?action=page-c"), std::string("/api/progress?action="),
                             std::string("/api/progress?action=a%20b"),
                             "/api/progress?action=" + std::string(65, 'a')}) {
    SCOPED_TRACE(target);
    Reply r = Ask("GET", "127.0.0.1:17891", target);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "{\"error\":\"action inconnue\"}\n");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  // An id that the page could not have made is not kept.
  Refused("a b");
  // The refused action is now the last one and is shown, but without an "action" key.
  EXPECT_EQ(Ask().body.find("\"action\""), std::string::npos);
}

TEST_F(ProgressTest, TheRegistryMovesOnAfterItsLastKeptActions) {
  Refused("first");
  // "first" and these kKept - 1 actions fill the registry exactly, so "first" is still found. One
  // more then drops it alone, and "later-1" remains.
  for (std::size_t i = 1; i < Progress::kKept; ++i) Refused("later-" + std::to_string(i));
  EXPECT_EQ(Ask("GET", "127.0.0.1:17891", "/api/progress?action=first").status, 200);
  Refused("one-more");
  EXPECT_EQ(Ask("GET", "127.0.0.1:17891", "/api/progress?action=first").status, 404);
  EXPECT_EQ(Ask("GET", "127.0.0.1:17891", "/api/progress?action=later-1").status, 200);
}

// The program's own sender to a stand-in that holds the second batch: a page
// that goes away meanwhile still gets that batch counted once the stand-in
// has taken it, and no batch follows.
TEST(StopTest, TheBatchUnderWayIsCountedOnceTheCloudHasTakenIt) {
  testing::TempDir dir;
  config::Manager manager(dir / "Telvora/config.json", config::DefaultProtector(dir / "Telvora"));
  testing::IngestStandIn standin;
  // The first batch is answered at once, the second after 1.5 s; the checks made before the stop
  // is shown must fit in that time.
  standin.Script({{}, {.delay = 1500ms}});
  auto loader = [](const core::Context&, config::Config, int64_t, ActionProgress&) -> core::Result<LoadedProducts> {
    LoadedProducts loaded;
    // Sent in batches of 500, 500 and 200, hence a batch count of 3 and 1000 items after two.
    for (int i = 0; i < 1200; ++i) loaded.items.emplace_back("S" + std::to_string(i), "S", "n", 1, 0, nullptr);
    return loaded;
  };
  testing::TestServer server(newHandler(manager, loader, defaultCloudSender), ServerLimits());
  auto progress = [&] {
    testing::RawClient client(server.port());
    return client.Request(testing::Get("GET", "/api/progress?action=stopped")).value_or(Reply{}).body;
  };
  const std::string form =
      "{\"firebird_host\":\"127.0.0.1\",\"firebird_port\":3050,\"database_path\":\"db\",\"username\":\"U\","
      "\"password\":\"p\",\"depot\":\"000001\",\"price_field\":\"PV1_HT\",\"cloud_api_url\":\"" +
      standin.url() + "\",\"connector_key\":\"k\"}";
  {
    testing::RawClient client(server.port());
    client.Send(testing::Get("POST", "/api/dry-run", "127.0.0.1:17891", "Telvora-Action: stopped\r\n", form));
    for (int i = 0; i < 2000 && standin.requests().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(standin.requests().size(), 2u);
  }  // gone while the stand-in holds the second batch
  // Until the stand-in answers, the second batch is not counted.
  std::string body = progress();
  EXPECT_NE(body.find("\"batches\":1,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"phase\":\"envoi\""), std::string::npos) << body;
  for (int i = 0; i < 2000 && body.find("\"phase\":\"arrêté\"") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    body = progress();
  }
  EXPECT_NE(body.find("{\"action\":\"stopped\",\"batch_count\":3,\"batches\":2,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"error\":\"Envoi Cloud impossible: context canceled\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"sent\":1000,\"status\":502}"), std::string::npos) << body;
  // Leaves time for a third batch to arrive, if one were sent, before the requests are counted
  // again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(standin.requests().size(), 2u);
}

}  // namespace
}  // namespace telvora::app
