// What the stream base's tests share: a test transport on a fresh registry
// (with the fixture module registered, so `Type` finds its ProgID), an
// advised free-threaded sink, a callback subscriber, and a fence that tells
// when every event raised so far has reached the sink.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify_recorder.h"
#include "platform/variant.h"
#include "recording_sink.h"
#include "test_transport.h"
#include "registry_support.h"
#include "test_support.h"

namespace zlstcp_test {

// More bytes than a loopback connection takes in before its reader reads:
// the sender's buffer at its largest, the reader's at its start (a reader
// whose buffer is set small keeps it there), and a margin. A write of them
// to a reader that never reads cannot end.
size_t MoreThanALoopbackConnectionHolds();
// `count` bytes as a byte array, which a stream writes as they are (text is
// converted first, which takes seconds at such sizes under the sanitizer).
platform::Variant ByteFiller(size_t count);

// A dispatch identifier no property has: the fence event's.
inline constexpr LONG kFence = 999999;

HRESULT Advise(IUnknown* stream, IUnknown* sink, DWORD* cookie);
HRESULT Unadvise(IUnknown* stream, DWORD cookie);

// The events before the first fence, as short texts: "open", "close",
// a property change's dispid, "status:<text>", "receive", "monitor",
// "command".
// One event as such a text; `first` is its first argument, if any.
std::string DescribeEvent(DISPID dispid, const VARIANT* first);
// The stream's event connection point (null when it has none).
platform::ComPtr<IConnectionPoint> EventsPoint(IUnknown* stream);
std::vector<std::string> Describe(const std::vector<RecordedEvent>& events);
std::vector<std::string> Describe(const std::vector<NotifiedEvent>& events);

class StreamFixture : public platform::test::FreshRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Raises the fence and waits until the sink has it; the sink's events
  // before it (described), and the subscriber's events before it.
  std::vector<std::string> SinkEventsUntilFence();
  std::vector<std::string> NotifiedUntilFence();
  // Forgets the events seen so far on both channels.
  void ClearEvents();

  platform::ComPtr<IZLStream> stream_;
  CTestTransport* transport_ = nullptr;
  CRecordingSink::Ptr sink_;
  DWORD cookie_ = 0;
  CNotifyRecorder notified_;
  size_t sinkSeen_ = 0;
  size_t notifiedSeen_ = 0;
};

}  // namespace zlstcp_test
