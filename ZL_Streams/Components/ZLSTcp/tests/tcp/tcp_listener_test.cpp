// The TCP stream's listener and connection streams over 127.0.0.1: the
// streams a parent opens per peer, failed and refused peers that cost only
// themselves, and the listener under limits, bursts and a descriptor shortage.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "CZLSocket.h"
#include "call_on_own_thread.h"
#include "tcp_fixture.h"

namespace {

using namespace zlstcp_test;

TEST_F(TcpFixture, CloseLeavesNoListenThread) {
  ASSERT_NE(OpenServer(), 0);
  EXPECT_TRUE(HasThread("CZLStreamTcp Li"));
  LONG port = 0;
  stream_->get_Port(&port);
  RawSocket a;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(Count(stream_.Get()), 0);
  // A stopped thread has returned from its function; the system may list it
  // a moment longer while it unwinds.
  EXPECT_TRUE(Eventually([] { return !HasThread("CZLStreamTcp Li"); }));
  EXPECT_TRUE(Eventually([] { return !HasThread("CZLStreamImpl R"); }));
  // The peer sees the close of its connection stream.
  EXPECT_EQ(a.Receive(1), "");
}

TEST_F(TcpFixture, ConnectionStreamsOpenAtTheParentButCloseWithItOnce) {
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  CNotifyRecorder notified;
  ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  ASSERT_EQ(notified.Register(notify.Get(), &cookie), S_OK);

  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a, b;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 2; }));
  // The parent's own OnOpen and one from each connection stream, on both channels.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                 return e.dispid == DISPID_ZLSE_ONOPEN;
               }) == 3;
      },
      kBound));
  // The sinks are posted to before the notification targets are called.
  EXPECT_TRUE(Eventually([&] {
    const std::vector<UINT> codes = notified.Codes();
    return std::count(codes.begin(), codes.end(), static_cast<UINT>(DISPID_ZLSE_ONOPEN)) == 3;
  }));

  // A property change of a connection stream reaches the parent too.
  a.Send("q");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONRECEIVEDATA;
        });
      },
      kBound));
  EXPECT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONPROPERTYCHANGE && e.args.at(0).lVal == DISPID_ZLS_BYTESRECEIVED;
        });
      },
      kBound));

  ASSERT_EQ(stream_->Close(), S_OK);
  // The parent's OnClose is the last event its Close raises: once it is
  // there, every OnClose that could come has come.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return !events.empty() && events.back().dispid == DISPID_ZLSE_ONCLOSE;
      },
      kBound));
  EXPECT_EQ(CountOf(sink->Dispids(), DISPID_ZLSE_ONCLOSE), 1u);
  const std::vector<UINT> after = notified.Codes();
  EXPECT_EQ(std::count(after.begin(), after.end(), static_cast<UINT>(DISPID_ZLSE_ONCLOSE)), 1);
  notify->ClearNotifyEx(cookie);
}

