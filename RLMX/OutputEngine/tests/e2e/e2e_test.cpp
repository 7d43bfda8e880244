// The first thin end-to-end path: games stored in the STATS driver's sports
// database reach the sign side of a real transport as the expected Enhanced
// RTD blocks, through the real RTD protocol and driver, on the TCP client
// stream to a loopback listener and on the serial stream to a
// pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_sockets.h"
#include "pty_pair.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/variant.h"
#include "thin_stats_path.h"

namespace {

using platform::ComPtr;

// The sign on a loopback listener that accepts the output's one
// connection.
class TcpSign : public rlmx_e2e::OutputTransport {
 public:
  TcpSign() { listener_ = platform::test::ListenLoopback(port_); }
  ~TcpSign() override {
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
  }
  bool Listening() const { return listener_ >= 0; }

  void Configure(IZLStream* stream) override {
    ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
    ComPtr<IZLStreamTcp> tcp;
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(tcp->put_Port(port_), S_OK);
    ASSERT_EQ(tcp->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get()), S_OK);
    ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
  }

  std::string Receive() override {
    if (peer_ < 0) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 0) != 1) return {};
      peer_ = accept(listener_, nullptr, nullptr);
      if (peer_ < 0) return {};
    }
    bool closed = false;
    return platform::test::ReceiveSome(peer_, std::chrono::milliseconds(0), closed);
  }

 private:
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int peer_ = -1;
};

// The sign on the master of a pseudo-terminal whose slave is COM port n.
class SerialSign : public rlmx_e2e::OutputTransport {
 public:
  static constexpr unsigned kComPort = 7;

  SerialSign() { platform::test::MapComPort(kComPort, pair_); }

  void Configure(IZLStream* stream) override {
    ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSCom.ZLStreamCom")), S_OK);
    ComPtr<IZLStreamCom> com;
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(com->put_Port(platform::Variant(LONG{kComPort})), S_OK);
    ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
  }

  std::string Receive() override { return pair_.ReadMasterAvailable(); }

 private:
  platform::test::PtyPair pair_;
};

using e2e = rlmx_e2e::ThinStatsPath;

TEST_F(e2e, thin_stats_tcp) {
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  TcpSign sign;
  ASSERT_TRUE(sign.Listening());
  RunScoresPath(sign);
}

TEST_F(e2e, thin_stats_com) {
  ASSERT_NO_FATAL_FAILURE(StoreFixtureRows());
  SerialSign sign;
  RunScoresPath(sign);
}

}  // namespace
