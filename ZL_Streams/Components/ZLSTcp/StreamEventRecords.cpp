/*
 * Creates zeroed, reference-counted event records and frees the strings a monitor record owns. The
 * record's memory is freed separately, after its strings, as the failure path in
 * CreateStreamEventInfo does.
 */
#include "StreamEventRecords.h"

#include <cstring>

#include "platform/com.h"
#include "platform/oleauto.h"

namespace {

template <class Record>
HRESULT NewRecord(ZLEventInfo** info) noexcept {
  auto* record = static_cast<Record*>(CoTaskMemAlloc(sizeof(Record)));
  if (!record) return E_OUTOFMEMORY;
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  record->Hdr.lRefCount = 1;
  *info = &record->Hdr;
  return S_OK;
}

}  // namespace

HRESULT CreateStreamEventInfo(UINT code, ZLEventInfo** info) noexcept {
  if (!info) return E_POINTER;
  *info = nullptr;
  switch (code) {
    case DISPID_ZLSE_ONRECEIVEDATA:
      return NewRecord<ZLSOnReceiveData>(info);
    case DISPID_ZLSE_ONSTATUS:
      return NewRecord<ZLSOnStatus>(info);
    case DISPID_ZLSE_ONMONITOR: {
      HRESULT hr = NewRecord<ZLSOnMonitor>(info);
      if (FAILED(hr)) return hr;
      // The cast back to the full record relies on Hdr lying at its very start.
      auto* monitor = reinterpret_cast<ZLSOnMonitor*>(*info);
      monitor->eDir = ZLS_RECEIVE;
      monitor->bstrAddr = SysAllocString(u"");
      monitor->bstrTimeStamp = SysAllocString(u"");
      // Either string may have failed. The zeroed record and SysFreeString's acceptance of null
      // let one cleanup call serve both cases, and the caller gets a null pointer.
      if (!monitor->bstrAddr || !monitor->bstrTimeStamp) {
        FreeStreamEventInfo(code, monitor);
        CoTaskMemFree(monitor);
        *info = nullptr;
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    default:
      return E_INVALIDARG;
  }
}

void FreeStreamEventInfo(UINT code, void* info) {
  if (code != DISPID_ZLSE_ONMONITOR || !info) return;
  auto* monitor = static_cast<ZLSOnMonitor*>(info);
  SysFreeString(monitor->bstrAddr);
  SysFreeString(monitor->bstrTimeStamp);
  // Cleared pointers make a second call on the same record harmless.
  monitor->bstrAddr = nullptr;
  monitor->bstrTimeStamp = nullptr;
}
