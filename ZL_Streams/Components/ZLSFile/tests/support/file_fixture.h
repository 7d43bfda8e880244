// What the file stream's tests share: a fresh registry with ZLStreams, the
// stream kit and ZLSFile registered; a temporary folder; a file stream made
// directly (so a test can reach the C++ object) with an advised sink and a
// callback subscriber, its retry pauses counted instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CZLStreamFile.h"
#include "kit_registry.h"
#include "notify_recorder.h"
#include "recording_sink.h"

namespace zlsfile_test {

inline constexpr int kBound = 10000;  // ms: generous, for what takes milliseconds

// A file stream made directly, with its C++ object.
struct FileStream {
  platform::ComPtr<IZLStreamFile> stream;
  CZLStreamFile* object = nullptr;
};
FileStream MakeFileStream();

// Bytes as a VT_UI1 array, and back.
platform::Variant Bytes(const std::string& bytes);
std::string BytesOf(const VARIANT& value);
std::u16string Text(BSTR text);

// Polls `condition` until it holds or the bound runs out.
template <class Condition>
bool Eventually(Condition condition, int ms = kBound) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One block handed to the stream's receivers, with the address the monitor
// showed it with (Monitor is on in the fixture).
struct Delivery {
  std::string bytes;
  std::u16string address;
};

class FileFixture : public zls_kit::KitRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The blocks delivered since open, in order (from the callback subscriber).
  std::vector<Delivery> Deliveries() const;
  size_t DeliveryCount() const { return Deliveries().size(); }
  bool WaitForDeliveries(size_t count, int ms = kBound) const;
  // The sink's status texts so far.
  std::vector<std::string> Statuses() const;

  // A path in the temporary folder, as the stream is given it.
  std::u16string PathOf(const std::string& name) const;
  // Writes `bytes` over the start of the file in one call (never shorter
  // than the file was), so that its last-write time changes once.
  void Store(const std::string& name, const std::string& bytes) const;
  std::string Contents(const std::string& name) const;

  HRESULT SetReadPath(const std::u16string& path);
  HRESULT SetWritePath(const std::u16string& path);

  std::filesystem::path folder_;
  platform::ComPtr<IZLStreamFile> stream_;
  CZLStreamFile* file_ = nullptr;
  CRecordingSink::Ptr sink_;
  DWORD cookie_ = 0;
  CNotifyRecorder notified_;
  // The pauses asked for, instead of slept.
  std::atomic<int> pauses_{0};
};

}  // namespace zlsfile_test
