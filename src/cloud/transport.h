// The HTTP transport under the cloud client.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace telvora::cloud {

// Posts a JSON body and reports the final status. Implementations are
// thread-safe and share their connections process-wide.
class Transport {
 public:
  virtual ~Transport() = default;
  // One attempt: POST `body` to `url` with "Authorization: Bearer <key>" and
  // "Content-Type: application/json", following redirects. Returns the final
  // status once its reply body has been read (at most 1 MiB of it, the rest
  // discarded), or a transport error naming the method and the quoted URL
  // ("Post \"https://…\": <cause>"); the context's end aborts the attempt.
  [[nodiscard]] virtual core::Result<int> Post(const core::Context& context, const std::string& url,
                                               const std::string& key, const std::string& body) const = 0;
};

// The system's transport (libcurl on Linux, WinHTTP on Windows): TLS verified
// against the system's roots, proxies from HTTPS_PROXY / HTTP_PROXY /
// NO_PROXY (or lower case) by the rule of cloud/proxy.h, never for this
// machine, at most 10 redirects (the key only to the first host or its
// subdomains, plain http only to this machine), `timeout` for each attempt
// from connection to the reply's end. Behind a proxy the key and the body
// travel only inside the tunnel; a tunnel that the proxy refuses, leaves
// unanswered or cannot be opened to it fails with the cause of
// cloud/proxy.h, which names the proxy but not its credentials.
std::shared_ptr<Transport> NewTransport(std::chrono::milliseconds timeout);

}  // namespace telvora::cloud
