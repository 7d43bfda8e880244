// The sign sides of the end-to-end cases: where an output's stream sends
// and how the test reads what arrived.
#pragma once

#include <cstdint>
#include <string>

#include "pty_pair.h"
#include "thin_stats_path.h"

namespace rlmx_e2e {

// A loopback listener that accepts the output's one connection; the stream
// is a TCP client of it with reception off.
class TcpSign : public OutputTransport {
 public:
  TcpSign();
  ~TcpSign() override;
  TcpSign(const TcpSign&) = delete;
  TcpSign& operator=(const TcpSign&) = delete;

  bool Listening() const { return listener_ >= 0; }
  std::uint16_t Port() const { return port_; }

  void Configure(IZLStream* stream) override;
  std::string Receive() override;

 private:
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int peer_ = -1;
};

// The master of a pseudo-terminal whose slave is mapped to COM port
// `comPort` in the test's registry (so make it after the registry is set
// up); the stream is a serial stream on that port with reception off.
class SerialSign : public OutputTransport {
 public:
  explicit SerialSign(unsigned comPort = 7);

  void Configure(IZLStream* stream) override;
  std::string Receive() override;

 private:
  unsigned comPort_;
  platform::test::PtyPair pair_;
};

}  // namespace rlmx_e2e
