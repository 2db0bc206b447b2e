#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "support/http_client.h"
#include "support/test_server.h"

namespace telvora::http {
namespace {

using namespace std::chrono_literals;
using testing::Get;
using testing::RawClient;
using testing::TestServer;

// A reply of the server's own: plain text, never sniffed, never framed.
void ExpectGuarded(const testing::Reply& r) {
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'none'");
}

// Holds the handlers of "/block" until Open(); counts those held.
class Gate {
 public:
  void Hold(const Request& r) {
    if (r.path != "/block") return;
    ++held_;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void WaitHeld(int count) const {
    while (held_ < count) std::this_thread::sleep_for(5ms);
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<int> held_ = 0;
};

// Answers with what it saw of the request.
void Echo(Response& w, const Request& r) {
  w.Set("Content-Type", "text/plain");
  w.body = r.method + "|" + r.path + "|" + r.query + "|" + r.host + "|" + r.body + "|" +
           (r.body_complete ? "complete" : "cut");
}

TEST(Server, HandsTheRequestAsSent) {
  TestServer server(Echo);
  struct Case {
    std::string request, want;
  } cases[] = {
      {Get("GET", "/api/status"), "GET|/api/status||127.0.0.1:17891||complete"},
      {Get("POST", "/a%20b/%C3%A9?x=%20&y", "localhost", "", "{}"), "POST|/a b/é|x=%20&y|localhost|{}|complete"},
      {Get("GET", "http://[::1]:17891/api/status?q", "evil.example"), "GET|/api/status|q|[::1]:17891||complete"},
      {Get("GET", "HTTP://localhost", "evil.example"), "GET|/||localhost||complete"},
      {"GET / HTTP/1.0\r\n\r\n", "GET|/||||complete"},
      {"PUT /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "PUT|/x||h|abcde|complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(server.port());
    auto reply = client.Request(c.request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, c.want);
  }
}

TEST(Server, RefusesMalformedRequests) {
  TestServer server(Echo);
  struct Case {
    std::string request, body;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "400 Bad Request: missing required Host header"},
      {"NOT A REQUEST\r\n\r\n", "400 Bad Request"},
      {"GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
      {"GET ftp://x/ HTTP/1.1\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
      // Control bytes once decoded: they would reach any header that
      // repeats the path.
      {"GET /x/../%0d%0aSet-Cookie:%20a=1 HTTP/1.1\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
      {"GET /a%00b HTTP/1.1\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
      {"GET /a%09b HTTP/1.1\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
      {"GET /a%7Fb HTTP/1.1\r\nHost: localhost\r\n\r\n", "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RawClient client(server.port());
    auto reply = client.Request(c.request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, c.body);
    ExpectGuarded(*reply);
    EXPECT_TRUE(client.WaitClosed());
  }
}

// Two Host fields: which host the request names would be a guess, so the
// request never reaches the handler (nor the guard in it).
TEST(Server, RefusesTwoHostFieldsBeforeTheHandler) {
  std::atomic<int> handled = 0;
  TestServer server([&](Response& w, const Request& r) {
    ++handled;
    Echo(w, r);
  });
  for (std::string second : {"Host: localhost\r\n", "host: evil.example\r\n", "HOST: \r\n"}) {
    SCOPED_TRACE(second);
    RawClient client(server.port());
    auto reply = client.Request(Get("GET", "/api/status", "localhost", second));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, "400 Bad Request");
    ExpectGuarded(*reply);
    EXPECT_TRUE(client.WaitClosed());
  }
  EXPECT_EQ(handled, 0);
}

TEST(Server, KeepsConnectionsAliveAndAnswersHead) {
  TestServer server([](Response& w, const Request&) { w.body = "0123456789"; });
  RawClient client(server.port());
  auto head = client.Request(Get("HEAD", "/"), /*head=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->header("Content-Length"), "10");
  EXPECT_EQ(head->body, "");
  auto get = client.Request(Get("GET", "/"));  // same connection
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, "0123456789");

  RawClient old(server.port());
  auto reply = old.Request("GET / HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->keep_alive);
  EXPECT_TRUE(old.WaitClosed());
}

TEST(Server, RefusesOversizedHeaderBlocks) {
  TestServer server(Echo, Limits{.max_header_bytes = 1 << 20});
  RawClient small(server.port());
  auto fits = small.Request(Get("GET", "/", "localhost", "X-Big: " + std::string(1000 * 1000, 'a') + "\r\n"));
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->status, 200);

  RawClient big(server.port());
  auto reply = big.Request(Get("GET", "/", "localhost", "X-Big: " + std::string(1100 * 1000, 'a') + "\r\n"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 431);
  EXPECT_EQ(reply->body, "431 Request Header Fields Too Large");
  ExpectGuarded(*reply);
  EXPECT_TRUE(big.WaitClosed());
}

// Fields as kept cost far more than on the wire: a block of empty fields is
// refused by their number, or by what they cost, within the header limit.
TEST(Server, RefusesHeaderBlocksOfManyFields) {
  TestServer server(Echo, Limits{.max_header_bytes = 1 << 20, .max_header_fields = 300});
  auto block = [](int n, std::string_view field) {
    std::string extra;
    for (int i = 0; i < n; ++i) extra += std::string(field) + std::to_string(i) + ":\r\n";
    return extra;
  };
  struct Case {
    std::string fields;
    int status;
  } cases[] = {
      {block(298, "a"), 200},
      {block(300, "a"), 431},
      {block(100000, "a"), 431},  // 0.8 MB on the wire, inside the header limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.size());
    RawClient client(server.port());
    auto reply = client.Request(Get("GET", "/", "localhost", c.fields));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 431) {
      EXPECT_TRUE(client.WaitClosed());
    }
  }
}

// Chunk framing that never ends (an extension, a trailer, a size of endless
// zeros) is refused as soon as the connection holds its most, long before
// the client is done sending; never held until the request's time runs out.
TEST(Server, RefusesChunkFramingThatNeverEnds) {
  Limits limits{.request_timeout = 3s, .max_header_bytes = 16 << 10, .max_body_bytes = 16 << 10};
  TestServer server(Echo, limits);
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string start;
    char filler;
  } cases[] = {
      {"1;a=", 'b'},
      {"3\r\nabc\r\n0\r\nX-Trailer: ", 'a'},
      {"", '0'},
  };
  const std::size_t total = 16 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + c.filler);
    RawClient client(server.port());
    client.Send(head + c.start);
    const std::string piece(16 << 10, c.filler);
    std::size_t sent = 0;
    boost::system::error_code ec;
    while (sent < total && client.socket().available(ec) == 0 && !ec) {
      sent += client.socket().write_some(boost::asio::buffer(piece), ec);
    }
    EXPECT_LT(sent, total);
    auto reply = client.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, "400 Bad Request");
    ExpectGuarded(*reply);
    EXPECT_TRUE(client.WaitClosed());
  }
}

TEST(Server, ClosesSlowAndIdleConnections) {
  Limits limits{.header_timeout = 200ms, .request_timeout = 400ms, .idle_timeout = 300ms};
  TestServer server(Echo, limits);

  RawClient slow(server.port());
  slow.Send("GET / HTTP/1.1\r\nHost: localhost\r\n");  // the header block never ends
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.Read().has_value());  // closed without a reply
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  RawClient idle(server.port());
  ASSERT_TRUE(idle.Request(Get("GET", "/")).has_value());
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.WaitClosed());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 5s);
}

TEST(Server, HeaderTimeCountsFromTheRequestsFirstByte) {
  Limits limits{.header_timeout = 300ms, .idle_timeout = 5s};
  TestServer server(Echo, limits);
  RawClient client(server.port());
  ASSERT_TRUE(client.Request(Get("GET", "/")).has_value());
  std::this_thread::sleep_for(500ms);  // idle longer than the header limit: still open
  auto reply = client.Request(Get("GET", "/again"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
}

TEST(Server, ReadsBodiesUpToTheLimit) {
  Limits limits{.max_body_bytes = 10};
  TestServer server(Echo, limits);

  RawClient fits(server.port());
  auto reply = fits.Request(Get("POST", "/", "h", "", "0123456789"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "POST|/||h|0123456789|complete");
  EXPECT_TRUE(reply->keep_alive);

  RawClient longer(server.port());
  reply = longer.Request(Get("POST", "/", "h", "", std::string(100000, 'x')));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "POST|/||h|xxxxxxxxxx|cut");
  EXPECT_FALSE(reply->keep_alive);  // the rest is never read
}

TEST(Server, CutsOffABodyThatArrivesTooSlowlyButStillAnswers) {
  Limits limits{.header_timeout = 1s, .request_timeout = 400ms};
  TestServer server(Echo, limits);
  RawClient client(server.port());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n{\"a\":");
  auto reply = client.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "POST|/||h|{\"a\":|cut");
  EXPECT_TRUE(client.WaitClosed());
}

TEST(Server, AnswersExpectContinue) {
  TestServer server(Echo);
  RawClient client(server.port());
  client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  auto interim = client.Read();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  client.Send("{}");
  auto reply = client.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "POST|/||h|{}|complete");
}

TEST(Server, RequestContextEndsWithTheHandlerOrTheClient) {
  std::mutex mu;
  core::Context seen;
  std::promise<std::string> ended;
  TestServer server([&](Response& w, const Request& r) {
    {
      std::lock_guard lock(mu);
      seen = r.context;
    }
    if (r.path == "/wait") {
      // Blocks until the request's context ends: only the client can end it.
      bool slept = core::SleepFor(r.context, 20s);
      ended.set_value(slept ? "slept" : r.context.Err()->message());
    }
    w.body = "ok";
  });

  RawClient quick(server.port());
  ASSERT_TRUE(quick.Request(Get("GET", "/quick")).has_value());
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(seen.Done());  // released when the handler returned
  }

  auto gone = std::make_unique<RawClient>(server.port());
  gone->Send(Get("GET", "/wait"));
  std::this_thread::sleep_for(100ms);
  gone.reset();  // the client goes away
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), "context canceled");
}

TEST(Server, WriteLimitCountsFromTheReadyReply) {
  Limits limits{.write_timeout = 300ms};
  const std::string big(64 << 20, 'x');
  TestServer server([&](Response& w, const Request& r) {
    if (r.path == "/slow") {
      std::this_thread::sleep_for(600ms);  // longer than the write limit
      w.body = "late but delivered";
    } else {
      w.body = big;
    }
  }, limits);
  RawClient slow(server.port());
  auto reply = slow.Request(Get("GET", "/slow"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "late but delivered");

  // A client that does not read its reply is cut off.
  RawClient stalled(server.port());
  stalled.Send(Get("GET", "/big"));
  std::this_thread::sleep_for(1s);
  std::size_t received = 0;
  char buf[65536];
  boost::system::error_code ec;
  while (!ec) received += stalled.socket().read_some(boost::asio::buffer(buf), ec);
  EXPECT_LT(received, big.size());
}

TEST(Server, AFailingHandlerCostsOnlyItsRequest) {
  TestServer server([](Response& w, const Request& r) {
    if (r.path == "/throw") throw std::bad_alloc();
    w.body = "fine";
  });
  RawClient client(server.port());
  auto failed = client.Request(Get("GET", "/throw"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  auto next = client.Request(Get("GET", "/"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "fine");
}

TEST(Server, NeverWritesAHeaderThatSplits) {
  TestServer server([](Response& w, const Request& r) {
    w.body = "handler's body";
    if (r.path == "/value") w.Set("X-Note", "a\r\nSet-Cookie: b=1");
    if (r.path == "/lf") w.Set("X-Note", "a\nSet-Cookie: b=1");
    if (r.path == "/name") w.Set("Set-Cookie: b=1\r\nX-Note", "a");
    if (r.path == "/long") w.Set("X-Long", std::string(100000, 'x'));
  });
  for (std::string path : {"/value", "/lf", "/name"}) {
    SCOPED_TRACE(path);
    RawClient client(server.port());
    auto reply = client.Request(Get("GET", path));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 500);
    EXPECT_FALSE(reply->has("Set-Cookie"));
    EXPECT_FALSE(reply->has("X-Note"));
    EXPECT_EQ(reply->body, "500 Internal Server Error\n");
  }
  // A long but sound header is no reason to fail (a browser may still
  // refuse it; the server writes it).
  RawClient client(server.port());
  client.Send(Get("GET", "/long", "localhost", "Connection: close\r\n"));
  std::string raw;
  boost::system::error_code ec;
  boost::asio::read(client.socket(), boost::asio::dynamic_buffer(raw), ec);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw.substr(0, 40);
  EXPECT_NE(raw.find("\r\nX-Long: " + std::string(100000, 'x') + "\r\n"), std::string::npos);
  EXPECT_TRUE(raw.ends_with("\r\n\r\nhandler's body"));
}

TEST(Server, AnswersAClientThatIsDoneSending) {
  std::promise<std::string> context_end;
  TestServer server([&](Response& w, const Request& r) {
    if (r.path == "/work") {
      // The end of the client's stream still ends the request's context.
      bool slept = core::SleepFor(r.context, 5s);
      context_end.set_value(slept ? "slept" : r.context.Err()->message());
    }
    w.body = "answered " + r.path;
  });
  for (std::string request : {Get("GET", "/api/status"), std::string("GET /old HTTP/1.0\r\n\r\n"),
                              Get("POST", "/work", "localhost", "", "{}")}) {
    SCOPED_TRACE(request);
    RawClient client(server.port());
    client.Send(request);
    client.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    auto reply = client.Read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->body.starts_with("answered /"));
    EXPECT_TRUE(client.WaitClosed());
  }
  auto ended = context_end.get_future();
  ASSERT_EQ(ended.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(ended.get(), "context canceled");
}

TEST(Server, BusyWorkersAnswer503AfterTheWait) {
  Gate gate;
  TestServer server([&](Response& w, const Request& r) {
    gate.Hold(r);
    w.body = "done";
  }, Limits{.max_workers = 2, .worker_wait = 300ms});

  RawClient first(server.port()), second(server.port());
  first.Send(Get("GET", "/block"));
  second.Send(Get("GET", "/block"));
  gate.WaitHeld(2);

  RawClient third(server.port());
  auto asked = std::chrono::steady_clock::now();
  auto refused = third.Request(Get("GET", "/quick"));
  auto waited = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "503 Service Unavailable\n");
  ExpectGuarded(*refused);
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 2s);

  gate.Open();
  EXPECT_EQ(first.Read()->body, "done");
  EXPECT_EQ(second.Read()->body, "done");
  // The threads are free again and serve the next request.
  auto next = third.Request(Get("GET", "/quick"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 200);
}

// Requests that only read keep threads of their own: however long the other
// requests take, the page and its status answer.
TEST(Server, SafeMethodsAreServedWhileOtherRequestsHoldTheirWorkers) {
  Gate gate;
  TestServer server([&](Response& w, const Request& r) {
    gate.Hold(r);
    w.body = "done " + r.method;
  }, Limits{.max_workers = 4, .worker_wait = 300ms, .safe_method_workers = 2});

  // As many as there are threads: those beyond the ones they may take wait,
  // then get 503.
  std::vector<std::unique_ptr<RawClient>> blocked;
  for (int i = 0; i < 4; ++i) {
    blocked.push_back(std::make_unique<RawClient>(server.port()));
    blocked.back()->Send(Get("POST", "/block", "localhost", "", "{}"));
  }
  gate.WaitHeld(2);
  std::this_thread::sleep_for(400ms);  // past the wait of those left over

  for (std::string method : {"GET", "HEAD", "GET"}) {
    SCOPED_TRACE(method);
    RawClient reader(server.port());
    auto reply = reader.Request(Get(method, "/page"), method == "HEAD");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
  }

  gate.Open();
  int done = 0, refused = 0;
  for (auto& c : blocked) {
    auto reply = c->Read();
    ASSERT_TRUE(reply.has_value());
    done += reply->body == "done POST";
    refused += reply->status == 503;
  }
  EXPECT_EQ(done, 2);
  EXPECT_EQ(refused, 2);
}

TEST(Server, AWorkerFreedWithinTheWaitServesTheRequest) {
  TestServer server([](Response& w, const Request& r) {
    if (r.path == "/slow") std::this_thread::sleep_for(200ms);
    w.body = "done " + r.path;
  }, Limits{.max_workers = 1, .worker_wait = 2s});
  RawClient slow(server.port()), quick(server.port());
  slow.Send(Get("GET", "/slow"));
  std::this_thread::sleep_for(50ms);  // the one thread is taken
  auto reply = quick.Request(Get("GET", "/quick"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "done /quick");
  EXPECT_EQ(slow.Read()->body, "done /slow");
}

TEST(Server, ANewClientClosesTheLongestSilentConnectionAtTheCap) {
  TestServer server([](Response& w, const Request&) { w.body = "served"; },
                    Limits{.max_connections = 2, .request_grace = 300ms});
  RawClient oldest(server.port());
  std::this_thread::sleep_for(50ms);
  RawClient second(server.port());
  std::this_thread::sleep_for(50ms);  // both accepted, both silent

  RawClient fresh(server.port());
  auto reply = fresh.Request(Get("GET", "/"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "served");
  EXPECT_TRUE(oldest.WaitClosed());
  // The other one is still there and served.
  auto kept = second.Request(Get("GET", "/"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->body, "served");
}

// A client whose request is still on its way is no victim: at the cap a new
// client waits until a connection has waited the grace for its request.
TEST(Server, AConnectionJustOpenedIsNotClosedToMakeRoom) {
  TestServer server([](Response& w, const Request& r) { w.body = "served " + r.path; },
                    Limits{.max_connections = 2, .request_grace = 1s});
  RawClient first(server.port());
  std::this_thread::sleep_for(50ms);
  RawClient second(server.port());
  std::this_thread::sleep_for(50ms);  // both accepted, requests on their way
  RawClient fresh(server.port());
  fresh.Send(Get("GET", "/fresh"));
  std::this_thread::sleep_for(200ms);  // well within the grace

  auto reply = first.Request(Get("GET", "/first"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "served /first");
  // Once the other has waited the grace, it gives its place.
  auto late = fresh.Read();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->body, "served /fresh");
  EXPECT_TRUE(second.WaitClosed());
}

// Clients that send requests and never read the replies: once their replies
// stop moving, they give their places at the cap.
TEST(Server, AStalledReplyGivesItsPlaceAtTheCap) {
  const std::string big(32 << 20, 'x');
  TestServer server([&](Response& w, const Request& r) { w.body = r.path == "/big" ? big : "served"; },
                    Limits{.write_timeout = 20s, .idle_timeout = 1h, .max_connections = 2,
                           .stalled_reply = 300ms});
  RawClient first(server.port()), second(server.port());
  first.Send(Get("GET", "/big"));
  second.Send(Get("GET", "/big"));
  std::this_thread::sleep_for(100ms);

  auto asked = std::chrono::steady_clock::now();
  RawClient fresh(server.port());
  auto reply = fresh.Request(Get("GET", "/"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "served");
  // Served long before the write limit would have freed a place.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST(Server, ConnectionsOverTheCapWaitWhileAllAreBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer server([&](Response& w, const Request& r) {
    if (r.path == "/block") released.wait();
    w.body = "served";
  }, Limits{.idle_timeout = 1h, .max_connections = 2});
  RawClient first(server.port()), second(server.port());
  first.Send(Get("GET", "/block"));
  second.Send(Get("GET", "/block"));
  std::this_thread::sleep_for(100ms);  // both handlers running

  RawClient waiting(server.port());
  waiting.Send(Get("GET", "/"));
  // No connection may be closed: it waits, with nothing to read.
  std::this_thread::sleep_for(500ms);
  char probe;
  boost::system::error_code waits;
  waiting.socket().non_blocking(true);
  waiting.socket().receive(boost::asio::buffer(&probe, 1), boost::asio::socket_base::message_peek, waits);
  waiting.socket().non_blocking(false);
  EXPECT_EQ(waits, boost::asio::error::would_block);

  // Once they are idle, the waiting client takes a place after the grace:
  // it does not wait for an idle connection to time out.
  release.set_value();
  EXPECT_EQ(first.Read()->body, "served");
  EXPECT_EQ(second.Read()->body, "served");
  auto reply = waiting.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "served");
}

// Under Wine an accept completes with an error for such a client; the error
// is that connection's alone, and the server keeps serving.
TEST(Server, AClientThatResetsLeavesTheServerServing) {
  TestServer server([](Response& w, const Request&) { w.body = "served"; });
  for (int i = 0; i < 20; ++i) {
    RawClient reset(server.port());
    reset.Send(Get("GET", "/api/status"));
    reset.socket().set_option(boost::asio::socket_base::linger(true, 0));
    reset.socket().close();
  }
  auto reply = RawClient(server.port()).Request(Get("GET", "/api/status"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "served");
}

TEST(Server, SecondListenerOnABusyPortFails) {
  auto first = Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value());
  auto second = Listener::Listen("127.0.0.1", first->port());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), std::errc::address_in_use);
}

}  // namespace
}  // namespace telvora::http