TEST_F(TcpFixture, EachConnectionStreamHasItsOwnProtocolAndCommandsFindTheirClient) {
  ComPtr<IZLSProtocol> parentProtocol;
  ASSERT_EQ(stream_->AddProtocol(platform::Bstr(u"ZLSTestKit.FakeProtocol").Get(),
                                 parentProtocol.ReleaseAndGetAddressOf()),
            S_OK);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a, b;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 1; }));
  ASSERT_TRUE(b.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 2; }));
  const std::vector<ComPtr<IZLStreamTcp>> connections = recorder->Streams();
  ASSERT_EQ(connections.size(), 2u);

  std::vector<ComPtr<IZLSProtocol>> protocols;
  const char16_t* names[] = {u"first", u"second"};
  for (size_t i = 0; i < 2; ++i) {
    LONG count = 0;
    ASSERT_EQ(connections[i]->get_ProtocolCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ComPtr<IZLSProtocol> protocol;
    ASSERT_EQ(connections[i]->GetProtocol(platform::Variant(0L), protocol.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_NE(protocol.Get(), parentProtocol.Get());
    protocol->put_Script(platform::Bstr(names[i]).Get());
    protocols.push_back(protocol);
  }
  EXPECT_NE(protocols[0].Get(), protocols[1].Get());

  ComPtr<IZLSProtocolCommand> command;
  ASSERT_EQ(stream_->CreateCommand(platform::Variant(0L), 1, command.ReleaseAndGetAddressOf()), S_OK);
  Probe()->Reset();
  ComPtr<IZLSProtocolCommand> response;
  // Without a client named: the first connection stream.
  EXPECT_EQ(stream_->SendCommand(platform::Variant(0L), command.Get(), response.ReleaseAndGetAddressOf()),
            S_OK);
  // Parameters 15 and 16 name the second client.
  ASSERT_EQ(command->put_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTADDR)),
                                platform::Variant(std::u16string_view(u"127.0.0.1"))),
            S_OK);
  ASSERT_EQ(command->put_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTPORT)),
                                platform::Variant(static_cast<LONG>(b.LocalPort()))),
            S_OK);
  EXPECT_EQ(stream_->SendCommand(platform::Variant(0L), command.Get(), response.ReleaseAndGetAddressOf()),
            S_OK);
  // A client that is not there.
  ASSERT_EQ(command->put_Params(platform::Variant(static_cast<LONG>(PRM_CLIENTPORT)), platform::Variant(1L)),
            S_OK);
  EXPECT_EQ(stream_->SendCommand(platform::Variant(0L), command.Get(), response.ReleaseAndGetAddressOf()),
            E_FAIL);
  platform::Bstr log;
  ASSERT_EQ(Probe()->ProtocolLog(log.Out()), S_OK);
  EXPECT_EQ(Text(log.Get()), u"protocol:send:first;protocol:send:second;");
  stream_->Close();
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpFixture, AConnectionStreamIsACopyOfItsParentSharingTheBuffers) {
  ASSERT_EQ(stream_->put_Name(platform::Bstr(u"north").Get()), S_OK);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket a;
  ASSERT_TRUE(a.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return recorder->connects.load() == 1; }));
  ComPtr<IZLStreamTcp> connection = recorder->Streams().at(0);

  platform::Bstr name;
  ASSERT_EQ(connection->get_Name(name.Out()), S_OK);
  EXPECT_EQ(Text(name.Get()), u"north");
  VARIANT_BOOL rx = VARIANT_TRUE;
  connection->get_EnableRx(&rx);
  EXPECT_EQ(rx, VARIANT_FALSE);
  LONG outputs = -1;
  connection->get_OutputCount(&outputs);
  EXPECT_EQ(outputs, 0);
  for (const char16_t* buffer : {u"DisplayBuffer", u"CaptureBuffer"}) {
    platform::Variant key(buffer), mine, theirs;
    ASSERT_EQ(stream_->GetNamedProperty(&key, mine.Out()), S_OK);
    platform::Variant key2(buffer);
    ASSERT_EQ(connection->GetNamedProperty(&key2, theirs.Out()), S_OK);
    ASSERT_EQ(mine.vt, VT_DISPATCH);
    ASSERT_EQ(theirs.vt, VT_DISPATCH);
    EXPECT_EQ(mine.pdispVal, theirs.pdispVal) << std::string(buffer, buffer + 3);
    ComPtr<IZLSBuffer> asBuffer;
    EXPECT_EQ(mine.pdispVal->QueryInterface(IID_IZLSBuffer, asBuffer.ReleaseAndGetVoidAddressOf()), S_OK);
  }
  stream_->Close();
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpFixture, ANewStreamListsItsPagesAndItsEventSource) {
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(stream_->QueryInterface(IID_ISpecifyPropertyPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 2u);
  EXPECT_EQ(platform::GuidToString(ids.pElems[0]), u"{DD2958C2-EBA5-4C09-AC30-5DEBD03DCB2F}");
  EXPECT_EQ(platform::GuidToString(ids.pElems[1]), u"{E73EAF15-12DD-4F4B-9400-2F69883C8F7B}");
  CoTaskMemFree(ids.pElems);
  ComPtr<IProvideClassInfo2> info;
  ASSERT_EQ(stream_->QueryInterface(IID_IProvideClassInfo2, info.ReleaseAndGetVoidAddressOf()), S_OK);
  GUID source{};
  ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  EXPECT_TRUE(IsEqualGUID(source, DIID__IZLStreamEvents));
  ComPtr<IZLSProtocolSite> site;
  EXPECT_EQ(stream_->QueryInterface(IID_IZLSProtocolSite, site.ReleaseAndGetVoidAddressOf()), S_OK);
}

TEST_F(TcpClientFixture, AMonitoredWriteIsShownOnceByTheParentAndOnceByEachConnection) {
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.1").Get());
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = listener_.Accept();
  RawSocket second = listener_.Accept();
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(second.fd(), 0);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"m").Get()), S_OK);
  EXPECT_EQ(first.Receive(1), "m");
  EXPECT_EQ(second.Receive(1), "m");
  auto monitors = [&](LONG direction) {
    std::vector<std::u16string> addresses;
    for (const RecordedEvent& event : sink->Events())
      if (event.dispid == DISPID_ZLSE_ONMONITOR && event.args.at(2).lVal == direction)
        addresses.push_back(ArgText(event.args.at(4)));
    std::sort(addresses.begin(), addresses.end());
    return addresses;
  };
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const RecordedEvent& e) {
                 return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_SEND;
               }) >= 3;
      },
      kBound));
  EXPECT_EQ(monitors(ZLS_SEND), (std::vector<std::u16string>{u"", u"", u"127.0.0.1, 127.0.0.1"}));

  first.Send("r");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_RECEIVE;
        });
      },
      kBound));
  EXPECT_EQ(monitors(ZLS_RECEIVE), (std::vector<std::u16string>{u"127.0.0.1:" + U16(std::to_string(port_))}));
  stream_->Close();
}

