// For the owner of a stream (a driver's feed) whose stop and Close come from
// another thread (its Disconnect marks the stop, then closes the stream):
// opens the stream unless the owner is stopping, and unless a Close begins
// between the owner's stop check and the Open. A plain Open made after that
// Close would clear the stop it set and connect, and the Disconnect would
// wait for the connect. Call it with no Close of the owner's own between
// this call and the Open it stands for (the owner's own close of the old
// connection comes before it).
#pragma once

#include "Zls.h"
#include "platform/comptr.h"

// E_ABORT, nothing opened, when `stopping()` is true or a Close overtook the
// Open; else the stream's Open result.
template <class Stopping>
HRESULT OpenUnlessStopping(IZLStream* stream, Stopping stopping) {
  if (!stream) return E_POINTER;
  platform::ComPtr<IZLStreamOpenGuard> guard;
  LONG closes = 0;
  // The count first, then the stop: a Close that the stop check misses
  // comes after the count, and the Open sees it.
  const bool guarded = SUCCEEDED(stream->QueryInterface(IID_IZLStreamOpenGuard, guard.ReleaseAndGetVoidAddressOf())) &&
                       guard && SUCCEEDED(guard->GetCloseCount(&closes));
  if (stopping()) return E_ABORT;
  return guarded ? guard->OpenUnlessClosedSince(closes) : stream->Open();
}
