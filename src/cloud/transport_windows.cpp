// The cloud transport over WinHTTP, the system's own HTTP client: TLS against
// the system's roots, no extra DLL. Requests run asynchronously so that the
// context's end or the attempt's time limit can close them at any point.
#include <windows.h>

#include <winhttp.h>

#include <boost/url/parse.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <functional>
#include <mutex>
#include <vector>

#include "cloud/proxy.h"
#include "cloud/redirects.h"
#include "cloud/transport.h"
#include "cloud/tunnel_windows.h"
#include "cloud/url.h"
#include "platform/win32.h"

namespace telvora::cloud {
namespace {

namespace win32 = platform::win32;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReplyRead = 1 << 20;
constexpr DWORD kTimedOut = WAIT_TIMEOUT;  // our own code for "the attempt's time is up"

// The names of WinHTTP's own codes, whose messages the system does not
// always have (Wine has none).
std::string WinHttpCause(DWORD code) {
  struct Name {
    DWORD code;
    const char* text;
  };
  static constexpr Name kNames[] = {
      {ERROR_WINHTTP_TIMEOUT, "Client.Timeout exceeded (ERROR_WINHTTP_TIMEOUT)"},
      {WSAETIMEDOUT, "Client.Timeout exceeded (ERROR_WINHTTP_TIMEOUT)"},  // as Wine reports it
      {ERROR_WINHTTP_INTERNAL_ERROR, "internal error (ERROR_WINHTTP_INTERNAL_ERROR)"},
      {ERROR_WINHTTP_INVALID_URL, "invalid URL (ERROR_WINHTTP_INVALID_URL)"},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "unsupported scheme (ERROR_WINHTTP_UNRECOGNIZED_SCHEME)"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "no such host (ERROR_WINHTTP_NAME_NOT_RESOLVED)"},
      {ERROR_WINHTTP_SHUTDOWN, "client shut down (ERROR_WINHTTP_SHUTDOWN)"},
      {ERROR_WINHTTP_LOGIN_FAILURE, "login failure (ERROR_WINHTTP_LOGIN_FAILURE)"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "request canceled (ERROR_WINHTTP_OPERATION_CANCELLED)"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "connection refused (ERROR_WINHTTP_CANNOT_CONNECT)"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "connection reset (ERROR_WINHTTP_CONNECTION_ERROR)"},
      {ERROR_WINHTTP_RESEND_REQUEST, "request must be resent (ERROR_WINHTTP_RESEND_REQUEST)"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "certificate expired or not yet valid (ERROR_WINHTTP_SECURE_CERT_DATE_INVALID)"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "certificate is not valid for this host (ERROR_WINHTTP_SECURE_CERT_CN_INVALID)"},
      {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "server asks for a client certificate (ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED)"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, "certificate signed by unknown authority (ERROR_WINHTTP_SECURE_INVALID_CA)"},
      {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "certificate revocation unknown (ERROR_WINHTTP_SECURE_CERT_REV_FAILED)"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "malformed HTTP response (ERROR_WINHTTP_INVALID_SERVER_RESPONSE)"},
      {ERROR_WINHTTP_REDIRECT_FAILED, "redirect failed (ERROR_WINHTTP_REDIRECT_FAILED)"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "TLS handshake or certificate refused (ERROR_WINHTTP_SECURE_CHANNEL_ERROR)"},
      {ERROR_WINHTTP_SECURE_INVALID_CERT, "invalid certificate (ERROR_WINHTTP_SECURE_INVALID_CERT)"},
      {ERROR_WINHTTP_SECURE_CERT_REVOKED, "certificate revoked (ERROR_WINHTTP_SECURE_CERT_REVOKED)"},
      {ERROR_WINHTTP_SECURE_FAILURE, "TLS certificate or channel refused (ERROR_WINHTTP_SECURE_FAILURE)"},
      {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, "certificate not meant for a server (ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE)"},
      {ERROR_WINHTTP_HEADER_COUNT_EXCEEDED, "too many reply headers (ERROR_WINHTTP_HEADER_COUNT_EXCEEDED)"},
      {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "reply headers too large (ERROR_WINHTTP_HEADER_SIZE_OVERFLOW)"},
      {ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, "reply too large (ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW)"},
  };
  for (const Name& n : kNames) {
    if (n.code == code) return n.text;
  }
  return win32::SystemMessage(code);
}

// A WinHTTP handle, closed when it goes.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};

// The sessions that every upload shares, one for each proxy setting (none
// for direct connections), so that connections are reused across attempts,
// batches and uploads. They live as long as the process.
HINTERNET Session(const std::wstring& proxy) {
  static std::mutex mu;
  static auto* sessions = new std::map<std::wstring, HINTERNET>();
  std::lock_guard lock(mu);
  if (auto found = sessions->find(proxy); found != sessions->end()) return found->second;
  HINTERNET s = proxy.empty()
                    ? ::WinHttpOpen(L"TelvoraConnector/" TELVORA_VERSION, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                    : ::WinHttpOpen(L"TelvoraConnector/" TELVORA_VERSION, WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                    proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (s == nullptr) return nullptr;
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3
    ::WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  sessions->emplace(proxy, s);
  return s;
}

// One request and the state that WinHTTP's callback thread completes. The
// state, with the body and headers it sends, belongs to both sides: a
// completion may still arrive after the handle is closed, and WinHTTP may
// report the handle gone only once the server has answered. Whichever side
// lets go last frees it.
class Request {
 public:
  Request(HINTERNET connection, const std::wstring& verb, const std::wstring& target, bool secure)
      : state_(new State) {
    handle_ = ::WinHttpOpenRequest(connection, verb.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (handle_ == nullptr) return;
    state_->refs = 2;  // ours, and WinHTTP's until the handle is gone
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_);
    ::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    ::WinHttpSetStatusCallback(handle_, &Request::OnStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                   WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                               0);
  }
  ~Request() {
    if (handle_ != nullptr) Close();
    Release(state_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET get() const { return handle_; }
  // What WinHTTP hands back to the callback for this request.
  DWORD_PTR context_value() const { return reinterpret_cast<DWORD_PTR>(state_); }
  // Buffers that must live as long as WinHTTP may read or fill them.
  std::string& body() { return state_->body; }
  std::wstring& headers() { return state_->headers; }
  std::vector<char>& buffer() { return state_->buffer; }

  // Starts one asynchronous step with `start` and waits for its completion,
  // the deadline or the context's end; the last two close the request.
  // Returns the step's value (bytes available or read), or its error code.
  std::expected<DWORD, DWORD> Step(const std::function<BOOL()>& start, Clock::time_point deadline,
                                   const core::Context& context) {
    {
      std::lock_guard lock(state_->mu);
      state_->completed = false;
      state_->error = 0;
      state_->value = 0;
    }
    if (!start()) return std::unexpected(::GetLastError());
    // Registered before the lock is taken: on an ended context it runs here.
    std::stop_callback wake(context.token(), [this] {
      std::lock_guard woken(state_->mu);
      state_->cv.notify_all();
    });
    std::unique_lock lock(state_->mu);
    bool done = state_->cv.wait_until(lock, deadline, [&] { return state_->completed || context.Done(); });
    if (!state_->completed) {
      lock.unlock();
      Close();
      return std::unexpected(done ? DWORD(ERROR_WINHTTP_OPERATION_CANCELLED) : kTimedOut);
    }
    if (state_->error != 0) return std::unexpected(state_->error);
    return state_->value;
  }

  // The certificate problems that WinHTTP reported, if any.
  DWORD secure_failure() {
    std::lock_guard lock(state_->mu);
    return state_->secure_failure;
  }

 private:
  struct State {
    std::atomic<int> refs = 1;
    std::mutex mu;
    std::condition_variable cv;
    bool completed = false;
    DWORD error = 0;
    DWORD value = 0;
    DWORD secure_failure = 0;
    std::string body;
    std::wstring headers;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
  };

  static void Release(State* state) {
    if (state->refs.fetch_sub(1) == 1) delete state;
  }

  void Close() {
    if (closing_) return;
    closing_ = true;
    ::WinHttpCloseHandle(handle_);
  }

  static void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* state = reinterpret_cast<State*>(context);
    if (state == nullptr) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
      Release(state);
      return;
    }
    std::lock_guard lock(state->mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        state->completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state->value = length;
        state->completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        state->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        state->completed = true;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        state->secure_failure = *static_cast<DWORD*>(info);
        return;
      default:
        return;
    }
    state->cv.notify_all();
  }

  State* state_;
  HINTERNET handle_ = nullptr;
  bool closing_ = false;
};

std::string Env(const char* name) { return win32::Environment(win32::Widen(name).c_str()); }

// What WinHTTP hands over in GlobalAlloc'd strings, freed when it goes.
struct GlobalText {
  LPWSTR p = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (p != nullptr) ::GlobalFree(p);
  }
  std::string utf8() const { return p == nullptr ? std::string() : win32::Narrow(p); }
};

// The session that runs configuration scripts and auto-detection: WinHTTP
// asks it synchronously, never through a proxy.
HINTERNET AutoProxySession() {
  static HINTERNET session = [] {
    HINTERNET s = ::WinHttpOpen(L"TelvoraConnector/" TELVORA_VERSION, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (s != nullptr) ::WinHttpSetTimeouts(s, 5000, 5000, 5000, 5000);
    return s;
  }();
  return session;
}

// The proxy that the user's own settings of the system give for a request
// to `url` (`scheme`://`host`:`port`), as text for ParseProxy, or empty for a
// direct connection. As Windows' own programs do: auto-detection and the
// configuration script first, when set, then the named proxy and its bypass
// list. A script's or a detection's answer, or their failure, is kept a
// minute for the same settings and target, so that each batch does not run
// them again (detection finds nothing on most shops' networks).
std::string SystemProxyFor(const std::string& url, const std::string& scheme, const std::string& host,
                           INTERNET_PORT port) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {};
  GlobalText script_url, named, bypass;
  script_url.p = settings.lpszAutoConfigUrl;
  named.p = settings.lpszProxy;
  bypass.p = settings.lpszProxyBypass;

  auto choose = [&](const std::string& list, const std::string& exempt) {
    if (!exempt.empty() && SystemBypasses(host, exempt)) return std::string();
    return SystemProxyEntry(scheme, list);
  };
  if (settings.fAutoDetect || script_url.p != nullptr) {
    struct Answer {
      bool answered;  // false: nothing detected, or no script to be had
      std::string proxy;
      Clock::time_point until;
    };
    static std::mutex mu;
    static auto* answers = new std::map<std::string, Answer>();
    const std::string key = std::to_string(settings.fAutoDetect) + "\n" + script_url.utf8() + "\n" + scheme +
                            "://" + host + ":" + std::to_string(port);
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mu);
      if (auto found = answers->find(key); found != answers->end() && found->second.until > Clock::now()) {
        answer = found->second;
      }
    }
    if (!answer) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (settings.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (script_url.p != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script_url.p;
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      HINTERNET session = AutoProxySession();
      answer = Answer{.answered = false, .until = Clock::now() + std::chrono::minutes(1)};
      if (session != nullptr && ::WinHttpGetProxyForUrl(session, win32::Widen(url).c_str(), &options, &info)) {
        GlobalText list, exempt;
        list.p = info.lpszProxy;
        exempt.p = info.lpszProxyBypass;
        answer->answered = true;
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) answer->proxy = choose(list.utf8(), exempt.utf8());
      }
      std::lock_guard lock(mu);
      (*answers)[key] = *answer;
    }
    if (answer->answered) return answer->proxy;
    // Nothing detected, or the script could not be had: the named proxy.
  }
  if (named.p == nullptr) return {};
  return choose(named.utf8(), bypass.utf8());
}