TEST_F(TcpClientFixture, EachFailedAttemptIsReportedAndGivenUp) {
  listener_.Close();
  tcp_->SetConnectBound(300);
  stream_->put_ReconnectWait(120000);  // one attempt in Open, one in the background
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  auto connectStatuses = [&] {
    int count = 0;
    for (const std::u16string& text : StatusTexts(sink->Events()))
      if (text.rfind(u"TCP Connect 127.0.0.1 : ", 0) == 0) ++count;
    return count;
  };
  // The attempt inside Open and the first one in the background; the next
  // would come only after ReconnectWait.
  ASSERT_TRUE(Eventually([&] { return connectStatuses() >= 2 && recorder->disconnects.load() >= 2; }));
  ASSERT_EQ(stream_->Close(), S_OK);
  // Every attempt given up was reported once to each.
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return !events.empty() && events.back().dispid == DISPID_ZLSE_ONCLOSE;
      },
      kBound));
  EXPECT_EQ(connectStatuses(), recorder->disconnects.load());
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, CloseBetweenAttemptsAbandonsNothing) {
  listener_.Close();
  stream_->put_ReconnectWait(120000);
  tcp_->SetConnectBound(300);
  platform::test::LogCapture log;
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  // The first attempt has failed: the connection stream now waits out ReconnectWait.
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(log.Contains("abandoned"));
  EXPECT_TRUE(Eventually([] { return !HasThread("ZLSTcp Reconnec") && !HasThread("CZLStreamImpl R"); }));
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, AParentReleasedWhileItsConnectionConnectsFreesEverything) {
  listener_.Close();
  stream_->put_AsyncConnect(VARIANT_TRUE);
  tcp_->SetConnectBound(60000);
  Recorder recorder = NewRecorder();
  ASSERT_EQ(TcpEx(stream_.Get())->SetConnectionCallback(recorder.Get()), S_OK);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  const auto start = std::chrono::steady_clock::now();
  stream_.Reset();  // the last reference: the attempt under way ends with it
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const int seen = recorder->disconnects.load() + recorder->connects.load();
  // The connection stream's thread is gone: nothing more can arrive.
  EXPECT_TRUE(Eventually([] { return !HasThread("CZLStreamImpl R"); }));
  EXPECT_EQ(recorder->disconnects.load() + recorder->connects.load(), seen);
}

