// Handing an interface to another thread through a stream.
//
// There are no apartments, so the stream carries the same pointer (with one
// reference); a thread-affine object routes its own calls to its home thread.
#pragma once

#include "platform/com.h"
#include "platform/stream.h"
#include "platform/types.h"

// The stream holds one reference on `unknown`'s `iid` interface.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID iid, IUnknown* unknown,
                                              IStream** stream) noexcept;
// Queries the carried pointer for `iid` and releases the stream. A stream can
// be consumed once: a second attempt (on a stream still referenced elsewhere)
// answers E_UNEXPECTED. Releasing a stream never consumed releases the
// carried pointer.
HRESULT CoGetInterfaceAndReleaseStream(IStream* stream, REFIID iid, void** object) noexcept;
