/*
 * Gives the end-to-end tests two interchangeable sign ends, one on a loopback TCP socket and one
 * on a pseudo-terminal. Configure points the output's stream at that end, so it has to run before
 * the port is opened. After that the test calls Receive over and over from its pump loop and takes
 * whatever bytes have arrived.
 */
#include "sign_transports.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "loopback_sockets.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/variant.h"

using platform::ComPtr;

namespace rlmx_e2e {

TcpSign::TcpSign() { listener_ = platform::test::ListenLoopback(port_); }

TcpSign::~TcpSign() {
  if (peer_ >= 0) close(peer_);
  if (listener_ >= 0) close(listener_);
}

void TcpSign::Configure(IZLStream* stream) {
  ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(tcp->put_Port(port_), S_OK);
  ASSERT_EQ(tcp->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
}

std::string TcpSign::Receive() {
  // The connection is accepted here, on the first call that finds one waiting. The zero poll
  // timeout keeps accept from blocking the pump loop; until the output connects, callers get an
  // empty string and must call again.
  if (peer_ < 0) {
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) return {};
    peer_ = accept(listener_, nullptr, nullptr);
    if (peer_ < 0) return {};
  }
  bool closed = false;
  return platform::test::ReceiveSome(peer_, std::chrono::milliseconds(0), closed);
}

SerialSign::SerialSign(unsigned comPort) : comPort_(comPort) {
  platform::test::MapComPort(comPort_, pair_);
}

void SerialSign::Configure(IZLStream* stream) {
  ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSCom.ZLStreamCom")), S_OK);
  ComPtr<IZLStreamCom> com;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(com->put_Port(platform::Variant(static_cast<LONG>(comPort_))), S_OK);
  ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
}

std::string SerialSign::Receive() { return pair_.ReadMasterAvailable(); }

}  // namespace rlmx_e2e
