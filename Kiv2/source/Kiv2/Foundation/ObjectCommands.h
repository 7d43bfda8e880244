// Helpers of the commands every object executes: what counts as a command,
// how an answer travels back in the result VARIANT, how an [out] argument is
// passed by reference, and the message-model values the answers are made of.
#pragma once

#include "Kiv2.h"
#include "platform/variant.h"

// The command identifiers the object base executes itself; any other
// identifier is the DISPID of a method to call.
constexpr LONG ZLCACmdIdGetProperties = 0x7000001B;
constexpr LONG ZLCACmdIdSetProperties = 0x7000001C;
constexpr LONG ZLCACmdIdGetPropertyValues = 0x7000001D;
constexpr LONG ZLCACmdIdSetPropertyValues = 0x7000001E;

// A VT_UNKNOWN or VT_DISPATCH whose object answers IZLCACommand.
bool IsCommandVariant(const VARIANT& value) noexcept;
// `out` receives `object` as VT_UNKNOWN with one added reference.
HRESULT UnknownToVariant(IUnknown* object, VARIANT* out) noexcept;
// `out` refers to the value held in `source` (which must outlive it); a
// by-reference source is copied unchanged. Arrays and types 2-11, 13 and
// 16-23 only; E_INVALIDARG for the others.
HRESULT MakeByRefVariant(VARIANT* source, VARIANT* out) noexcept;
// An element's ElementID as a 32-bit integer.
HRESULT ElementIdAsInt32(IZLCAElement* element, LONG* id) noexcept;
// A new message-model value (ZKiv2.Value).
HRESULT CreateMessageValue(IZLCAValue** value) noexcept;
