// CSysClockDriver: the core's own data driver. A query answers the current
// time in the zone its "@TimeZone" names (the machine's zone without one),
// or "COUNTER" the time since the clock was connected; while connected the
// clock raises ZL_EVENT_VALUE about once a second, so whatever shows clock
// data refreshes.
#pragma once

#include <atomic>

#include "CKiv2ObjectImpl.h"
#include "CZLThread.h"
#include "Kiv2.h"

class CSysClockDriver
    : public CKiv2ObjectImpl<CSysClockDriver, IKiv2ClockDriver, zl_typeinfo::CSysClockDriver> {
 public:
  // Where the clock reads its time; tests give their own.
  class ClockSource {
   public:
    virtual ~ClockSource() = default;
    virtual LONGLONG PerformanceCounter() noexcept = 0;
    virtual LONGLONG PerformanceFrequency() noexcept = 0;
    // Monotonic milliseconds, never wrapping.
    virtual ULONGLONG Milliseconds() noexcept = 0;
  };

  static const CLSID& XmlClsid() noexcept { return CLSID_CSysClockDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"SysClock"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 110;
  static constexpr UINT kTypeDescriptionId = 111;
  static constexpr UINT kTypeImageId = 212;
  static constexpr bool kAggregatable = true;
  static constexpr DWORD kResolutionMs = 1000;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  CSysClockDriver();
  ~CSysClockDriver() override;

  // ---- IKiv2Driver ----
  HRESULT GetDriverInfo(BSTR* info) override;

  // ---- IKiv2Object ----
  HRESULT Connect(LONG* error) override;
  HRESULT Disconnect() override;
  HRESULT ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) override;
  using CKiv2ObjectImpl::ExecuteCommand;
  HRESULT ResolveLink(IKiv2Object** object) override;

  // ---- IZLBindContextPrivate ----
  HRESULT GetChildTypes(CAUUID* types) override;

  // ---- IKiv2CommandPages ----
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // The tick: runs on the clock's thread; tests call it directly.
  bool OnTick();
  // Null puts the system's clock back; the caller keeps `source` alive
  // while it is set. Restarts the counter.
  void SetClockSource(ClockSource* source) noexcept;
  DWORD WaitTimeout() const noexcept { return thread_.WaitTimeout(); }
  const CZLThread& TickThread() const noexcept { return thread_; }

 private:
  void StopTicking();

  CZLThread thread_;
  std::atomic<ClockSource*> source_;
  std::atomic<ULONGLONG> startMs_{0};
  std::atomic<ULONGLONG> counterMs_{0};
  std::atomic<LONGLONG> ticksPerMs_{0};
  std::atomic<UINT> period_{1};
};
