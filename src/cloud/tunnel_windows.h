// The proxy tunnels that the Windows transport opens itself. WinHTTP is given
// a loopback relay of this process as its proxy: what WinHTTP writes into
// its CONNECT (Wine copies every request header there, the bearer key and
// the body's length among them) stays in the process, and the relay asks the
// real proxy for the tunnel with Host, User-Agent and the proxy's Basic
// credentials only. The proxy's answer is kept for the transport's error.
// Windows only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/proxy.h"
#include "core/error.h"

namespace telvora::cloud {

class Relay {
 public:
  virtual ~Relay() = default;
  // The relay for tunnels through `proxy` to `host`:`port` (host without
  // brackets), started on first use and shared by every upload for the
  // life of the process, or the error of its listening socket.
  static core::Result<Relay*> For(const Proxy& proxy, const std::string& host, uint16_t port);

  // The loopback port to give WinHTTP as its proxy.
  virtual uint16_t port() const = 0;
  // How many tunnels have failed so far.
  virtual uint64_t Mark() const = 0;
  // The cause of the last tunnel that failed after `mark`, else the
  // proxy's silence while a tunnel still waits for its answer, else nothing.
  virtual std::optional<std::string> FailureSince(uint64_t mark) const = 0;
};

}  // namespace telvora::cloud
