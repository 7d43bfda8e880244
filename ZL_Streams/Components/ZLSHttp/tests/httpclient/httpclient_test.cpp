// The HTTP stream's client half on the HTTP fixture (EnableRx off, so that
// nothing binds port 80): StreamIO and its cuts, writes and their
// responses, the settings and their refusals, Close during a slow request;
// the listener on a free loopback port; registration and both saved forms.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "CZLStreamHttp.h"
#include "XmlFiles.h"
#include "http_fixture.h"
#include "kit_registry.h"
#include "loopback_sockets.h"
#include "notify_recorder.h"
#include "platform/guid.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "recording_sink.h"
#include "registry_support.h"
#include "stream_test_support.h"
#include "test_support.h"
#include "call_on_own_thread.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::HttpFixture;
using platform::test::ScopedEnv;

constexpr int kBound = 10000;

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u""; }

std::string BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return "<not bytes>";
  return std::string(static_cast<const char*>(value.parray->pvData),
                     value.parray->rgsabound[0].cElements);
}

Variant Bytes(const std::string& bytes) {
  Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

Variant Missing() {
  Variant value;
  value.vt = VT_ERROR;
  value.scode = DISP_E_PARAMNOTFOUND;
  return value;
}

HttpFixture::Route Body(std::string body) {
  HttpFixture::Route route;
  route.body = std::move(body);
  return route;
}

class HttpStreamFixture : public zls_kit::KitRegistry {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                             "ALL_PROXY"})
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    KitRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSHTTP_MODULE), S_OK);
    platform::ComObject<CZLStreamHttp>* object = nullptr;
    ASSERT_EQ(platform::ComObject<CZLStreamHttp>::CreateInstance(&object), S_OK);
    object->InternalQueryInterface(IID_IZLStreamHttp, stream_.ReleaseAndGetVoidAddressOf());
    http_ = object;
    object->SetThreadStopBound(10000);
    ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
    ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
    sink_ = CRecordingSink::Create();
    const ComPtr<IConnectionPoint> point = zlstcp_test::EventsPoint(stream_.Get());
    ASSERT_TRUE(point);
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
    ComPtr<IZLEventNotifyEx> notify;
    ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(notified_.Register(notify.Get()), S_OK);
  }
  void TearDown() override {
    if (stream_) stream_->Close();
    stream_.Reset();
    KitRegistry::TearDown();
    env_.clear();
  }

  std::u16string Url(const std::string& path) const { return Wide(server_.Url(path)); }
  // "127.0.0.1:<port><path>": no scheme.
  std::u16string HostUrl(const std::string& path) const {
    return Wide("127.0.0.1:" + std::to_string(server_.Port()) + path);
  }
  void Configure(const std::u16string& url, const char16_t* verb) {
    ASSERT_EQ(stream_->put_Url(Bstr(url).Get()), S_OK);
    ASSERT_EQ(stream_->put_Verb(Bstr(verb).Get()), S_OK);
  }
  // StreamIO with a text body; the response's bytes, or the failure.
  HRESULT Io(const std::u16string& body, std::string* response, Variant size = Variant(0L),
             Variant end = Variant()) {
    Variant data;
    const HRESULT hr = stream_->StreamIO(Variant(std::u16string_view(body)), data.Out(), &size, end);
    if (response) *response = SUCCEEDED(hr) ? BytesOf(data) : "";
    return hr;
  }
  // How many of the sink's status texts so far name `context`.
  size_t StatusesWith(const std::string& context) const { return Count(sink_->Events(), context); }
  static size_t Count(const std::vector<RecordedEvent>& events, const std::string& context) {
    size_t count = 0;
    for (const RecordedEvent& event : events) {
      if (event.dispid != DISPID_ZLSE_ONSTATUS || event.args.empty()) continue;
      const VARIANT& text = event.args[0];
      if (text.vt == VT_BSTR &&
          platform::Utf16ToUtf8(Text(text.bstrVal)).find(context) != std::string::npos)
        ++count;
    }
    return count;
  }
  bool WaitForStatus(const std::string& context) const {
    return sink_->WaitUntil(
        [&](const std::vector<RecordedEvent>& events) { return Count(events, context) > 0; }, kBound);
  }
  std::vector<NotifiedEvent> Notified(UINT code) const {
    std::vector<NotifiedEvent> found;
    for (const NotifiedEvent& event : notified_.Events())
      if (event.code == code) found.push_back(event);
    return found;
  }

  HttpFixture server_;
  ComPtr<IZLStreamHttp> stream_;
  CZLStreamHttp* http_ = nullptr;
  CRecordingSink::Ptr sink_;
  DWORD cookie_ = 0;
  CNotifyRecorder notified_;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

