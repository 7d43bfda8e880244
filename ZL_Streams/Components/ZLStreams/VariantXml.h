// The one XML encoding of a single VARIANT in the stream family: the
// attribute "vt" (the VARTYPE in decimal) and the element's content.
//
//   VT_EMPTY, VT_NULL        "vt" alone, loaded back as themselves
//   VT_UNKNOWN, VT_DISPATCH  "clsid" and the object's own XML (a memory
//                            stream as "bin.base64"); created on load only
//                            from the caller's allowed set
//   arrays                   "bin.base64" with "array-elemsize" and
//                            "array-elemcount"; arrays of pointer types are
//                            refused both ways with E_INVALIDARG
//   everything else          one text node, converted in the fixed en-US
//                            locale both ways (VT_ERROR as the SCODE)
//
// The load answers S_FALSE, keeping the text as VT_BSTR, when the text does
// not convert to the stored type; callers count that as success.
#pragma once

#include "CZLAllowedClasses.h"
#include "platform/oleauto.h"
#include "platform/xmldom.h"

HRESULT SaveVariantToXml(DWORD flags, const VARIANT& value, IXMLDOMNode* element) noexcept;
HRESULT LoadVariantFromXml(DWORD flags, IXMLDOMNode* element, VARIANT* result,
                           const CZLAllowedClasses* allowed) noexcept;
