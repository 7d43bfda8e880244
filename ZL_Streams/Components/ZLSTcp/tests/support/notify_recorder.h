// CNotifyRecorder: an IZLEventNotify callback target that records each
// event, its parameter and the fields of its information record as the
// callback saw them (a record is valid only during the call).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Zls.h"
#include "platform/variant.h"

struct NotifiedEvent {
  UINT code = 0;
  platform::Variant param;
  bool hasInfo = false;
  LONG size = 0;
  LONG statusCode = 0;
  LONG direction = 0;
  VARIANT_BOOL unicode = 0;
  std::u16string address;
  std::u16string stamp;
  DWORD thread = 0;
};

class CNotifyRecorder {
 public:
  CNotifyRecorder() = default;
  CNotifyRecorder(const CNotifyRecorder&) = delete;
  CNotifyRecorder& operator=(const CNotifyRecorder&) = delete;

  // Registers as a callback target of `notify`.
  HRESULT Register(IZLEventNotifyEx* notify, ULONG* cookie = nullptr);
  std::vector<NotifiedEvent> Events() const;
  void Clear();
  std::vector<UINT> Codes() const;
  std::vector<LONG> PropertyChanges() const;
  // Waits (at most `ms`) for a change of `dispid`, raised on any thread.
  bool WaitForPropertyChange(LONG dispid, DWORD ms) const;

 private:
  static void Callback(void* object, LONG_PTR instance, UINT code, VARIANT* param, void* info);

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::vector<NotifiedEvent> events_;
};
