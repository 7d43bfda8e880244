// Objects as whole XML files: declaration, root element, optional "clsid",
// the object's own content, optionally re-indented by the one shared
// stylesheet (two spaces, CR LF); and named child lists inside documents.
#pragma once

#include "CZLAllowedClasses.h"
#include "CZLHashMap.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

HRESULT CreateXmlDocument(IXMLDOMDocument2** document) noexcept;
HRESULT WriteClsidAttribute(IXMLDOMElement* element, IUnknown* object,
                            CLSID* clsid = nullptr) noexcept;
HRESULT PrettyPrintXmlDocument(IXMLDOMDocument* document) noexcept;

// Saving to a path goes through the document's atomic save: the previous
// file stays whole until the new one is complete.
HRESULT SaveObjectToXmlFile(IUnknown* object, VARIANT destination, LPCOLESTR rootName,
                            BOOL writeClsid, BOOL prettyPrint) noexcept;
HRESULT SaveObjectToXmlFile(IUnknown* object, LPCOLESTR path, LPCOLESTR rootName,
                            BOOL writeClsid, BOOL prettyPrint) noexcept;

// A VT_BSTR source must name an existing file or folder (E_INVALIDARG
// before any document exists); `nodePath` is XPath; no node gives E_FAIL.
HRESULT LoadObjectFromXmlFile(IUnknown* object, VARIANT source, LPCOLESTR nodePath) noexcept;
HRESULT LoadObjectFromXmlFile(IUnknown* object, LPCOLESTR path, LPCOLESTR nodePath) noexcept;

// Creates the object the document element's "clsid" names, from `allowed`
// only, and with `load` loads it; the object stays in *object even when
// loading fails.
HRESULT CreateObjectFromXmlFile(LPCOLESTR path, IUnknown** object, BOOL load,
                                const CZLAllowedClasses* allowed) noexcept;

// One container element under `parent`, one element per child with "Name"
// and "item-pos"; replaces the first node `containerName` selects, or is
// appended. The first child that fails to save is returned and `parent`
// is left as it was. Built for maps of IUnknown and of IZLBindContext (the
// object base's child map, written as it is).
template <class Child>
HRESULT SaveChildObjectsToXml(IXMLDOMNode* parent, LPCOLESTR containerName, BOOL writeClsid,
                              const CZLHashMap<platform::ComPtr<Child>>& children) noexcept;
