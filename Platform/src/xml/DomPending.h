// Declarations the DOM needs from the automation layer. Where the platform's
// own header is not there yet, a minimal stand-in keeps the DOM building;
// each stand-in disappears as soon as the real header exists.
#pragma once

#include "platform/oleauto.h"

#if __has_include("platform/stream.h")
#include "platform/stream.h"
#define ZL_XML_HAVE_STREAMS 1
#endif

#if __has_include("platform/conversions.h")
#include "platform/conversions.h"
#define ZL_XML_HAVE_CONVERSIONS 1
#endif

namespace platform::xml {

// The value as text through the platform's VARIANT conversion (flags 0).
HRESULT VariantToText(const VARIANT& value, BSTR* text) noexcept;
// The value as a 32-bit integer through the same conversion.
HRESULT VariantToLong(const VARIANT& value, LONG* number) noexcept;

}  // namespace platform::xml
