// The TCP stream's events and callbacks over 127.0.0.1: events raised with
// no lock held, getters a blocked connect or write does not hold up, a
// callback that closes its parent, and payload encryption on the wire.
#include <gtest/gtest.h>

#include "call_on_own_thread.h"
#include "stream_test_support.h"
#include "tcp_fixture.h"

namespace {

using namespace zlstcp_test;


// A notify target that hands work to another thread and waits for it: the
// work uses getters that take the stream's object lock, its connection
// count and Write. It completes only when the event was raised with no lock
// of the stream held.
struct CrossThreadTcpTarget {
  IZLStreamTcp* stream = nullptr;
  std::atomic<int> completed{0};
  std::atomic<int> stuck{0};
  std::atomic<int> writeEvents{0};
  std::mutex mutex;
  std::vector<std::u16string> statuses;
  std::vector<LONG> changes;
  std::vector<std::thread> helpers;
  // The helpers' own events (their writes raise some) start no helpers.
  static inline thread_local bool helping = false;
  static void Callback(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
    auto* self = static_cast<CrossThreadTcpTarget*>(object);
    if (helping) return;
    if (code == DISPID_ZLSE_ONMONITOR ||
        (code == DISPID_ZLSE_ONPROPERTYCHANGE && param && param->vt == VT_I4 &&
         param->lVal == DISPID_ZLS_BYTESSENT)) {
      ++self->writeEvents;
    } else if (code == DISPID_ZLSE_ONSTATUS) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->statuses.push_back(param && param->vt == VT_BSTR && param->bstrVal ? Text(param->bstrVal) : u"");
    } else if (code == DISPID_ZLSE_ONPROPERTYCHANGE && param && param->vt == VT_I4 &&
               (param->lVal == DISPID_ZLSTCP_CONNECTIONS || param->lVal == DISPID_ZLSTCP_CONNECTIONCOUNT)) {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->changes.push_back(param->lVal);
    } else {
      return;
    }
    IZLStreamTcp* stream = self->stream;
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->helpers.emplace_back([stream, finished] {
        helping = true;
        platform::Bstr local;
        LONG count = 0;
        VARIANT_BOOL open = VARIANT_FALSE;
        stream->get_LocalIP(local.Out());
        stream->get_OutputCount(&count);
        stream->get_ConnectionCount(&count);
        stream->get_IsOpen(&open);
        if (open != VARIANT_FALSE) stream->WriteString(platform::Bstr(u"x").Get());
        finished->set_value();
      });
    }
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready)
      ++self->completed;
    else
      ++self->stuck;
  }
  void Join() {
    std::vector<std::thread> joined;
    {
      std::lock_guard<std::mutex> lock(mutex);
      joined.swap(helpers);
    }
    for (std::thread& helper : joined) helper.join();
  }
};

ULONG AdviseNotify(IUnknown* stream, CrossThreadTcpTarget* target, ComPtr<IZLEventNotifyEx>* notify) {
  EXPECT_EQ(stream->QueryInterface(IID_IZLEventNotifyEx, notify->ReleaseAndGetVoidAddressOf()), S_OK);
  ULONG cookie = 0;
  if (*notify) {
    EXPECT_EQ((*notify)->SetNotifyCallbackEx(target, reinterpret_cast<void*>(&CrossThreadTcpTarget::Callback),
                                             0, &cookie),
              S_OK);
  }
  return cookie;
}

TEST_F(TcpClientFixture, OpenRaisesItsConnectionEventsWithNoLockHeld) {
  CrossThreadTcpTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  const ULONG cookie = AdviseNotify(stream_.Get(), &target, &notify);
  EXPECT_EQ(stream_->Open(), S_OK);
  target.Join();
  RawSocket peer = listener_.Accept();
  EXPECT_GE(peer.fd(), 0);
  EXPECT_EQ(stream_->Close(), S_OK);
  target.Join();
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  EXPECT_GE(target.changes.size(), 2u);
  // The helpers' writes reach the connection stream's write thread, whose
  // events come too.
  EXPECT_EQ(target.completed.load(),
            static_cast<int>(target.changes.size() + target.statuses.size()) + target.writeEvents.load());
}

