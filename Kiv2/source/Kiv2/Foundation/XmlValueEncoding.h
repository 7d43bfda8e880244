// The XML forms of one value: attribute text, element text, the typed
// element with "vt", byte arrays ("bin.base64" with "array-elemsize" and
// "array-elemcount") and contained objects (their own XML, optionally with
// "clsid"; memory streams as "bin.base64" with the IStream IID as "clsid").
//
// Byte arrays carry raw element bytes only, so arrays whose elements are
// pointers (strings, VARIANTs, interfaces, records, or anything by
// reference) have no byte form: writing and reading such a "vt" is refused
// with E_INVALIDARG, as is an "array-elemsize" that is not the natural size
// of the element type. Bytes from a file therefore never become pointers.
//
// Every function here runs inside the lock of the object being saved or
// loaded and takes none of its own.
#pragma once

#include "CZLAllowedClasses.h"
#include "platform/oleauto.h"
#include "platform/stream.h"
#include "platform/xmldom.h"

// Writes `object` into `node` through its IZLXmlPersist (with "clsid" when
// writeClsid is set), or a memory stream as bytes. The object's own Save
// failing fails the call; E_INVALIDARG for a null object.
HRESULT SaveObjectToXml(DWORD flags, IXMLDOMNode* node, IUnknown* object, BOOL writeClsid,
                        const CLSID* objectClsid) noexcept;

// Creates the object `node` describes, not yet loaded: the class is
// *objectClsid when given and not CLSID_NULL, else the element's "clsid"
// (missing or unparsable: E_FAIL). The class must be in `allowed`
// (E_ACCESSDENIED otherwise, before any instance exists); the IStream IID
// gives a new memory stream.
HRESULT CreateObjectFromXml(IXMLDOMNode* node, IUnknown** object, const CLSID* objectClsid,
                            const CZLAllowedClasses* allowed) noexcept;

// Lets `object` load itself from `node` (IZLXmlPersist), or fills a stream.
HRESULT LoadObjectFromXml(DWORD flags, IXMLDOMNode* node, IUnknown* object) noexcept;

// The byte-array form of a one-dimensional array of plain elements.
HRESULT WriteBinaryVariant(DWORD flags, IXMLDOMNode* node, const VARIANT& value) noexcept;
HRESULT ReadBinaryVariant(IXMLDOMNode* node, VARIANT* value) noexcept;

// A memory stream's whole content as the node's "bin.base64" value; an
// empty stream gives the empty value.
HRESULT SaveStreamToXml(DWORD flags, IXMLDOMNode* node, IUnknown* stream, BOOL writeClsid) noexcept;
// Rewinds the stream, writes the node's bytes into it and cuts it to them
// (an empty value empties it).
HRESULT LoadStreamFromXml(IXMLDOMNode* node, IUnknown* stream) noexcept;

// The stream's bytes from its current position as a VT_UI1 array with lower
// bound 1, as long as the stream's size; E_FAIL for an empty stream, one
// over 4 GB, or a read that gives fewer bytes (a failed read its result).
HRESULT StreamToSafeArray(IStream* stream, SAFEARRAY** array) noexcept;
// The raw bytes of a one-dimensional array, written at the stream's position.
HRESULT WriteSafeArrayDataToStream(SAFEARRAY* array, IStream* stream) noexcept;

// The persistence template's WriteValue and ReadValue steps.
//
// XmlWriteValue writes `value` at `path` below `element` (resolving and
// creating the path); `valueType` is the property's declared type, and
// VT_VARIANT adds the "vt" attribute. VT_EMPTY and VT_NULL are an element
// without text; a string holding a zero character, which XML text cannot
// carry, gives E_INVALIDARG. Every failure of the DOM is returned.
HRESULT XmlWriteValue(DWORD flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                      LPCOLESTR path, const VARIANT& value, BOOL writeClsid,
                      const CLSID* objectClsid, VARTYPE valueType) noexcept;
// The same into `target` itself, no path.
HRESULT XmlWriteValueAt(DWORD flags, IXMLDOMDocument* document, IXMLDOMElement* target,
                        const VARIANT& value, BOOL writeClsid, const CLSID* objectClsid,
                        VARTYPE valueType) noexcept;
// XmlReadValue reads the value at `path` as `valueType` (VT_VARIANT: the type
// the "vt" attribute names). A contained object is created from the allowed
// set (a fixed objectClsid allows exactly that class) or, with loadInPlace,
// fetched from `owner`'s property `dispid` and loaded where it is.
HRESULT XmlReadValue(DWORD flags, IXMLDOMElement* element, LPCOLESTR path, VARTYPE valueType,
                     VARIANT* value, const CLSID* objectClsid, BOOL loadInPlace, DISPID dispid,
                     IUnknown* owner, const CZLAllowedClasses* allowed) noexcept;
// The same from `node` itself, no path.
HRESULT XmlReadValueAt(DWORD flags, IXMLDOMNode* node, VARTYPE valueType, VARIANT* value,
                       const CLSID* objectClsid, BOOL loadInPlace, DISPID dispid, IUnknown* owner,
                       const CZLAllowedClasses* allowed) noexcept;

// Finds or creates the element `path` names below `element`; a final "@x"
// step comes back as the attribute name. E_FAIL when a step cannot be
// followed or created.
HRESULT XmlResolvePath(IXMLDOMDocument* document, IXMLDOMElement* element, LPCOLESTR path,
                       IXMLDOMElement** target, BSTR* attribute) noexcept;
