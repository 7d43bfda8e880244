// What the serial stream's tests share: a fresh registry with ZLStreams, the
// stream kit and ZLSCom registered; a pseudo-terminal pair mapped as COM5;
// a serial stream made directly (so a test can reach the C++ object) with
// an advised sink and a callback subscriber; and the peer's side of the
// line on the pair's master.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CZLStreamCom.h"
#include "kit_registry.h"
#include "notify_recorder.h"
#include "pty_pair.h"
#include "recording_sink.h"

namespace zlscom_test {

inline constexpr int kBound = 10000;  // ms: generous, for what takes milliseconds
// A dispatch identifier no property has: the fence event's.
inline constexpr LONG kFence = 999999;

// A serial stream made directly, with its C++ object.
struct ComStream {
  platform::ComPtr<IZLStreamCom> stream;
  CZLStreamCom* object = nullptr;
};
ComStream MakeComStream();

// Bytes as a VT_UI1 array, and back.
platform::Variant Bytes(const std::string& bytes);
std::string BytesOf(const VARIANT& value);
std::u16string Text(const VARIANT& value);

// Polls `condition` until it holds or the bound runs out.
template <class Condition>
bool Eventually(Condition condition, int ms = kBound);

class ComFixture : public zls_kit::KitRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The sink's events since the last call, up to a fence raised now, as
  // short texts: "open", "close", a property change's dispid,
  // "status:<text>", "receive", "monitor", "command".
  std::vector<std::string> SinkEventsUntilFence();
  // The subscriber's events since the last call, described the same way.
  std::vector<std::string> NotifiedSoFar();
  // The sink's status texts since the last fence, after a fence.
  std::vector<std::string> StatusesUntilFence();
  void ClearEvents();
  // Waits until the sink has a status starting with `prefix` (any seen so far).
  bool WaitForStatus(const std::string& prefix, int ms = kBound);

  // Opens `stream_` on COM5; the result.
  HRESULT OpenOnCom5();
  // Descriptors open in this process.
  static size_t OpenDescriptorCount();

  std::unique_ptr<platform::test::PtyPair> pair_;
  platform::ComPtr<IZLStreamCom> stream_;
  CZLStreamCom* com_ = nullptr;
  CRecordingSink::Ptr sink_;
  DWORD cookie_ = 0;
  CNotifyRecorder notified_;
  size_t sinkSeen_ = 0;
  size_t notifiedSeen_ = 0;
};

template <class Condition>
bool Eventually(Condition condition, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zlscom_test
