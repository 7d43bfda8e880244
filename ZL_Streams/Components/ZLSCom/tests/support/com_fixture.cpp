/*
 * Sets up a serial stream with two listeners and turns what they record into short texts that
 * tests can compare. SetUp registers the module, maps the terminal pair, makes the stream, then
 * connects a sink through the connection point and a subscriber through the notify interface. Each
 * channel has a mark, sinkSeen_ or notifiedSeen_, and the reading helpers return what lies beyond
 * it and move it on. For the sink, a fence event fired through com_ shows that everything raised
 * earlier has arrived.
 */
#include "com_fixture.h"

#include <filesystem>

#include "platform/unicode.h"
#include "registry_support.h"
#include "stream_test_support.h"

namespace zlscom_test {
namespace {

std::string Utf8(const VARIANT& value) { return platform::Utf16ToUtf8(Text(value)); }

using zlstcp_test::DescribeEvent;
using zlstcp_test::EventsPoint;

bool IsFence(const RecordedEvent& event) {
  return event.dispid == DISPID_ZLSE_ONPROPERTYCHANGE && event.args.at(0).lVal == kFence;
}

}  // namespace

// The interface pointer holds the reference, while the object pointer is raw and valid only as
// long as a reference remains. If creation fails, both stay null and the caller has to check.
ComStream MakeComStream() {
  ComStream made;
  platform::ComObject<CZLStreamCom>* object = nullptr;
  EXPECT_EQ(platform::ComObject<CZLStreamCom>::CreateInstance(&object), S_OK);
  if (!object) return made;
  object->InternalQueryInterface(IID_IZLStreamCom, made.stream.ReleaseAndGetVoidAddressOf());
  made.object = object;
  // Generous: a stop that should succeed must not be taken for a hang on a
  // loaded machine.
  object->SetThreadStopBound(10000);
  return made;
}

// An empty string gives an array of no elements, and the copy is skipped.
platform::Variant Bytes(const std::string& bytes) {
  platform::Variant value;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (!bytes.empty()) std::memcpy(array->pvData, bytes.data(), bytes.size());
  value.vt = VT_ARRAY | VT_UI1;
  value.parray = array;
  return value;
}

// Anything but a byte array gives a marker text, so a failed comparison shows what went wrong. The
// length is that of the first dimension.
std::string BytesOf(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1) || !value.parray) return "<not bytes>";
  return std::string(static_cast<const char*>(value.parray->pvData),
                     value.parray->rgsabound[0].cElements);
}

std::u16string Text(const VARIANT& value) {
  if (value.vt != VT_BSTR || !value.bstrVal) return {};
  // The length comes from the BSTR itself, so embedded null characters are kept.
  return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
}

void ComFixture::SetUp() {
  // The base comes first: it provides the registry that the module is then registered in.
  KitRegistry::SetUp();
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSCOM_MODULE), S_OK);
  pair_ = std::make_unique<platform::test::PtyPair>();
  platform::test::MapComPort(5, *pair_);
  sinkSeen_ = 0;
  notifiedSeen_ = 0;
  ComStream made = MakeComStream();
  stream_ = std::move(made.stream);
  com_ = made.object;
  ASSERT_TRUE(stream_);
  sink_ = CRecordingSink::Create();
  const platform::ComPtr<IConnectionPoint> point = EventsPoint(stream_.Get());
  ASSERT_TRUE(point);
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink_.Get()), &cookie_), S_OK);
  platform::ComPtr<IZLEventNotifyEx> notify;
  ASSERT_EQ(stream_->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf()), S_OK);
  ASSERT_EQ(notified_.Register(notify.Get()), S_OK);
}

void ComFixture::TearDown() {
  // SetUp may have stopped before there was a stream, hence the test. The stream is closed and
  // released before its terminal pair goes, and the registry goes last.
  if (stream_) stream_->Close();
  stream_.Reset();
  pair_.reset();
  KitRegistry::TearDown();
}

// A failed put is recorded but does not stop the call, so the caller still gets the result of
// Open.
HRESULT ComFixture::OpenOnCom5() {
  platform::Variant five(static_cast<LONG>(5));
  EXPECT_EQ(stream_->put_Port(five), S_OK);
  return stream_->Open();
}

// Fires a property change with a reserved identifier, waits for the sink to receive it and returns
// what came before. With the mark at 4, two new events and the fence at 6, it returns two texts
// and sets the mark to 7.
std::vector<std::string> ComFixture::SinkEventsUntilFence() {
  com_->FirePropertyChange(kFence, FALSE);
  size_t fence = 0;
  EXPECT_TRUE(sink_->WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        for (size_t i = sinkSeen_; i < events.size(); ++i) {
          if (IsFence(events[i])) {
            fence = i;
            return true;
          }
        }
        return false;
      },
      kBound));
  const std::vector<RecordedEvent> events = sink_->Events();
  if (fence < sinkSeen_ || fence >= events.size()) return {"no fence"};
  std::vector<std::string> texts;
  for (size_t i = sinkSeen_; i < fence; ++i) {
    if (IsFence(events[i])) continue;
    texts.push_back(DescribeEvent(events[i].dispid, events[i].args.empty() ? nullptr : &events[i].args[0]));
  }
  sinkSeen_ = fence + 1;
  return texts;
}

std::vector<std::string> ComFixture::NotifiedSoFar() {
  const std::vector<NotifiedEvent> events = notified_.Events();
  std::vector<std::string> texts;
  for (size_t i = notifiedSeen_; i < events.size(); ++i) {
    const NotifiedEvent& event = events[i];
    // Fences reach the subscriber as well and are left out here, though the mark still moves past
    // them.
    if (event.code == DISPID_ZLSE_ONPROPERTYCHANGE && event.param.lVal == kFence) continue;
    texts.push_back(DescribeEvent(static_cast<DISPID>(event.code), &event.param));
  }
  notifiedSeen_ = events.size();
  return texts;
}

// Consumes every sink event up to the fence: those that are not statuses are dropped and cannot be
// read later. The 7 is the length of "status:".
std::vector<std::string> ComFixture::StatusesUntilFence() {
  std::vector<std::string> statuses;
  for (const std::string& text : SinkEventsUntilFence())
    if (text.rfind("status:", 0) == 0) statuses.push_back(text.substr(7));
  return statuses;
}

void ComFixture::ClearEvents() {
  // The sink goes first, so its fence has come through before the subscriber's mark is moved.
  SinkEventsUntilFence();
  NotifiedSoFar();
}

// Leaves the mark where it is, so a status found here is still returned by the next fenced read.
// One that arrived since the mark satisfies the wait at once.
bool ComFixture::WaitForStatus(const std::string& prefix, int ms) {
  return sink_->WaitUntil(
      [&](const std::vector<RecordedEvent>& events) {
        for (size_t i = sinkSeen_; i < events.size(); ++i) {
          if (events[i].dispid == DISPID_ZLSE_ONSTATUS &&
              Utf8(events[i].args.at(0)).rfind(prefix, 0) == 0)
            return true;
        }
        return false;
      },
      static_cast<DWORD>(ms));
}

// The count includes the descriptor that the directory listing itself holds, so compare two counts
// and do not rely on a single one.
size_t ComFixture::OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace zlscom_test
