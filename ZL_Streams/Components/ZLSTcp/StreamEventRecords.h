// The information records a stream hands to its IZLEventNotify targets with
// OnReceiveData, OnStatus and OnMonitor, and the hook that frees what a
// record holds when its last reference goes.
#pragma once

#include "Zls.h"
#include "platform/types.h"

// A new record for the event `code` from the task allocator, with its count
// at 1 and the initial values of its kind. E_INVALIDARG for an event without
// a record, E_OUTOFMEMORY.
HRESULT CreateStreamEventInfo(UINT code, ZLEventInfo** info) noexcept;

// The stream's free hook for CZLEventNotifyImpl: frees the address and time
// stamp of an OnMonitor record. The registry frees the record itself.
void FreeStreamEventInfo(UINT code, void* info);
