// The owner of an HTTP server stream, as the loopback test and the
// round-trip benchmark play it: every GET is answered with a response made
// by the server stream, addressed back to the client the request came from.
// And a free port on 127.0.0.1 for the server to listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <span>

#include "Zls.h"
#include "platform/comptr.h"
#include "platform/connectionpoints.h"
#include "platform/object.h"
#include "platform/variant.h"

namespace http_test {

class OwnerResponder : public platform::EventSink<OwnerResponder, DIID__IZLStreamEvents> {
  using Base = platform::EventSink<OwnerResponder, DIID__IZLStreamEvents>;

 public:
  OwnerResponder() : Base(platform::ThreadAffinity::Mode::FreeThreaded) {}
  static std::span<const platform::SinkHandler<OwnerResponder>> SinkMap() noexcept {
    static constexpr platform::SinkHandler<OwnerResponder> map[] = {
        Handle<&OwnerResponder::OnProtocolCommand>(DISPID_ZLSE_ONPROTOCOLCOMMAND),
    };
    return map;
  }
  HRESULT OnProtocolCommand(LONG id, IUnknown* object) {
    if (id != ZLPC_HTTP_SENDGET || !server) return S_OK;
    ++requests;
    platform::ComPtr<IZLSProtocolCommand> request;
    if (!object || FAILED(object->QueryInterface(IID_IZLSProtocolCommand,
                                                 request.ReleaseAndGetVoidAddressOf())))
      return S_OK;
    platform::ComPtr<IZLSProtocolCommand> response;
    if (FAILED(server->CreateCommand(platform::Variant(LONG(0)), ZLPC_HTTP_SENDRESP,
                                     response.ReleaseAndGetAddressOf())))
      return S_OK;
    platform::Variant address;
    platform::Variant port;
    request->get_Params(platform::Variant(LONG(PRM_CLIENTADDR)), address.Out());
    request->get_Params(platform::Variant(LONG(PRM_CLIENTPORT)), port.Out());
    response->put_Params(platform::Variant(LONG(PRM_NAME)), platform::Variant(u"ok"));
    response->put_Params(platform::Variant(LONG(PRM_CONTENT)), content);
    response->put_Params(platform::Variant(LONG(PRM_CLIENTADDR)), address);
    response->put_Params(platform::Variant(LONG(PRM_CLIENTPORT)), port);
    answered = SUCCEEDED(server->SendCommand(platform::Variant(LONG(0)), response.Get(), nullptr));
    return S_OK;
  }

  IZLStream* server = nullptr;  // not counted: the owner holds the stream
  platform::Variant content{u"pong"};
  std::atomic<int> requests{0};
  std::atomic<bool> answered{false};
};

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace http_test
