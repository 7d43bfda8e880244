// The one rule by which a VARIANT handed to the stream family becomes bytes
// on a wire or in a monitor, and its two helpers.
//
// VariantToBytes answers 0 (converted), 1 (nothing converted) or 2 (a
// stream object cut to `limit`, only when the bytes were asked for). The
// buffer comes from CoTaskMemAlloc so that a transport in another module can
// free it; the caller frees it with CoTaskMemFree whatever the result. A
// value that takes the text rule is converted in place to VT_BSTR, so the
// caller's VARIANT can change type. Nothing is ever thrown.
#pragma once

#include "platform/oleauto.h"
#include "platform/stream.h"

inline constexpr int kVariantBytesConverted = 0;
inline constexpr int kVariantBytesFailed = 1;
inline constexpr int kVariantBytesTruncated = 2;

// The product of every dimension's element count (0 when one is empty)
// times the element size, in 64 bits; 0 for a null array.
ULONGLONG SafeArrayByteSize(SAFEARRAY* array) noexcept;

// The stream's size minus its current position; 0 for a null stream or a
// failed call.
ULONGLONG GetStreamRemaining(IStream* stream) noexcept;

int VariantToBytes(VARIANT* value, BYTE** bytes, ULONG* count, BOOL unicode, ULONG limit) noexcept;
