// The two conversions between a transport or protocol class and the VARIANT
// a stream's `Type` holds: the registered ProgID, or the CLSID text when the
// class has none.
#pragma once

#include "platform/oleauto.h"

// A VT_BSTR holding CLSID text (braced) or a ProgID gives the class; any
// other type E_UNEXPECTED; text that is neither gives the ProgID look-up's
// failure.
HRESULT VariantToClsid(const VARIANT& value, CLSID* clsid) noexcept;

// A VT_BSTR with the class's versioned ProgID, or its CLSID text when none is
// registered.
HRESULT ClsidToProgIdVariant(REFCLSID clsid, VARIANT* value) noexcept;