// A write's events (bytes sent, the monitor) of the parent and of its
// connection streams reach the targets once the write has let go of its
// lock: a target's helper may write meanwhile.
TEST_F(TcpClientFixture, AWritesEventsAreRaisedWithNoLockHeld) {
  stream_->put_OutputList(1, platform::Bstr(u"127.0.0.1").Get());
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket first = listener_.Accept();
  RawSocket second = listener_.Accept();
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(second.fd(), 0);
  CrossThreadTcpTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  const ULONG cookie = AdviseNotify(stream_.Get(), &target, &notify);
  EXPECT_EQ(stream_->WriteString(platform::Bstr(u"page;").Get()), S_OK);
  EXPECT_EQ(stream_->WriteToClient(platform::Variant(u"one;"), platform::Variant(u"127.0.0.1"), port_),
            S_OK);
  target.Join();
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  EXPECT_GE(target.writeEvents.load(), 4);
  EXPECT_EQ(target.completed.load(), target.writeEvents.load());
}

TEST_F(TcpFixture, AFailedListenIsRaisedWithNoLockHeld) {
  RawSocket taken;
  const uint16_t port = taken.Listen();
  ASSERT_NE(port, 0);
  stream_->put_LocalIP(platform::Bstr(u"127.0.0.1").Get());
  stream_->put_Port(port);
  CrossThreadTcpTarget target;
  target.stream = stream_.Get();
  ComPtr<IZLEventNotifyEx> notify;
  const ULONG cookie = AdviseNotify(stream_.Get(), &target, &notify);
  EXPECT_TRUE(FAILED(stream_->Open()));
  target.Join();
  notify->ClearNotifyEx(cookie);
  EXPECT_EQ(target.stuck.load(), 0);
  EXPECT_TRUE(AnyStartsWith(target.statuses, u"TCP Listen")) << target.statuses.size();
  EXPECT_GE(target.completed.load(), 1);
}

// An Open waiting on an output that does not answer holds no lock another
// caller needs: the settings' getters answer at once meanwhile.
TEST_F(TcpClientFixture, AConnectWithinOpenHoldsUpNoGetter) {
  SilentPort silent(static_cast<uint16_t>(port_));
  ASSERT_TRUE(silent.Listening());
  stream_->put_OutputList(0, platform::Bstr(u"127.0.0.2").Get());
  // Longer than the case: the Open waits until the Close ends it.
  tcp_->SetConnectBound(120000);
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    stream_->Open();
    opened = true;
  });
  // Getters while the Open waits: the output is listed before its
  // connection stream connects.
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  LONG count = 0;
  {
    platform::test::CallOnOwnThread getters([&] {
      platform::Bstr local;
      EXPECT_EQ(stream_->get_LocalIP(local.Out()), S_OK);
      EXPECT_EQ(stream_->get_OutputCount(&count), S_OK);
    });
    EXPECT_TRUE(getters.ReturnedElseLetGo([&] { stream_->Close(); })) << "a getter waited for the Open";
  }
  EXPECT_FALSE(opened.load());
  EXPECT_EQ(stream_->Close(), S_OK);
  opener.join();
  EXPECT_EQ(count, 1);
}

TEST_F(TcpFixture, APeerAcceptedWhileMonitoringIsMonitored) {
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  auto sink = CRecordingSink::Create();
  ComPtr<IUnknown> sinkUnknown;
  sink->QueryInterface(IID_IUnknown, sinkUnknown.ReleaseAndGetVoidAddressOf());
  AdviseSink(stream_.Get(), sinkUnknown.Get());
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket peer;
  ASSERT_TRUE(peer.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  peer.Send("r");
  EXPECT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_RECEIVE;
        });
      },
      3000));
  stream_->Close();
}

