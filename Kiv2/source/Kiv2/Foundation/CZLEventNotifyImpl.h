// The event-sink registry behind IZLEventNotify, IZLEventNotifyEx and
// IZLEventNotifyEx2: hosts register sinks (a window or a thread that gets a
// posted message, an event that is set, or a callback called at once) and
// fetch queued events with GetEvent until it answers S_FALSE.
//
// An object answers the three interfaces by deriving from this class and
// listing them in its interface map; IUnknown comes from the object.
//
// Sinks are served in ascending cookie order, the anonymous sink (cookie 0)
// first. A raise serves the sinks registered when it began: a sink cleared
// meanwhile (by a callback, say) gets nothing more and is freed once the
// outermost raise has returned; a sink added meanwhile gets the next raise.
// Callbacks run without the registry's lock held, so they may call into other
// threads that use this registry. Clearing a callback sink waits until the
// calls to it that are under way on other threads have returned (serving the
// clearing thread's calls meanwhile), so its target may be freed as soon as
// the clear returns; a call under way on the clearing thread itself, or on a
// thread waiting for the clearing thread's current call, is not waited for:
// that call is the clear's own caller. The wait is bounded: a call still
// running after it is logged and left running, and the clear answers
// HRESULT_FROM_WIN32(WAIT_TIMEOUT) (the sink is gone all the same): its
// caller must keep the target alive, since the call may still use it. Callers clear with none of
// their own locks held, so a callback that takes one can always end.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CZLEventSink.h"
#include "Zls.h"
#include "platform/sync.h"
#include "platform/types.h"

// Event codes of the object base and the core's classes.
constexpr UINT ZL_EVENT_CONNECTED = 0x08000001;
constexpr UINT ZL_EVENT_DISCONNECTED = 0x08000002;
constexpr UINT ZL_EVENT_VALUE = 0x08000003;    // a VT_I4 (the clock's tick) or a query command
constexpr UINT ZL_EVENT_COMMAND = 0x08000004;  // a raised command as VT_DISPATCH
constexpr UINT ZL_EVENT_TEXT = 0x08000005;     // a text as VT_BSTR
constexpr UINT ZL_EVENT_DATA = 0x09000001;     // a driver's data; the block holds a BSTR

// The information block of the object base's events: the reference count,
// then a text that the block owns for ZL_EVENT_DATA.
struct ZLTextEventInfo {
  ZLEventInfo Hdr;
  BSTR bstrText;
};

// Frees what an information block holds (not the block itself) when its last
// reference goes. The class that raises the events supplies it.
using ZLEventInfoFreeHook = void (*)(UINT code, void* info);

class CZLEventNotifyImpl : public IZLEventNotifyEx2 {
 public:
  explicit CZLEventNotifyImpl(ZLEventInfoFreeHook freeContents = &FreeObjectEventInfo) noexcept;
  // With `replaceAnonymousTarget`, a plain (non-Ex) registration while the
  // anonymous sink exists gives that sink the new target instead of
  // answering E_ACCESSDENIED: its waiting events are kept, and the new target
  // is signalled once when some wait. For objects that several clients share,
  // where a client re-registering must not lose its events.
  CZLEventNotifyImpl(ZLEventInfoFreeHook freeContents, bool replaceAnonymousTarget) noexcept;
  // Drops every queued event of every sink.
  virtual ~CZLEventNotifyImpl();
  CZLEventNotifyImpl(const CZLEventNotifyImpl&) = delete;
  CZLEventNotifyImpl& operator=(const CZLEventNotifyImpl&) = delete;

  // ---- IZLEventNotify ----
  HRESULT SetNotifyWindow(HWND hwndNotify, UINT uMsg, LONG lInstanceData) override;
  HRESULT SetNotifyThread(ULONG dwThreadId, UINT uMsg, LONG lInstanceData) override;
  HRESULT SetNotifyEvent(void* hEvent) override;
  HRESULT SetNotifyCallback(void* pvCallbackObject, void* pvCallbackFnc,
                            LONG_PTR lInstanceData) override;
  HRESULT ClearNotify() override;
  HRESULT ClearEvents() override;
  HRESULT GetEvent(UINT* puEventCode, VARIANT* pvarParam, void** ppEventInfo) override;
  HRESULT FreeEventInfo(UINT uEventCode, void* pEventInfo) override;
  HRESULT RaiseEvent(UINT uEventCode, VARIANT* pvarParam, void* pEventInfo) override;
  // ---- IZLEventNotifyEx ----
  HRESULT SetNotifyWindowEx(HWND hwndNotify, UINT uMsg, LONG lInstanceData,
                            ULONG* pdwCookie) override;
  HRESULT SetNotifyThreadEx(ULONG dwThreadId, UINT uMsg, LONG lInstanceData,
                            ULONG* pdwCookie) override;
  HRESULT SetNotifyEventEx(void* hEvent, ULONG* pdwCookie) override;
  HRESULT SetNotifyCallbackEx(void* pvCallbackObject, void* pvCallbackFnc, LONG_PTR lInstanceData,
                              ULONG* pdwCookie) override;
  HRESULT ClearNotifyEx(ULONG dwCookie) override;
  HRESULT ClearEventsEx(ULONG dwCookie) override;
  HRESULT GetEventEx(ULONG dwCookie, UINT* puEventCode, VARIANT* pvarParam,
                     void** ppvInfo) override;
  // ---- IZLEventNotifyEx2 ----
  HRESULT SetNotifyWindow2(void* pvNotifyHwnd, UINT uMsg, LONG lInstanceData) override;
  HRESULT SetNotifyWindowEx2(void* pvNotifyHwnd, UINT uMsg, LONG lInstanceData,
                             ULONG* pdwCookie) override;