using HttpClient = HttpStreamFixture;

TEST_F(HttpClient, AUrlWithoutASchemeIsRequestedOverHttpAndItsBodyReturned) {
  server_.AddRoute("/doc", Body("hello"));
  Configure(HostUrl("/doc"), u"GET");
  ASSERT_EQ(stream_->Open(), S_OK);
  std::string response;
  ASSERT_EQ(Io(u"", &response), S_OK);
  EXPECT_EQ(response, "hello");
  LONG received = 0;
  ASSERT_EQ(stream_->get_BytesReceived(&received), S_OK);
  EXPECT_EQ(received, 5);
  const std::vector<NotifiedEvent> monitor = Notified(DISPID_ZLSE_ONMONITOR);
  ASSERT_EQ(monitor.size(), 2u);
  EXPECT_EQ(monitor[0].direction, ZLS_SEND);
  EXPECT_EQ(monitor[1].direction, ZLS_RECEIVE);
  for (const NotifiedEvent& event : monitor) EXPECT_EQ(event.address, u"127.0.0.1");
  EXPECT_EQ(Notified(DISPID_ZLSE_ONRECEIVEDATA).size(), 1u);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
}

TEST_F(HttpClient, ACapitalSchemeIsKeptAndTheUrlsOwnPortWinsOverPort) {
  server_.AddRoute("/doc", Body("on the url's port"));
  Configure(Wide("HTTP://127.0.0.1:" + std::to_string(server_.Port()) + "/doc"), u"GET");
  ASSERT_EQ(stream_->put_Port(80), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  std::string response;
  ASSERT_EQ(Io(u"", &response), S_OK);
  EXPECT_EQ(response, "on the url's port");
}

TEST_F(HttpClient, TheResponseIsCutAtTheMaximumOrAfterTheFirstTerminator) {
  server_.AddRoute("/hundred", Body(std::string(100, 'x')));
  server_.AddRoute("/lines", Body("ab\ncd"));
  // A line feed at an odd offset is no UTF-16 character; the one at 4 is.
  server_.AddRoute("/wide", Body(std::string("A\n\0B\n\0C\0", 8)));
  struct Case {
    const char* path;
    bool unicode;
    Variant size;
    Variant end;
    std::string expected;
  };
  const Case cases[] = {
      {"/hundred", false, Variant(10L), Variant(), std::string(10, 'x')},
      {"/hundred", false, Variant(0L), Variant(), std::string(100, 'x')},
      {"/lines", false, Variant(0L), Variant(u"\n"), "ab\n"},
      {"/wide", true, Variant(0L), Variant(u"\n"), std::string("A\n\0B\n\0", 6)},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.path);
    Configure(Url(item.path), u"GET");
    ASSERT_EQ(stream_->put_Unicode(item.unicode ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(stream_->Open(), S_OK);
    Variant size = item.size;
    Variant data;
    ASSERT_EQ(stream_->StreamIO(Variant(u""), data.Out(), &size, item.end), S_OK);
    EXPECT_EQ(BytesOf(data), item.expected);
    EXPECT_EQ(size.vt, VT_I4);
    EXPECT_EQ(size.lVal, static_cast<LONG>(item.expected.size()));
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(HttpClient, StreamIoRefusesAMissingBodyAndAClosedStreamWithItsStatus) {
  server_.AddRoute("/doc", Body("hello"));
  Configure(Url("/doc"), u"GET");
  Variant data;
  Variant size(0L);
  EXPECT_EQ(stream_->StreamIO(Variant(u""), data.Out(), &size, Variant()), E_HANDLE);
  ASSERT_TRUE(WaitForStatus("StreamIO"));
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(stream_->StreamIO(Missing(), data.Out(), &size, Variant()), E_INVALIDARG);
  ASSERT_TRUE(sink_->WaitUntil([&](const auto& events) { return Count(events, "StreamIO") == 2; }, kBound));
  EXPECT_EQ(stream_->ReadPacket(data.Out(), &size, Variant()), E_INVALIDARG);
  EXPECT_EQ(stream_->ReadString(data.Out(), 10), E_INVALIDARG);
  ASSERT_TRUE(sink_->WaitUntil([&](const auto& events) { return Count(events, "StreamIO") == 4; }, kBound));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpClient, TheHeadersNamedPropertyIsSentAndAnInjectedLineRefused) {
  server_.AddRoute("/doc", Body("hello"));
  Configure(Url("/doc"), u"GET");
  ASSERT_EQ(stream_->Open(), S_OK);
  Variant key(u"Headers");
  ASSERT_EQ(stream_->PutNamedProperty(&key, Variant(u"X-A: 1")), S_OK);
  ASSERT_EQ(Io(u"", nullptr), S_OK);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("X-A"), "1");
  ASSERT_EQ(stream_->PutNamedProperty(&key, Variant(u"Bad\r\nX: y")), S_OK);
  EXPECT_EQ(Io(u"", nullptr), E_INVALIDARG);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(HttpClient, AWriteIsPostedAndItsResponseIsReceivedData) {
  server_.AddRoute("/doc", Body("answer"));
  Configure(Url("/doc"), u"POST");
  ASSERT_EQ(stream_->Open(), S_OK);
  ASSERT_EQ(stream_->Write(Bytes("abc")), S_OK);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "POST");
  EXPECT_EQ(server_.Requests()[0].body, "abc");
  Variant data;
  Variant count(6L);
  ASSERT_EQ(stream_->Read(data.Out(), &count), S_OK);
  EXPECT_EQ(BytesOf(data), "answer");
  EXPECT_EQ(Notified(DISPID_ZLSE_ONRECEIVEDATA).size(), 1u);
}

TEST_F(HttpClient, AWriteToAMissingRouteFailsWithTheWriteStatus) {
  Configure(Url("/absent"), u"POST");
  ASSERT_EQ(stream_->Open(), S_OK);
  EXPECT_EQ(stream_->Write(Bytes("abc")), E_FAIL);
  ASSERT_TRUE(WaitForStatus("WriteData"));
  EXPECT_TRUE(Notified(DISPID_ZLSE_ONRECEIVEDATA).empty());
}

TEST_F(HttpClient, TheClientConnectionCountsOnceItsFirstRequestConnected) {
  server_.AddRoute("/doc", Body("hello"));
  Configure(Wide(server_.Url("/doc", "u:pw")), u"GET");
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_FALSE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  LONG count = -1;
  ASSERT_EQ(stream_->get_ConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(Io(u"", nullptr), S_OK);
  ASSERT_EQ(stream_->get_ConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  Bstr text;
  ASSERT_EQ(stream_->get_Connections(0, text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), Url("/doc") + u", Out");
  EXPECT_EQ(stream_->get_Connections(1, text.Out()), E_INVALIDARG);
  ASSERT_EQ(stream_->Close(), S_OK);
  ASSERT_EQ(stream_->get_ConnectionCount(&count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(HttpClient, APortOutsideSixteenBitsIsRefusedAndChangesNothing) {
  ASSERT_EQ(stream_->put_Port(40000), S_OK);
  EXPECT_EQ(stream_->put_Port(65536), E_INVALIDARG);
  EXPECT_EQ(stream_->put_Port(-1), E_INVALIDARG);
  LONG port = 0;
  ASSERT_EQ(stream_->get_Port(&port), S_OK);
  EXPECT_EQ(port, 40000);
  Bstr text;
  ASSERT_EQ(stream_->get_Configuration(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"40000");
  ASSERT_EQ(stream_->put_Port(80), S_OK);
  ASSERT_EQ(stream_->get_Configuration(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"   80");
}

TEST_F(HttpClient, AnHttpsUrlFailsTheOpen) {
  Configure(u"https://h/x", u"GET");
  EXPECT_EQ(stream_->Open(), E_INVALIDARG);
  ASSERT_TRUE(WaitForStatus("Open"));
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(stream_->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);
}

TEST_F(HttpClient, CloseEndsAStreamIoOnASlowRoute) {
  HttpFixture::Route slow = Body(std::string(4000, 'x'));
  slow.slowPieces = 200;
  slow.pause = std::chrono::milliseconds(100);
  server_.AddRoute("/slow", slow);
  Configure(Url("/slow"), u"GET");
  ASSERT_EQ(stream_->Open(), S_OK);
  auto request = std::async(std::launch::async, [this] { return Io(u"", nullptr); });
  ASSERT_TRUE(server_.WaitForRequests(1));
  // Back, and the call with it, while the route still has seconds to go.
  {
    platform::test::CallOnOwnThread close([&] { EXPECT_EQ(stream_->Close(), S_OK); });
    EXPECT_TRUE(close.Returned()) << "Close waited for the route";
  }
  ASSERT_EQ(request.wait_for(platform::test::CallOnOwnThread::kHangBound), std::future_status::ready);
  EXPECT_EQ(request.get(), E_ABORT);
  ASSERT_TRUE(WaitForStatus("StreamIO"));
}

// A server that takes the connection and never answers: Close ends the
// call in progress while the server is still silent, whatever the
// request's own limits (its stall limit alone is 30 s).
TEST_F(HttpClient, CloseEndsACallToASilentServer) {
  std::uint16_t port = 0;
  const int silent = platform::test::ListenLoopback(port);
  ASSERT_GE(silent, 0);
  Configure(Wide("127.0.0.1:" + std::to_string(port) + "/x"), u"POST");
  ASSERT_EQ(stream_->Open(), S_OK);
  for (bool streamIo : {false, true}) {
    SCOPED_TRACE(streamIo ? "StreamIO" : "Write");
    if (streamIo) {
      ASSERT_EQ(stream_->Open(), S_OK);
    }
    auto call = std::async(std::launch::async, [&] {
      return streamIo ? Io(u"body", nullptr) : stream_->WriteString(Bstr(u"body").Get());
    });
    // The request is under way once the server's queue holds its connection.
    pollfd waiting{silent, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, static_cast<int>(kBound)), 1);
    const int accepted = accept(silent, nullptr, nullptr);
    {
      platform::test::CallOnOwnThread close([&] { EXPECT_EQ(stream_->Close(), S_OK); });
      EXPECT_TRUE(close.ReturnedElseLetGo([&] { shutdown(accepted, SHUT_RDWR); }))
          << "Close waited for the silent server";
    }
    ASSERT_EQ(call.wait_for(platform::test::CallOnOwnThread::kHangBound), std::future_status::ready);
    EXPECT_TRUE(FAILED(call.get()));
    if (accepted >= 0) close(accepted);
  }
  close(silent);
}

TEST_F(HttpClient, TheWriteHookOnAClosedStreamAnswersEHandleWithOneStatus) {
  BYTE bytes[] = {1, 2, 3};
  EXPECT_EQ(http_->_Write(bytes, 3), E_HANDLE);
  ASSERT_TRUE(WaitForStatus("_Write"));
  EXPECT_EQ(StatusesWith("_Write"), 1u);
}

using HttpListener = HttpStreamFixture;

TEST_F(HttpListener, TheListenerHoldsItsPortWhileOpen) {
  std::uint16_t port = 0;
  const int probe = platform::test::ListenLoopback(port);
  ASSERT_GE(probe, 0);
  close(probe);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_Port(port), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  const int connected = platform::test::ConnectLoopback(port);
  EXPECT_GE(connected, 0);
  if (connected >= 0) close(connected);
  ASSERT_EQ(stream_->Close(), S_OK);
  const int refused = platform::test::ConnectLoopback(port);
  EXPECT_LT(refused, 0);
  if (refused >= 0) close(refused);
}

TEST_F(HttpListener, APortHeldByAnotherSocketFailsTheOpen) {
  std::uint16_t port = 0;
  const int holder = platform::test::ListenLoopback(port);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(stream_->put_EnableRx(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_Port(port), S_OK);
  EXPECT_EQ(stream_->Open(), HRESULT_FROM_WIN32(WSAEADDRINUSE));
  ASSERT_TRUE(WaitForStatus("Open"));
  close(holder);
}

// ---- Registration and persistence ---------------------------------------------------------

using HttpClass = HttpStreamFixture;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Settings(IZLStreamHttp* stream) {
  std::ostringstream out;
  LONG port = 0;
  stream->get_Port(&port);
  out << port;
  for (auto get : {&IZLStreamHttp::get_Verb, &IZLStreamHttp::get_Url, &IZLStreamHttp::get_User,
                   &IZLStreamHttp::get_Password, &IZLStreamHttp::get_ProxyUser,
                   &IZLStreamHttp::get_ProxyPassword, &IZLStreamHttp::get_LocalIP,
                   &IZLStreamHttp::get_WebPath}) {
    Bstr value;
    (stream->*get)(value.Out());
    out << "; " << platform::Utf16ToUtf8(Text(value.Get()));
  }
  VARIANT_BOOL keep = 0;
  stream->get_KeepClientConnected(&keep);
  out << "; " << keep;
  return out.str();
}

TEST_F(HttpClass, RegistrationDefaultsPagesAndTexts) {
  ComPtr<IZLStreamHttp> created;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamHttp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamHttp,
                             created.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CLSID byProgId{};
  ASSERT_EQ(CLSIDFromProgID(kStreamHttpProgId, &byProgId), S_OK);
  EXPECT_TRUE(IsEqualGUID(byProgId, CLSID_CZLStreamHttp));
  EXPECT_EQ(Settings(created.Get()), "80; POST; ; ; ; ; ; ; C:\\WebSite; 0");
  Bstr text;
  ASSERT_EQ(created->get_TypeName(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"HTTP");
  ASSERT_EQ(created->get_Description(text.Out()), S_OK);
  EXPECT_EQ(Text(text.Get()), u"HTTP stream used for internet/intranet communications.");
  ComPtr<IPicture> picture;
  ASSERT_EQ(created->get_Picture(picture.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(picture);
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(created->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_TRUE(IsEqualGUID(ids.pElems[0], CLSID_CZLSPPHttp));
  CoTaskMemFree(ids.pElems);
  ULONG rows = 0;
  CZLStreamHttp::GetXmlPropMap(&rows);
  EXPECT_EQ(rows, 24u);

  HKEY key = nullptr;
  const std::u16string path = u"Component Categories\\" + platform::GuidToString(CATID_ZLStream) +
                              u"\\" + platform::GuidToString(CLSID_CZLStreamHttp);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t buffer[64] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(std::u16string(buffer), u"ZLStreamHttp");
}

TEST_F(HttpClass, BothSavedFormsKeepEverySettingAndTheXmlMatchesItsGoldenFile) {
  ASSERT_EQ(stream_->put_Port(8080), S_OK);
  ASSERT_EQ(stream_->put_Verb(Bstr(u"GET").Get()), S_OK);
  ASSERT_EQ(stream_->put_Url(Bstr(u"feeds.example/tsn/page").Get()), S_OK);
  ASSERT_EQ(stream_->put_User(Bstr(u"tsn").Get()), S_OK);
  ASSERT_EQ(stream_->put_Password(Bstr(u"t-pw").Get()), S_OK);
  ASSERT_EQ(stream_->put_ProxyUser(Bstr(u"proxy").Get()), S_OK);
  ASSERT_EQ(stream_->put_ProxyPassword(Bstr(u"p-pw").Get()), S_OK);
  ASSERT_EQ(stream_->put_LocalIP(Bstr(u"127.0.0.1").Get()), S_OK);
  ASSERT_EQ(stream_->put_KeepClientConnected(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_WebPath(Bstr(u"C:\\Pages").Get()), S_OK);
  Variant key(u"Mode");
  ASSERT_EQ(stream_->PutNamedProperty(&key, Variant(static_cast<LONG>(2))), S_OK);
  ComPtr<IZLSProtocol> protocol;
  ASSERT_EQ(stream_->AddProtocol(Bstr(u"ZLSTestKit.FakeProtocol").Get(), protocol.ReleaseAndGetAddressOf()),
            S_OK);
  const std::string configured =
      "8080; GET; feeds.example/tsn/page; tsn; t-pw; proxy; p-pw; 127.0.0.1; C:\\Pages; -1";
  ASSERT_EQ(Settings(stream_.Get()), configured);

  const std::filesystem::path file = Home() / "http.xml";
  ASSERT_EQ(SaveObjectToXmlFile(stream_.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                u"ZLStreamHttp", TRUE, TRUE),
            S_OK);
  EXPECT_EQ(ReadText(file),
            ReadText(std::filesystem::path(ZLSHTTP_TESTS_DIR) / "persistence" / "golden_http.xml"));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ComPtr<IZLStreamHttp> fromXml;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamHttp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamHttp,
                             fromXml.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_EQ(LoadObjectFromXmlFile(fromXml.Get(), platform::Utf8ToUtf16(file.string()).c_str(),
                                  u"/ZLStreamHttp"),
            S_OK);
  EXPECT_EQ(Settings(fromXml.Get()), configured);

  ComPtr<IPersistStreamInit> persist;
  ASSERT_EQ(stream_->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf()), S_OK);
  ComPtr<IStream> bytes;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, bytes.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(persist->Save(bytes.Get(), TRUE), S_OK);
  bytes->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ComPtr<IZLStreamHttp> fromBytes;
  ASSERT_EQ(CoCreateInstance(CLSID_CZLStreamHttp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamHttp,
                             fromBytes.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ComPtr<IPersistStreamInit> loader;
  ASSERT_EQ(fromBytes->QueryInterface(IID_IPersistStreamInit, loader.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(loader->Load(bytes.Get()), S_OK);
  EXPECT_EQ(Settings(fromBytes.Get()), configured);
}

}  // namespace