TEST_F(TcpFixture, AStalledWriteBlocksNoGetterAndCloseEndsIt) {
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  RawSocket stuck;
  const int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stuck.Connect(static_cast<uint16_t>(port)));
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
  // No bound of its own, and more than the connection takes in: only a
  // Close (or the peer) ends the write.
  stream_->put_TxWait(-1);
  std::atomic<bool> done{false};
  HRESULT written = S_OK;
  const platform::Variant data = ByteFiller(MoreThanALoopbackConnectionHolds());
  std::thread writer([&] {
    written = stream_->Write(data);
    done = true;
  });
  // The write is under way once bytes arrive; the peer never reads them.
  EXPECT_TRUE(stuck.Readable(kBound));
  {
    platform::test::CallOnOwnThread getters([&] {
      for (int i = 0; i < 20; ++i) {
        VARIANT_BOOL open = VARIANT_FALSE;
        EXPECT_EQ(stream_->get_IsOpen(&open), S_OK);
        EXPECT_EQ(open, VARIANT_TRUE);
        LONG wait = 0;
        stream_->get_TxWait(&wait);
      }
    });
    EXPECT_TRUE(getters.ReturnedElseLetGo([&] { stuck.Close(); })) << "a getter waited for the write";
  }
  EXPECT_FALSE(done.load());
  {
    platform::test::CallOnOwnThread close([&] { EXPECT_EQ(stream_->Close(), S_OK); });
    EXPECT_TRUE(close.ReturnedElseLetGo([&] { stuck.Close(); })) << "Close waited for the write";
  }
  writer.join();
  EXPECT_TRUE(FAILED(written));
}

TEST_F(TcpClientFixture, WritesLookNoNameUp) {
  std::atomic<int> lookups{0};
  platform::ws::ScopedResolver resolver([&](const std::string& name, std::vector<in_addr>& addresses) {
    ++lookups;
    if (name != "display.test") return static_cast<int>(WSAHOST_NOT_FOUND);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    addresses.push_back(loopback);
    return 0;
  });
  stream_->put_OutputList(0, platform::Bstr(u"display.test").Get());
  auto sink = AdvisedSink(stream_.Get());
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  const int atOpen = lookups.load();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stream_->WriteString(platform::Bstr(u"x").Get()), S_OK);
  EXPECT_EQ(lookups.load(), atOpen);
  // A monitored write names the address resolved at open.
  ASSERT_EQ(stream_->put_Monitor(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"y").Get()), S_OK);
  EXPECT_EQ(lookups.load(), atOpen);
  EXPECT_EQ(peer.Receive(6), "xxxxxy");
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [](const RecordedEvent& e) {
          return e.dispid == DISPID_ZLSE_ONMONITOR && e.args.at(2).lVal == ZLS_SEND &&
                 ArgText(e.args.at(4)) == u"127.0.0.1";
        });
      },
      kBound));
  stream_->Close();
}

// A name that could not be looked up at open is not looked up again on
// every reconnect (the stream base's once-a-minute rule), and the
// connection stream keeps trying to connect meanwhile.
TEST_F(TcpClientFixture, AFailedNameIsNotLookedUpOnEveryReconnect) {
  std::atomic<int> lookups{0};
  platform::ws::ScopedResolver resolver([&](const std::string&, std::vector<in_addr>&) {
    ++lookups;
    return static_cast<int>(WSAHOST_NOT_FOUND);
  });
  stream_->put_OutputList(0, platform::Bstr(u"late.test").Get());
  auto sink = AdvisedSink(stream_.Get());
  const HRESULT opened = stream_->Open();
  EXPECT_TRUE(SUCCEEDED(opened) || opened == E_PENDING) << std::hex << opened;
  ASSERT_TRUE(sink->WaitUntil(
      [](const std::vector<RecordedEvent>& events) {
        return CountStartingWith(StatusTexts(events), u"TCP Connect late.test") >= 4;
      },
      kBound));
  EXPECT_EQ(lookups.load(), 1);
  stream_->Close();
}

// Closes the stream it is given from inside OnDisconnect, as an operator's
// handler may.
class ClosingCallback : public platform::ComObjectRoot<ClosingCallback>, public IZLStreamTcpConnection {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLStreamTcpConnection>()};
    return map;
  }
  HRESULT OnConnect(IZLStreamTcp*) override { return S_OK; }
  HRESULT OnDisconnect(IZLStreamTcp*) override {
    if (closed.load() || !parent) return S_OK;
    parent->Close();
    closed = true;
    return S_OK;
  }
  IZLStreamTcp* parent = nullptr;
  std::atomic<bool> closed{false};
};

