// Two TCP streams on 127.0.0.1 carrying the HTTP protocol from its module:
// a client asks, the server's owner answers through the server stream, and
// Basic credentials are checked on the server before anything reaches it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>

#include "ZLSPHttp.h"
#include "ZLSTcp.h"
#include "Zls.h"
#include "kit_registry.h"
#include "platform/bstr.h"
#include "platform/connectionpoints.h"
#include "platform/logon.h"
#include "platform/object.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "owner_responder.h"
#include "recording_site.h"
#include "registry_support.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

using Responder = http_test::OwnerResponder;

// Writes one string value under the platform's Logon key, creating the key if needed. A failed
// ASSERT returns from this helper only, so the caller carries on without the value.
void SetLogonValue(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Zanovar\\Platform\\Logon", 0, nullptr,
                            0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // REG_SZ data is sized in bytes and includes the terminator: "file" is (4 + 1) * 2 = 10 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// Polls `condition` until it holds or ten seconds have passed.
template <class Condition>
bool Eventually(Condition condition) {
  // The steady clock keeps the limit unaffected by changes to the system time. The condition is
  // tested before the limit, so one that already holds returns at once without sleeping.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Fixture with a listening server stream and a responder as its owner. SetUp finishes the server
// side, credentials and event sink included, before the port opens; each test then adds its client
// through Client and sends with Ping.
class HttpLoopback : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    KitRegistry::SetUp();
    // Both modules must be registered before NewStream looks up the TCP class and AddHttp names
    // the protocol by its ProgID.
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSPHTTP_MODULE), S_OK);
    const std::filesystem::path file = Home() / "credentials";
    // The temporary stream is destroyed at the end of this statement, so the line is flushed and
    // the file closed before its permissions are changed and the registry points to it.
    std::ofstream(file) << platform::MakeCredentialLine("user", "pass") << "\n";
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SetLogonValue(u"Backend", u"file");
    SetLogonValue(u"File", file.u16string());

    server_ = NewStream();
    ComPtr<IZLSProtocolHttp> serverHttp = AddHttp(server_.Get());
    ASSERT_TRUE(serverHttp);
    // Set before Open, like the client's credentials, so that connections made later work with a
    // protocol that already demands Basic.
    ASSERT_EQ(serverHttp->put_Authentication(AuthBasic), S_OK);
    platform::ComObject<Responder>* responder = nullptr;
    ASSERT_EQ(platform::ComObject<Responder>::CreateInstance(&responder), S_OK);
    responder_ = ComPtr<platform::ComObject<Responder>>(responder);
    // A plain pointer that holds no reference; TearDown clears it before the list of streams is
    // emptied.
    responder_->server = server_.Get();
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(server_->QueryInterface(IID_IConnectionPointContainer,
                                      container.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(
        container->FindConnectionPoint(DIID__IZLStreamEvents, point_.ReleaseAndGetAddressOf()),
        S_OK);
    // The sink is connected before Open, so no request can arrive while nobody is listening for
    // it.
    ASSERT_EQ(point_->Advise(static_cast<IDispatch*>(responder_.Get()), &cookie_), S_OK);
    ASSERT_EQ(server_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
    // The probe socket is closed before the port number is returned, so another process can take
    // the port before Open does. Each attempt asks for a new port, and port_ stays 0 until an Open
    // succeeds, which both ends the loop and feeds the check after it.
    for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
      const uint16_t port = http_test::FreeLoopbackPort();
      server_->put_Port(port);
      if (server_->Open() == S_OK) port_ = port;
    }
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed ASSERT, hence the tests for null here and
    // below. Events are disconnected first, then the streams are closed, and only then does the
    // responder lose its server pointer.
    if (point_ && cookie_) point_->Unadvise(cookie_);
    for (auto& stream : streams_) stream->Close();
    if (responder_) responder_->server = nullptr;
    streams_.clear();
    KitRegistry::TearDown();
  }
  ComPtr<IZLStreamTcp> NewStream() {
    ComPtr<IZLStreamTcp> stream;
    EXPECT_EQ(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Each stream made here is remembered so that TearDown closes it, clients included, even when
    // a test ends early.
    if (stream) streams_.push_back(stream);
    return stream;
  }
  // The stream creates the protocol and returns its general interface, which is then queried for
  // the HTTP one. The result is null if either step fails.
  static ComPtr<IZLSProtocolHttp> AddHttp(IZLStream* stream) {
    ComPtr<IZLSProtocol> protocol;
    EXPECT_EQ(stream->AddProtocol(Bstr(u"ZLSPHttp.ZLSProtocolHttp").Get(),
                                  protocol.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IZLSProtocolHttp> http;
    if (protocol) protocol->QueryInterface(IID_IZLSProtocolHttp, http.ReleaseAndGetVoidAddressOf());
    return http;
  }
  // A client on the server's port whose protocol knows `password`.
  ComPtr<IZLStreamTcp> Client(const char16_t* password) {
    ComPtr<IZLStreamTcp> client = NewStream();
    client->put_EnableRx(VARIANT_FALSE);
    client->put_Port(port_);
    client->put_OutputList(0, Bstr(u"127.0.0.1").Get());
    ComPtr<IZLSProtocolHttp> http = AddHttp(client.Get());
    if (!http) return {};
    // Before Open, so the connection's copy of the protocol has them too.
    http->put_Authorization(Bstr(u"user").Get(), Bstr(password).Get());
    http->put_RxWait(5000);
    EXPECT_EQ(client->Open(), S_OK);
    // Both ends of the connection are in place before the first request.
    EXPECT_TRUE(Eventually([&] {
      VARIANT_BOOL connected = VARIANT_FALSE;
      LONG connections = 0;
      client->get_Connected(&connected);
      server_->get_ConnectionCount(&connections);
      // The server must count exactly one connection, so this helper suits one client at a time: a
      // second one open beside the first would make the count 2 and use up the full ten seconds.
      return connected != VARIANT_FALSE && connections == 1;
    }));
    return client;
  }
  // Through the stream, which hands the command to its connection's copy of
  // the protocol, where the answer arrives.
  static HRESULT Ping(IZLStream* client, ComPtr<IZLSProtocolCommand>& response) {
    // Builds a GET named "ping" and sends it; the HRESULT of the failing step, or of the send
    // itself, goes back to the test. A refusal therefore shows in the return value, with response
    // left null.
    ComPtr<IZLSProtocolCommand> request;
    HRESULT hr = client->CreateCommand(Variant(LONG(0)), ZLPC_HTTP_SENDGET,
                                       request.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    request->put_Params(Variant(LONG(PRM_NAME)), Variant(u"ping"));
    return client->SendCommand(Variant(LONG(0)), request.Get(), response.ReleaseAndGetAddressOf());
  }

  ComPtr<IZLStreamTcp> server_;
  ComPtr<platform::ComObject<Responder>> responder_;
  ComPtr<IConnectionPoint> point_;
  // Zero means no connection to the server's events, and TearDown then skips Unadvise.
  DWORD cookie_ = 0;
  uint16_t port_ = 0;
  std::vector<ComPtr<IZLStreamTcp>> streams_;
};

// The whole round trip: the client's GET raises an event at the responder, whose answer carries
// the name "ok" and its content back as the response of the same Ping.
TEST_F(HttpLoopback, AClientWithTheRightPasswordGetsTheOwnersAnswer) {
  ComPtr<IZLStreamTcp> client = Client(u"pass");
  ASSERT_TRUE(client);
  ComPtr<IZLSProtocolCommand> response;
  ASSERT_EQ(Ping(client.Get(), response), S_OK);
  ASSERT_TRUE(response);
  Variant name;
  response->get_Params(Variant(u"Name"), name.Out());
  // Fatal, because the next line reads bstrVal, which is only meaningful for a string.
  ASSERT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(name.bstrVal), u"ok");
  Variant content;
  response->get_Params(Variant(u"Content"), content.Out());
  // The responder sets its content as the string "pong"; it arrives as a byte array with one byte
  // for each character.
  EXPECT_EQ(protocol_test::ToBytes(content), (protocol_test::Bytes{'p', 'o', 'n', 'g'}));
  EXPECT_EQ(responder_->requests.load(), 1);
  // The owner's send returns after its bytes left, which the client may see first.
  EXPECT_TRUE(Eventually([&] { return responder_->answered.load(); }));
}

// The account exists but the password differs from the stored one, so the refusal comes from the
// credential check and not from an unknown user.
TEST_F(HttpLoopback, AWrongPasswordNeverReachesTheServersOwner) {
  ComPtr<IZLStreamTcp> client = Client(u"wrong");
  ASSERT_TRUE(client);
  ComPtr<IZLSProtocolCommand> response;
  EXPECT_EQ(Ping(client.Get(), response), E_ACCESSDENIED);
  EXPECT_FALSE(response);
  // The counter rises at the start of the responder's GET handling, before anything there can
  // fail, so zero means that no request got through rather than that an answer went wrong.
  EXPECT_EQ(responder_->requests.load(), 0);
}

}  // namespace