TEST_F(TcpClientFixture, AClearedCallbackGetsNothingWhileDisconnectsRace) {
  listener_.Close();
  stream_->put_ReconnectWait(0);
  tcp_->SetConnectBound(1);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.1").Get());
  EXPECT_EQ(stream_->Open(), S_FALSE);
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 6; }));
  ASSERT_EQ(ex->SetConnectionCallback(nullptr), S_OK);
  const int seen = recorder->disconnects.load();
  // Removing the connection streams races their OnDisconnect calls.
  EXPECT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(recorder->disconnects.load(), seen);
}

// ---- One peer costs only itself -----------------------------------------------------------

TEST_F(TcpFixture, APeerThatClosedIsSkippedAndTheOthersGetEveryPageWhole) {
  auto sink = AdvisedSink(stream_.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket gone, live;
  ASSERT_TRUE(gone.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  ASSERT_TRUE(live.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] {
    for (LONG i = 0; i < 2; ++i) {
      platform::Bstr text;
      if (FAILED(stream_->get_Connections(i, text.Out())) ||
          Text(text.Get()).find(u", Open") == std::u16string::npos)
        return false;
    }
    return true;
  }));
  gone.Close();
  ASSERT_TRUE(Eventually([&] {
    VARIANT_BOOL connected = VARIANT_TRUE;
    stream_->get_Connected(&connected);
    return connected == VARIANT_FALSE;
  }));
  // A page in three areas, as the output engine writes it.
  std::string expected;
  for (int page = 0; page < 10; ++page) {
    for (const char* area : {"scores|", "pitchers|", "note\n"}) {
      const std::string text = std::to_string(page) + area;
      EXPECT_EQ(stream_->WriteString(platform::Bstr(U16(text)).Get()), S_OK) << text;
      expected += text;
    }
  }
  EXPECT_EQ(live.Receive(expected.size()), expected);
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return AnyStartsWith(StatusTexts(events), u"TCP Write skips closed connection");
      },
      kBound));
  const std::vector<std::u16string> statuses = StatusTexts(sink->Events());
  EXPECT_EQ(CountStartingWith(statuses, u"TCP Write skips closed connection 127.0.0.1:"), 1u);
  EXPECT_FALSE(AnyStartsWith(statuses, u"Write Data (sync)"));
  // Still listed until the next accept prunes it.
  EXPECT_EQ(Count(stream_.Get()), 2);
}

