#include "stream_test_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/oleauto.h"
#include "platform/unicode.h"

namespace zlstcp_test {

size_t MoreThanALoopbackConnectionHolds() {
  size_t least = 0, start = 0, most = 0;
  std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> least >> start >> most;
  size_t readerLeast = 0, readerStart = 0;
  std::ifstream("/proc/sys/net/ipv4/tcp_rmem") >> readerLeast >> readerStart;
  return std::max<size_t>(most, 4u << 20) + std::max<size_t>(readerStart, 128u << 10) + (1u << 20);
}

platform::Variant ByteFiller(size_t count) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  void* data = nullptr;
  if (array && SUCCEEDED(SafeArrayAccessData(array, &data))) {
    std::memset(data, 'w', count);
    SafeArrayUnaccessData(array);
  }
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}


namespace {

std::string Text(const VARIANT& value) {
  if (value.vt != VT_BSTR || !value.bstrVal) return {};
  return platform::Utf16ToUtf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
}

}  // namespace

std::string DescribeEvent(DISPID dispid, const VARIANT* first) {
  switch (dispid) {
    case DISPID_ZLSE_ONOPEN:
      return "open";
    case DISPID_ZLSE_ONCLOSE:
      return "close";
    case DISPID_ZLSE_ONPROPERTYCHANGE:
      return first ? std::to_string(first->lVal) : "?";
    case DISPID_ZLSE_ONSTATUS:
      return "status:" + (first ? Text(*first) : std::string());
    case DISPID_ZLSE_ONRECEIVEDATA:
      return "receive";
    case DISPID_ZLSE_ONMONITOR:
      return "monitor";
    case DISPID_ZLSE_ONPROTOCOLCOMMAND:
      return "command";
    default:
      return "event " + std::to_string(dispid);
  }
}

platform::ComPtr<IConnectionPoint> EventsPoint(IUnknown* stream) {
  platform::ComPtr<IConnectionPointContainer> container;
  stream->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddressOf());
  platform::ComPtr<IConnectionPoint> point;
  if (container) container->FindConnectionPoint(DIID__IZLStreamEvents, point.ReleaseAndGetAddressOf());
  return point;
}

HRESULT Advise(IUnknown* stream, IUnknown* sink, DWORD* cookie) {
  const platform::ComPtr<IConnectionPoint> point = EventsPoint(stream);
  return point ? point->Advise(sink, cookie) : E_NOINTERFACE;
}

HRESULT Unadvise(IUnknown* stream, DWORD cookie) {
  const platform::ComPtr<IConnectionPoint> point = EventsPoint(stream);
  return point ? point->Unadvise(cookie) : E_NOINTERFACE;
}

std::vector<std::string> Describe(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> texts;
  for (const RecordedEvent& event : events) {
    if (event.dispid == DISPID_ZLSE_ONPROPERTYCHANGE && event.args.at(0).lVal == kFence) break;
    texts.push_back(DescribeEvent(event.dispid, event.args.empty() ? nullptr : &event.args[0]));
  }
  return texts;
}

std::vector<std::string> Describe(const std::vector<NotifiedEvent>& events) {
  std::vector<std::string> texts;
  for (const NotifiedEvent& event : events) {
    if (event.code == DISPID_ZLSE_ONPROPERTYCHANGE && event.param.lVal == kFence) continue;
    texts.push_back(DescribeEvent(static_cast<DISPID>(event.code), &event.param));
  }
  return texts;
}

void StreamFixture::SetUp() {
  FreshRegistry::SetUp();
  sinkSeen_ = 0;
  notifiedSeen_ = 0;
  notified_.Clear();
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_TEST_TRANSPORT_MODULE), S_OK);
  ASSERT_EQ(CTestTransport::Create(&stream_, &transport_), S_OK);
  // Generous: a stop that should succeed must not be taken for a hang on a
  // loaded machine. Tests of abandonment lower them.
  transport_->SetThreadStopBound(CTestTransport::kThreadStopBound);
  transport_->SetSinkStopBound(2000);
  sink_ = CRecordingSink::Create();
  ASSERT_EQ(Advise(stream_.Get(), static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
  platform::ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(notified_.Register(notify.Get()), S_OK);
}

void StreamFixture::TearDown() {
  stream_.Reset();
  FreshRegistry::TearDown();
}

std::vector<std::string> StreamFixture::SinkEventsUntilFence() {
  const auto isFence = [](const RecordedEvent& event) {
    return event.dispid == DISPID_ZLSE_ONPROPERTYCHANGE && event.args.at(0).lVal == kFence;
  };
  transport_->FirePropertyChange(kFence, FALSE);
  size_t fence = 0;
  EXPECT_TRUE(sink_->WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        for (size_t i = sinkSeen_; i < events.size(); ++i) {
          if (isFence(events[i])) {
            fence = i;
            return true;
          }
        }
        return false;
      },
      10000));
  const std::vector<RecordedEvent> events = sink_->Events();
  if (fence < sinkSeen_ || fence >= events.size()) return {"no fence"};
  const std::vector<RecordedEvent> fresh(events.begin() + static_cast<std::ptrdiff_t>(sinkSeen_),
                                         events.begin() + static_cast<std::ptrdiff_t>(fence));
  sinkSeen_ = fence + 1;
  return Describe(fresh);
}

std::vector<std::string> StreamFixture::NotifiedUntilFence() {
  const std::vector<NotifiedEvent> events = notified_.Events();
  const std::vector<NotifiedEvent> fresh(events.begin() + static_cast<std::ptrdiff_t>(notifiedSeen_),
                                         events.end());
  notifiedSeen_ = events.size();
  return Describe(fresh);
}

void StreamFixture::ClearEvents() {
  SinkEventsUntilFence();
  NotifiedUntilFence();
}

}  // namespace zlstcp_test