TEST_F(TcpClientFixture, ACallbackThatClosesTheParentReturnsAndTheParentOpensAgain) {
  platform::ComObject<ClosingCallback>* made = nullptr;
  ASSERT_EQ(platform::ComObject<ClosingCallback>::CreateInstance(&made), S_OK);
  ComPtr<platform::ComObject<ClosingCallback>> callback(made);
  callback->parent = stream_.Get();
  ComPtr<IZLStreamTcpEx> ex = TcpEx(stream_.Get());
  ASSERT_EQ(ex->SetConnectionCallback(callback.Get()), S_OK);
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket peer = listener_.Accept();
  ASSERT_GE(peer.fd(), 0);
  peer.Close();  // the connection stream sees it and calls OnDisconnect
  // A Close that waited for the thread it runs on would never come back (a
  // thread given up at the stop bound ends the program: ZL_ABORT_ON_ABANDON).
  ASSERT_TRUE(Eventually([&] { return callback->closed.load(); }));
  VARIANT_BOOL open = VARIANT_TRUE;
  stream_->get_IsOpen(&open);
  EXPECT_EQ(open, VARIANT_FALSE);
  callback->parent = nullptr;
  ASSERT_EQ(stream_->Open(), S_OK);
  RawSocket again = listener_.Accept();
  ASSERT_GE(again.fd(), 0);
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"back").Get()), S_OK);
  EXPECT_EQ(again.Receive(4), "back");
  EXPECT_EQ(stream_->Close(), S_OK);
  ex->SetConnectionCallback(nullptr);
}

// ---- Payload encryption on the wire ---------------------------------------------------------

TEST_F(TcpClientFixture, AnEncryptingClientPutsThePeersBytesOnTheWire) {
  struct Case {
    const char16_t* key;
    std::string wire;
  };
  for (const Case& c : {Case{u"secret", "\x60\xeb\x5b\x6a\x17\xcf"}, Case{u"", "\xef\x01\x48\x1a\x03\x1a"}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.key));
    ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
    ASSERT_EQ(stream_->put_SessionKey(platform::Bstr(c.key).Get()), S_OK);
    ASSERT_EQ(stream_->Open(), S_OK);
    RawSocket peer = listener_.Accept();
    ASSERT_GE(peer.fd(), 0);
    ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1; }));
    ASSERT_EQ(stream_->WriteString(platform::Bstr(u"abc").Get()), S_OK);
    ASSERT_EQ(stream_->WriteString(platform::Bstr(u"def").Get()), S_OK);
    EXPECT_EQ(peer.Receive(6), c.wire);
    // The receive direction has a key stream of its own, from its start.
    peer.Send(c.wire.substr(0, 3));
    EXPECT_EQ(ReadFrom(stream_.Get(), 3), "abc");
    ASSERT_EQ(stream_->Close(), S_OK);
  }
}

TEST_F(TcpFixture, TwoEncryptingStreamsTalkInClearAtTheirEnds) {
  ASSERT_EQ(stream_->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(stream_->put_SessionKey(platform::Bstr(u"secret").Get()), S_OK);
  const LONG port = OpenServer();
  ASSERT_NE(port, 0);
  ComPtr<IZLStreamTcp> client = Make(nullptr);
  ASSERT_TRUE(client);
  client->put_EnableRx(VARIANT_FALSE);
  client->put_Port(port);
  client->put_OutputList(0, platform::Bstr(u"127.0.0.1").Get());
  ASSERT_EQ(client->put_Encrypted(VARIANT_TRUE), S_OK);
  ASSERT_EQ(client->put_SessionKey(platform::Bstr(u"secret").Get()), S_OK);
  ASSERT_EQ(client->Open(), S_OK);
  ASSERT_TRUE(Eventually([&] { return Count(stream_.Get()) == 1 && Count(client.Get()) == 1; }));
  ASSERT_EQ(client->WriteString(platform::Bstr(u"abc").Get()), S_OK);
  ASSERT_EQ(client->WriteString(platform::Bstr(u"def").Get()), S_OK);
  EXPECT_EQ(ReadFrom(stream_.Get(), 6), "abcdef");
  ASSERT_EQ(stream_->WriteString(platform::Bstr(u"ok").Get()), S_OK);
  EXPECT_EQ(ReadFrom(client.Get(), 2), "ok");
  client->Close();
}

}  // namespace