class WinHttpTransport : public Transport {
 public:
  explicit WinHttpTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  core::Result<int> Post(const core::Context& context, const std::string& url, const std::string& key,
                         const std::string& body) const override {
    const auto deadline = Clock::now() + timeout_;
    return FollowRedirects(url, [&](const std::string& current, bool post, bool authorize) {
      return Exchange(context, deadline, current, post, authorize ? key : std::string(), body);
    });
  }

 private:
  static std::unexpected<core::Error> Fail(const std::string& url, const std::string& cause) {
    return core::Fail(PostError(url, cause));
  }

  // One request of the attempt.
  core::Result<Reply> Exchange(const core::Context& context, Clock::time_point deadline, const std::string& url,
                               bool post, const std::string& key, const std::string& body) const {
    if (auto ended = context.Err()) return Fail(url, ended->message());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return Fail(url, WinHttpCause(ERROR_WINHTTP_TIMEOUT));
    // Whatever the caller checked, no header line is ever split.
    if (key.find_first_of("\r\n") != std::string::npos) return Fail(url, "invalid header value");

    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || (parsed->scheme_id() != boost::urls::scheme::http &&
                    parsed->scheme_id() != boost::urls::scheme::https)) {
      return Fail(url, WinHttpCause(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    const bool secure = parsed->scheme_id() == boost::urls::scheme::https;
    const std::string host(parsed->encoded_host_address());
    INTERNET_PORT port = parsed->has_port() ? INTERNET_PORT(parsed->port_number())
                                            : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    std::string target(parsed->encoded_target());
    if (target.empty() || target.front() != '/') target.insert(0, "/");

    // Behind a proxy WinHTTP talks to our relay, which opens the tunnel
    // itself (tunnel_windows.h); plain http is never sent through one.
    Relay* relay = nullptr;
    uint64_t mark = 0;
    // The environment decides when it names any proxy; else the user's
    // settings of the system, which NO_PROXY can still exempt a host from.
    const std::string scheme = secure ? "https" : "http";
    std::string text = ProxyFor(scheme, host, Env);
    const bool from_system = text.empty() && !EnvironmentNamesProxy(Env) && !IsLocalHost(host) &&
                             !NoProxyExempts(host, Env("NO_PROXY"));
    if (from_system) text = SystemProxyFor(url, scheme, host, port);
    if (!text.empty()) {
      std::optional<Proxy> proxy = ParseProxy(text);
      if (!proxy) {
        return Fail(url, from_system ? std::string("proxy invalide dans les paramètres de Windows")
                                     : "proxy invalide dans HTTPS_PROXY");
      }
      if (proxy->scheme != "http" || !secure) {
        return Fail(url, "proxy non pris en charge: " + proxy->Name() + " (seul http://hôte:port l'est, pour https)");
      }
      auto found = Relay::For(*proxy, host, port);
      if (!found) return Fail(url, found.error().message());
      relay = *found;
      mark = relay->Mark();
    }
    HINTERNET session = Session(relay == nullptr ? std::wstring() : L"127.0.0.1:" + std::to_wstring(relay->port()));
    if (session == nullptr) return Fail(url, WinHttpCause(::GetLastError()));

    Handle connection(::WinHttpConnect(session, win32::Widen(host).c_str(), port, 0));
    if (connection.h == nullptr) return Fail(url, WinHttpCause(::GetLastError()));
    Request request(connection.h, post ? L"POST" : L"GET", win32::Widen(target), secure);
    if (request.get() == nullptr) return Fail(url, WinHttpCause(::GetLastError()));

    HINTERNET h = request.get();
    int ms = int(left.count());
    ::WinHttpSetTimeouts(h, ms, ms, ms, ms);
    // Wine leaves the wait for the reply's headers unbounded without this.
    DWORD response_ms = DWORD(ms);
    ::WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

    std::wstring& headers = request.headers();
    if (!key.empty()) headers += L"Authorization: Bearer " + win32::Widen(key) + L"\r\n";
    if (post) headers += L"Content-Type: application/json\r\n";
    if (post) request.body() = body;
    void* data = post ? request.body().data() : WINHTTP_NO_REQUEST_DATA;
    DWORD size = post ? DWORD(body.size()) : 0;
    DWORD_PTR state = request.context_value();

    auto failed = [&](DWORD code) -> std::unexpected<core::Error> {
      if (auto ended = context.Err()) return Fail(url, ended->message());
      if (relay != nullptr) {
        if (auto why = relay->FailureSince(mark)) return Fail(url, *why);
      }
      if (code == kTimedOut) return Fail(url, WinHttpCause(ERROR_WINHTTP_TIMEOUT));
      std::string cause = WinHttpCause(code);
      if (DWORD problems = request.secure_failure(); problems != 0) {
        cause += problems & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA        ? ": certificate signed by unknown authority"
                 : problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID ? ": certificate is not valid for this host"
                 : problems & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID ? ": certificate expired"
                                                                              : ": certificate refused";
      }
      return Fail(url, cause);
    };

    auto sent = request.Step(
        [&] {
          return ::WinHttpSendRequest(h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                      DWORD(headers.size()), data, size, size, state);
        },
        deadline, context);
    if (!sent) return failed(sent.error());
    auto received = request.Step([&] { return ::WinHttpReceiveResponse(h, nullptr); }, deadline, context);
    if (!received) return failed(received.error());

    DWORD code = 0;
    DWORD code_size = sizeof code;
    if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &code, &code_size, WINHTTP_NO_HEADER_INDEX)) {
      return failed(::GetLastError());
    }
    Reply reply{int(code), Header(h, WINHTTP_QUERY_LOCATION)};

    // At most 1 MiB of the body is read; a larger reply is cut off and its
    // connection closed, not drained. Reading up to the end hands the
    // connection back for reuse.
    std::size_t total = 0;
    while (total < kMaxReplyRead) {
      std::vector<char>& buffer = request.buffer();
      DWORD want = DWORD(std::min(buffer.size(), kMaxReplyRead - total));
      auto read = request.Step([&] { return ::WinHttpReadData(h, buffer.data(), want, nullptr); }, deadline,
                               context);
      if (!read) return failed(read.error());
      if (*read == 0) break;
      total += *read;
    }
    return reply;
  }

  static std::string Header(HINTERNET h, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(h, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(h, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    value.resize(size / sizeof(wchar_t));
    return win32::Narrow(value);
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<Transport> NewTransport(std::chrono::milliseconds timeout) {
  return std::make_shared<WinHttpTransport>(timeout);
}

}  // namespace telvora::cloud