TEST_F(TcpClientFixture, ARefusedConnectFailsAtOnceAndIsRetried) {
  listener_.Close();
  // A bound longer than the case: only a refusal can end an attempt in it.
  tcp_->SetConnectBound(120000);
  stream_->put_ReconnectWait(100);
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  HRESULT opened = E_UNEXPECTED;
  {
    platform::test::CallOnOwnThread open([&] { opened = stream_->Open(); });
    EXPECT_TRUE(open.ReturnedElseLetGo([&] { stream_->Close(); })) << "the Open waited out the bound";
  }
  EXPECT_EQ(opened, S_FALSE);
  // The reconnect thread tries again after ReconnectWait, not after the bound.
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 3; }));
  EXPECT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, APeerThatResetsFailsEachWriteAtOnce) {
  // The display's listener takes one connection; its queue is then full,
  // so the attempt to connect again after the reset gets no answer and
  // waits (the bound is longer than the case) while the writes are made.
  RawSocket display;
  const int on = 1;
  ::setsockopt(display.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(display.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(display.fd(), 0), 0);
  tcp_->SetConnectBound(120000);
  stream_->put_ReconnectWait(20);
  stream_->put_Port(display.LocalPort());
  Recorder recorder = NewRecorder();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(recorder.Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = display.Accept();
  ASSERT_GE(peer.fd(), 0);
  address.sin_port = htons(display.LocalPort());
  std::vector<RawSocket> queued;
  for (int i = 0; i < 2; ++i) {
    RawSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(filler.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(std::move(filler));
  }
  const linger hard{1, 0};
  ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  peer.Close();
  ASSERT_TRUE(Eventually([&] { return recorder->disconnects.load() >= 1; }));
  {
    platform::test::CallOnOwnThread writes([&] {
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(stream_->WriteString(platform::Bstr(u"page").Get()), CZLSocket::ErrorToHResult(WSAENOTCONN))
            << "write " << i;
      }
    });
    EXPECT_TRUE(writes.ReturnedElseLetGo([&] { stream_->Close(); })) << "a write waited for the attempt";
  }
  EXPECT_EQ(recorder->connects.load(), 1);
  EXPECT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpClientFixture, AnOutputThatDoesNotAnswerHoldsUpNoWrite) {
  // 127.0.0.2 at the same port answers no connect; its attempt's bound is
  // longer than the case, so it waits there while the pages go out.
  SilentPort silent(static_cast<uint16_t>(port_));
  ASSERT_TRUE(silent.Listening());
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.2").Get());
  stream_->put_AsyncConnect(VARIANT_TRUE);
  tcp_->SetConnectBound(120000);
  EXPECT_EQ(stream_->Open(), S_FALSE);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  ASSERT_TRUE(Eventually([&] {
    platform::Bstr text;
    return SUCCEEDED(stream_->get_Connections(0, text.Out())) && Text(text.Get()).find(u"Open") != std::u16string::npos;
  }));
  // Pages while the other output's attempt waits: each arrives, and none
  // waits for that attempt.
  {
    platform::test::CallOnOwnThread pages([&] {
      for (int i = 0; i < 20; ++i) {
        const std::string text = "page" + std::to_string(i) + ";";
        EXPECT_EQ(stream_->WriteString(platform::Bstr(U16(text)).Get()), S_OK);
        ASSERT_EQ(peer.Receive(text.size()), text);
      }
    });
    EXPECT_TRUE(pages.ReturnedElseLetGo([&] { stream_->Close(); })) << "a write waited for the silent output";
  }
  LONG connected = 0;
  EXPECT_EQ(stream_->get_ConnectionCount(&connected), S_OK);
  EXPECT_EQ(connected, 2);
  EXPECT_EQ(stream_->Close(), S_OK);
}

// ---- A listening half that cannot bind ---------------------------------------------------

// Holds 127.0.0.1:`port` listening in a process of its own until Release.
class PortHolderProcess {
 public:
  explicit PortHolderProcess(uint16_t port) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only system calls here: the child of a threaded process.
      ::close(ready[0]);
      ::close(hold_[1]);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const char ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                              ::listen(fd, 4) == 0
                          ? 1
                          : 0;
      (void)!::write(ready[1], &ok, 1);
      char byte = 0;
      (void)!::read(hold_[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    char ok = 0;
    pollfd p{ready[0], POLLIN, 0};
    held_ = ::poll(&p, 1, kBound) == 1 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~PortHolderProcess() { Release(); }
  bool Held() const { return held_; }
  void Release() {
    if (hold_[1] >= 0) ::close(std::exchange(hold_[1], -1));
    if (child_ > 0) ::waitpid(std::exchange(child_, -1), nullptr, 0);
  }

 private:
  pid_t child_ = -1;
  int hold_[2] = {-1, -1};
  bool held_ = false;
};

// A stream with an output whose listening half cannot bind its port still
// connects out; the failed listen is one status and one log line naming the
// address, the port and the system's text, and the next Open tries again.
TEST_F(TcpClientFixture, AListenThatCannotBindLeavesTheOutgoingConnectionsOpen) {
  struct Case {
    const char* name;
    bool otherProcess;  // else the display itself holds the port
  };
  for (const Case& c : {Case{"the display holds the port", false}, Case{"another process holds it", true}}) {
    SCOPED_TRACE(c.name);
    RawSocket probe;
    RawSocket display;
    uint16_t port = port_;
    const char16_t* output = u"127.0.0.1";
    std::unique_ptr<PortHolderProcess> holder;
    RawSocket* peer = &listener_;
    if (c.otherProcess) {
      // The display on 127.0.0.2; 127.0.0.1 at the same port held by another process.
      ASSERT_NE(port = probe.Listen(), 0);
      probe.Close();
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(0x7F000002u);
      ASSERT_EQ(::bind(display.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(display.fd(), 4), 0);
      holder = std::make_unique<PortHolderProcess>(port);
      ASSERT_TRUE(holder->Held());
      peer = &display;
      output = u"127.0.0.2";
      stream_->put_LocalIP(platform::Bstr(u"127.0.0.1").Get());
    }
    stream_->put_Port(port);
    stream_->put_OutputList(0, platform::Bstr(output).Get());
    ASSERT_EQ(stream_->put_EnableRx(VARIANT_TRUE), S_OK);
    platform::test::LogCapture log;
    auto sink = AdvisedSink(stream_.Get());
    ASSERT_TRUE(SUCCEEDED(stream_->Open()));
    RawSocket accepted = peer->Accept();
    ASSERT_GE(accepted.fd(), 0);
    ASSERT_EQ(stream_->WriteString(platform::Bstr(u"page").Get()), S_OK);
    EXPECT_EQ(accepted.Receive(4), "page");
    ASSERT_TRUE(sink->WaitUntil(
        [](const std::vector<RecordedEvent>& events) {
          return CountStartingWith(StatusTexts(events), u"TCP Listen") > 0;
        },
        kBound));
    ASSERT_EQ(stream_->WriteString(platform::Bstr(u"more").Get()), S_OK);
    EXPECT_EQ(accepted.Receive(4), "more");
    const std::string where = (c.otherProcess ? "127.0.0.1:" : "0.0.0.0:") + std::to_string(port);
    size_t lines = 0;
    for (const std::string& line : log.Lines())
      lines += line.find("cannot listen on " + where + ": ") != std::string::npos;
    EXPECT_EQ(lines, 1u) << where;
    EXPECT_EQ(CountStartingWith(StatusTexts(sink->Events()), u"TCP Listen"), 1u);
    ASSERT_EQ(stream_->Close(), S_OK);
    // The next open tries the listen again (and says so again).
    if (holder) holder->Release();
    if (c.otherProcess) {
      ASSERT_TRUE(SUCCEEDED(stream_->Open()));
      RawSocket again = peer->Accept();
      EXPECT_GE(again.fd(), 0);
      RawSocket inbound;
      EXPECT_TRUE(ConnectWithin(inbound, port, kBound)) << "listening once the port is free";
      ASSERT_EQ(stream_->Close(), S_OK);
    }
    stream_->put_LocalIP(platform::Bstr(u"").Get());
  }
}

// ---- The listener under many peers ------------------------------------------------------

// A TCP peer sends no request head that could tell a slow one from a quiet
// one: the peers held keep their slots, and every peer over the limit is
// closed at once, again as it comes back. The run of refusals is one status
// and, when the loop ends, one log line with its count.
TEST_F(TcpFixture, PeersAboveTheLimitAreClosedAtOnceAndNothingStaysBehind) {
  ASSERT_EQ(tcp_->put_MaxConnections(8), S_OK);
  auto sink = AdvisedSink(stream_.Get());
  platform::test::LogCapture log;
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  const size_t threads = ThreadCount();
  const size_t descriptors = DescriptorCount();
  std::vector<RawSocket> peers(40);
  for (RawSocket& peer : peers) ASSERT_TRUE(ConnectWithin(peer, static_cast<uint16_t>(port), kBound));
  auto refusals = [&] {
    return CountStartingWith(StatusTexts(sink->Events()), u"TCP Accept refused 127.0.0.1:");
  };
  auto ended = [](std::vector<RawSocket>& sockets, size_t from) {
    size_t count = 0;
    for (size_t i = from; i < sockets.size(); ++i)
      if (sockets[i].Readable(kBound) && sockets[i].Receive(1, 0).empty()) ++count;
    return count;
  };
  // The first eight are served; every other peer sees its connection end,
  // and so it does when it comes back.
  EXPECT_EQ(ended(peers, 8), 32u);
  std::vector<RawSocket> again(32);
  for (RawSocket& peer : again) ASSERT_TRUE(ConnectWithin(peer, static_cast<uint16_t>(port), kBound));
  EXPECT_EQ(ended(again, 0), 32u);
  EXPECT_EQ(Count(stream_.Get()), 8);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"!").Get()), S_OK);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(peers[i].Receive(1), "!") << i;
  for (RawSocket& peer : peers) peer.Close();
  for (RawSocket& peer : again) peer.Close();
  // Each connection stream ends its threads as its peer goes, still listed
  // until the next accept.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; })) << ThreadCount() << " " << threads;
  EXPECT_EQ(Count(stream_.Get()), 8);
  // The sink's events come on a thread of their own.
  EXPECT_TRUE(Eventually([&] { return refusals() > 0; }));
  ASSERT_EQ(stream_->Close(), S_OK);
  EXPECT_EQ(refusals(), 1u);
  size_t lines = 0;
  for (const std::string& line : log.Lines())
    lines += line.find("TCP Accept at the connection limit: 64 peers refused") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(Eventually([&] { return DescriptorCount() <= descriptors; }))
      << DescriptorCount() << " " << descriptors;
}

TEST_F(TcpFixture, AQuickBurstOfPeersIsAcceptedWithoutDelay) {
  ASSERT_EQ(tcp_->put_MaxConnections(1000), S_OK);
  // Counts the connection streams made, as OnConnect reports each one.
  std::atomic<int> accepted{0};
  class Counter : public platform::ComObjectRoot<Counter>, public IZLStreamTcpConnection {
   public:
    static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
      static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamTcpConnection>()};
      return map;
    }
    HRESULT OnConnect(IZLStreamTcp*) override {
      ++*count;
      return S_OK;
    }
    HRESULT OnDisconnect(IZLStreamTcp*) override { return S_OK; }
    std::atomic<int>* count = nullptr;
  };
  platform::ComObject<Counter>* counter = nullptr;
  ASSERT_EQ(platform::ComObject<Counter>::CreateInstance(&counter), S_OK);
  ComPtr<IZLStreamTcpConnection> hold(counter);
  counter->count = &accepted;
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(hold.Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  // A hundred: each is a connection stream with threads of its own, which
  // a sanitizer build on two busy cores makes at some twenty a second.
  constexpr int kPeers = 100;
  for (int i = 0; i < kPeers; ++i) {
    RawSocket peer;
    // Taken into the queue at once, not left to retry its connect.
    ASSERT_TRUE(ConnectWithin(peer, static_cast<uint16_t>(port), 2000)) << i;
  }
  // Every peer is served within seconds: none is left waiting in the queue.
  // Making their connection streams takes 4-6 s under the sanitizer on a
  // machine at load 25, all of it the streams' own work; an accept loop at
  // a few peers a second would take half a minute and more.
  EXPECT_TRUE(Eventually([&] { return accepted.load() == kPeers; }, 20000)) << accepted.load();
  ASSERT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

TEST_F(TcpFixture, ADescriptorShortageIsWaitedOutAndListeningGoesOn) {
#if defined(ZL_SANITIZED)
  GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
#else
  auto sink = AdvisedSink(stream_.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket peer;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = DescriptorCount();  // not one more descriptor for the accept
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool connected = ConnectWithin(peer, static_cast<uint16_t>(port), kBound);
  const bool reported = sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return AnyStartsWith(StatusTexts(events), u"TCP Accept");
      },
      kBound);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(reported);
  // Descriptors are free again: the listener still listens, and a new peer
  // is served (the one that came during the shortage may have been let go).
  RawSocket next;
  ASSERT_TRUE(ConnectWithin(next, static_cast<uint16_t>(port), kBound));
  EXPECT_TRUE(Eventually([&] {
    for (LONG i = 0; i < Count(stream_.Get()); ++i)
      if (ConnectionIsOpen(stream_.Get(), i, next.LocalPort())) return true;
    return false;
  }));
  VARIANT_BOOL open = VARIANT_FALSE;
  stream_->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_TRUE);
#endif
}

}  // namespace