  // ---- The registry's own operations ----
  // Raises one event on every sink: S_OK, or the result of the last sink
  // that failed (every sink is served).
  HRESULT FireEvent(UINT code, VARIANT* param, void* info);
  bool HasSinks();
  // Creates and files a sink: with `cookie` the next cookie, else the
  // anonymous one (E_ACCESSDENIED while it exists). Under the registry lock;
  // the sink stays valid while the caller holds it.
  HRESULT AddSink(CZLEventSink** sink, ULONG* cookie);
  // Only while a sink exists: raises ZL_EVENT_TEXT with `eventText` as
  // VT_BSTR and an information block without text, then releases the block.
  // The information text is not kept: only a ZL_EVENT_DATA block frees its
  // string. S_OK and nothing raised without sinks.
  HRESULT FireTextEvent(LPCOLESTR informationText, LPCOLESTR eventText);
  // Only while a sink exists: raises ZL_EVENT_VALUE with `value` as VT_I4 and
  // no information block.
  HRESULT FireValueEvent(LONG value);
  // Releases one reference of an information block; at the last one frees
  // its contents through the free hook, then the block. S_OK for null.
  HRESULT ReleaseEventInfo(UINT code, void* info);
  // How long a clear waits for its sink's calls under way on other threads.
  static constexpr DWORD kCallbackWaitBound = 10000;
  void SetCallbackWaitBound(DWORD milliseconds) noexcept { callbackWaitBound_.store(milliseconds); }

  // The object base's rule: a ZL_EVENT_DATA block owns the BSTR after its
  // count.
  static void FreeObjectEventInfo(UINT code, void* info);

 private:
  HRESULT RegisterWindow(HWND window, UINT message, LONG instanceData, ULONG* cookie);
  HRESULT RegisterThread(DWORD threadId, UINT message, LONG instanceData, ULONG* cookie);
  HRESULT RegisterEvent(HANDLE event, ULONG* cookie);
  HRESULT RegisterCallback(void* object, void* function, LONG_PTR instanceData, ULONG* cookie);
  CZLEventSink* FindSink(ULONG cookie);
  // Under the lock, for a plain registration that meets the anonymous sink:
  // the sink to give the new target (a fresh one when a raise might be
  // calling the old one's callback), or null when the registry does not
  // replace targets.
  CZLEventSink* AnonymousSinkToRetarget(bool newTargetIsCallback);
  void FreeAfterRaise(std::unique_ptr<CZLEventSink> sink);
  // Under the lock: takes a sink out with its waiting events (a raise under
  // way keeps it until it ends); with `calls`, also the calls of it a clear
  // on this thread must wait for. E_INVALIDARG for an unknown cookie.
  HRESULT RemoveSink(ULONG cookie, std::vector<std::uint64_t>* calls);
  // Ends one raise; the outermost frees the sinks cleared during the raises.
  void EndRaise() noexcept;
  // A callback call under way, filed under the lock before the call and
  // removed after it; the clear of its sink waits for it.
  struct CallInProgress {
    std::uint64_t serial;
    const CZLEventSink* sink;
    DWORD thread;
  };
  // Under the lock: the calls of `sink` a clear on this thread must wait for.
  std::vector<std::uint64_t> CallsToAwait(const CZLEventSink* sink) const;
  void EndCall(std::uint64_t serial) noexcept;
  // S_OK once every call has returned; a failure when one still runs.
  HRESULT AwaitCalls(ULONG cookie, std::vector<std::uint64_t> calls);
  static void ReportCallStillRunning(ULONG cookie, DWORD thread, DWORD bound) noexcept;

  platform::AutoCriticalSection lock_;  // re-entrant: callbacks may call back on their thread
  std::map<ULONG, std::unique_ptr<CZLEventSink>> sinks_;
  ULONG nextCookie_ = 1;
  int raiseDepth_ = 0;  // raises under way, on any thread
  std::vector<std::unique_ptr<CZLEventSink>> clearedDuringRaise_;
  std::vector<CallInProgress> callsInProgress_;
  std::uint64_t nextCallSerial_ = 1;
  std::vector<HANDLE> clearsWaiting_;  // set at the end of every call
  ZLEventInfoFreeHook freeContents_;
  bool replaceAnonymousTarget_ = false;
  std::atomic<DWORD> callbackWaitBound_{kCallbackWaitBound};
};
