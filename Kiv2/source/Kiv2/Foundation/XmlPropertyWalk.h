// The walks of a class's XML property map, shared by every instantiation of
// IZLXmlPersistImpl: the object is described by an XmlPersistTarget, so the
// walk itself is not a template.
//
// Saving stops at the first value that cannot be converted or written and
// returns that failure, so a caller never stores a document that lacks a
// value. Loading answers S_OK for a usable element and skips any single
// value that cannot be read: what the XML lacks keeps its value.
#pragma once

#include "CZLAttributeMap.h"
#include "XmlPropMapEntry.h"
#include "platform/xmldom.h"

struct XmlPersistTarget {
  IUnknown* object;             // the object's identity: IDispatch and load-in-place
  unsigned char* memberBase;    // where member offsets count from
  CZLAttributeMap* attributes;  // the free attribute store; null when the class has none
};

HRESULT XmlSaveProperties(const XmlPersistTarget& target, DWORD flags, IXMLDOMElement* element,
                          const XmlPropMapEntry* map) noexcept;
HRESULT XmlLoadProperties(const XmlPersistTarget& target, DWORD flags, IXMLDOMElement* element,
                          const XmlPropMapEntry* map) noexcept;

// The attribute group: one child element per entry, named after it, with
// "vt" and the value. An empty store writes nothing (S_FALSE); a missing
// group leaves the store as it is (S_FALSE), a present one replaces it with
// the entries of its child elements.
HRESULT XmlSaveAttributes(DWORD flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                          LPCOLESTR path, const CZLAttributeMap* attributes) noexcept;
HRESULT XmlLoadAttributes(DWORD flags, IXMLDOMElement* element, LPCOLESTR path,
                          CZLAttributeMap* attributes) noexcept;

// A data member as a VARIANT and back. 32-bit members are stored with one
// interlocked exchange; a VT_XML_CLSID member travels as its braced text.
HRESULT GetMemberAsVariant(const void* member, ULONG size, VARTYPE valueType,
                           VARIANT* value) noexcept;
HRESULT SetMemberFromVariant(const VARIANT& value, VARTYPE valueType, void* member,
                             ULONG size) noexcept;
