/*
 * Builds XML documents through the MSXML DOM and moves objects between them and files. Saving
 * creates a declaration and a root element, lets the object fill the root through IZLXmlPersist
 * and then writes the document. Loading parses the source, selects one node and hands it to an
 * existing object, while creating from a file takes the class from the document element first.
 * Child maps become one container element, which is completed before it is attached to its parent.
 */
#include "XmlFiles.h"

#include "FileUtilities.h"
#include "Kiv2.h"
#include "XmlValueEncoding.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xslt.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

HRESULT CreateDocumentBy(const OLECHAR* progId, IXMLDOMDocument2** document) noexcept {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2,
                          reinterpret_cast<void**>(document));
}

HRESULT LoadDocument(IXMLDOMDocument2* document, const VARIANT& source) noexcept {
  // Loading is asynchronous by default; without this, load could return before the tree is there
  // to query.
  document->put_async(VARIANT_FALSE);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  const HRESULT hr = document->load(source, &loaded);
  if (FAILED(hr)) return hr;
  // Malformed XML comes back as a success code with loaded false, so testing hr alone would accept
  // an empty document.
  return loaded == VARIANT_TRUE ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CreateXmlDocument(IXMLDOMDocument2** document) noexcept {
  if (!document) return E_POINTER;
  *document = nullptr;
  HRESULT hr = CreateDocumentBy(u"Msxml2.DOMDocument.4.0", document);
  // The second ProgID is tried when the first class is not registered, cannot be created or yields
  // no document; only the second result is then reported.
  if (FAILED(hr) || !*document) hr = CreateDocumentBy(u"Microsoft.XMLDOM", document);
  if (FAILED(hr)) return hr;
  if (!*document) return E_FAIL;
  (*document)->setProperty(Bstr(u"SelectionLanguage").Get(), Variant(u"XPath"));
  // Neither setProperty result is checked, so a parser that rejects one of these properties is
  // still returned.
  Variant newParser;
  newParser.vt = VT_BOOL;
  newParser.boolVal = VARIANT_TRUE;
  (*document)->setProperty(Bstr(u"NewParser").Get(), newParser);
  return hr;
}

HRESULT WriteClsidAttribute(IXMLDOMElement* element, IUnknown* object, CLSID* clsid) noexcept {
  if (!element || !object) return E_POINTER;
  CLSID own{};
  HRESULT hr = E_NOINTERFACE;
  ComPtr<IPersist> persist;
  ComPtr<IZLXmlPersist> xml;
  // IPersist decides when the object has it: if its GetClassID fails, that error is returned and
  // IZLXmlPersist is not asked.
  if (SUCCEEDED(object->QueryInterface(IID_IPersist, persist.ReleaseAndGetVoidAddressOf())))
    hr = persist->GetClassID(&own);
  // The persistence template answers GetClassID through IZLXmlPersist too.
  else if (SUCCEEDED(object->QueryInterface(IID_IZLXmlPersist, xml.ReleaseAndGetVoidAddressOf())))
    hr = xml->GetClassID(&own);
  if (FAILED(hr)) return hr;
  // Filled before the attribute is written, so the caller has the class id even when setAttribute
  // fails.
  if (clsid) *clsid = own;
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminator.
  OLECHAR text[39];
  if (!StringFromGUID2(own, text, 39)) return E_FAIL;
  return element->setAttribute(Bstr(u"clsid").Get(), Variant(text));
}

HRESULT PrettyPrintXmlDocument(IXMLDOMDocument* document) noexcept {
  if (!document) return E_POINTER;
  ComPtr<IXMLDOMDocument2> stylesheet;
  HRESULT hr = CreateXmlDocument(stylesheet.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  VARIANT_BOOL parsed = VARIANT_FALSE;
  // The platform holds the one copy of the indenting stylesheet.
  const Bstr text(platform::Utf8ToUtf16(platform::IndentStylesheet()));
  hr = stylesheet->loadXML(text.Get(), &parsed);
  if (FAILED(hr)) return hr;
  if (parsed != VARIANT_TRUE) return E_FAIL;
  Variant target(static_cast<IDispatch*>(document));
  // The document is both source and target of the transform, so the indented tree replaces the
  // original content in place and callers keep the same pointer.
  return document->transformNodeToObject(stylesheet.Get(), target);
}

HRESULT SaveObjectToXmlFile(IUnknown* object, VARIANT destination, LPCOLESTR rootName,
                            BOOL writeClsid, BOOL prettyPrint) noexcept {
  if (!object) return E_POINTER;
  ComPtr<IZLXmlPersist> persist;
  if (FAILED(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  ComPtr<IXMLDOMDocument2> document;
  HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMProcessingInstruction> declaration;
  // Appended before the root because an XML declaration has to come first. If it cannot be
  // created, the save goes on without one.
  if (SUCCEEDED(document->createProcessingInstruction(Bstr(u"xml").Get(),
                                                      Bstr(u"version='1.0'").Get(),
                                                      declaration.ReleaseAndGetAddressOf()))) {
    ComPtr<IXMLDOMNode> appended;
    document->appendChild(declaration.Get(), appended.ReleaseAndGetAddressOf());
  }
  Bstr name;
  // A caller's root name wins; the object is asked for its own tag name only when none is given.
  if (rootName)
    name = Bstr(rootName);
  else if (FAILED(hr = persist->GetTagName(name.Out())))
    return hr;
  ComPtr<IXMLDOMElement> root;
  hr = document->createElement(name.Get(), root.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> appended;
  hr = document->appendChild(root.Get(), appended.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // The result is ignored on purpose of the flow below: an object that cannot give a class id is
  // still saved, just without the attribute.
  if (writeClsid) WriteClsidAttribute(root.Get(), object);
  hr = persist->Save(0, root.Get());
  if (FAILED(hr)) return hr;
  hr = document->put_async(VARIANT_FALSE);
  if (FAILED(hr)) return hr;
  // Runs after the object has written its content, as it indents what is there. A failure here
  // does not stop the save.
  if (prettyPrint) PrettyPrintXmlDocument(document.Get());
  hr = document->save(destination);
  // Folds other success codes such as S_FALSE into S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT SaveObjectToXmlFile(IUnknown* object, LPCOLESTR path, LPCOLESTR rootName, BOOL writeClsid,
                            BOOL prettyPrint) noexcept {
  Variant destination(path ? path : u"");
  // With a path given, a null string can only mean that its allocation failed.
  if (path && !destination.bstrVal) return E_OUTOFMEMORY;
  return SaveObjectToXmlFile(object, destination, rootName, writeClsid, prettyPrint);
}

HRESULT LoadObjectFromXmlFile(IUnknown* object, VARIANT source, LPCOLESTR nodePath) noexcept {
  if (!object || !nodePath) return E_POINTER;
  // Only a string is checked as a path; a source of another type goes straight to the document's
  // load.
  if (source.vt == VT_BSTR && !PathExists(source.bstrVal)) return E_INVALIDARG;
  ComPtr<IZLXmlPersist> persist;
  if (FAILED(object->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  ComPtr<IXMLDOMDocument2> document;
  HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = LoadDocument(document.Get(), source);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> node;
  hr = document->selectSingleNode(Bstr(nodePath).Get(), node.ReleaseAndGetAddressOf());
  // A query without a match succeeds with a null node, so both are tested. An invalid XPath
  // expression ends in the same E_FAIL.
  if (FAILED(hr) || !node) return E_FAIL;
  return persist->Load(0, node.Get());
}

HRESULT LoadObjectFromXmlFile(IUnknown* object, LPCOLESTR path, LPCOLESTR nodePath) noexcept {
  Variant source(path ? path : u"");
  return LoadObjectFromXmlFile(object, source, nodePath);
}

HRESULT CreateObjectFromXmlFile(LPCOLESTR path, IUnknown** object, BOOL load,
                                const CZLAllowedClasses* allowed) noexcept {
  if (!object || !path) return E_POINTER;
  *object = nullptr;
  ComPtr<IXMLDOMDocument2> document;
  HRESULT hr = CreateXmlDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  hr = LoadDocument(document.Get(), Variant(path));
  if (FAILED(hr)) return hr;
  // The document element, not the first child: the declaration comes first.
  ComPtr<IXMLDOMElement> root;
  hr = document->get_documentElement(root.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !root) return E_FAIL;
  hr = CreateObjectFromXml(root.Get(), object, nullptr, allowed);
  if (FAILED(hr)) return hr;
  // Creation alone does not read the object's content; with load false the caller receives it in
  // its initial state.
  if (!load) return hr;
  return LoadObjectFromXml(0, root.Get(), *object);
}

template <class Child>
HRESULT SaveChildObjectsToXml(IXMLDOMNode* parent, LPCOLESTR containerName, BOOL writeClsid,
                              const CZLHashMap<ComPtr<Child>>& children) noexcept {
  ComPtr<IXMLDOMElement> parentElement;
  // The parent must be an element. The queried pointer serves only as this test, and the work
  // below uses parent itself.
  if (!parent || FAILED(parent->QueryInterface(IID_IXMLDOMElement,
                                               parentElement.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  ComPtr<IXMLDOMDocument> document;
  // New elements are created by the document that owns parent, so they can be inserted there.
  if (FAILED(parent->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  const Bstr container(containerName ? containerName : u"");
  ComPtr<IXMLDOMElement> list;
  HRESULT hr = document->createElement(container.Get(), list.ReleaseAndGetAddressOf());
  if (!list) return FAILED(hr) ? hr : E_FAIL;
  // Counts only children that are written. If A, B and C are visited in that order and B has no
  // IZLXmlPersist, A gets 0 and C gets 1, without a gap.
  LONG position = 0;
  // A child that fails to save fails the list, before the document changes:
  // a list missing a child must not replace one that holds it.
  hr = S_OK;
  children.ForEach([&](const std::u16string& key, const ComPtr<Child>& child) {
    // The walk is not stopped after a failure; the remaining visits return here, which keeps the
    // first error in hr.
    if (FAILED(hr)) return;
    ComPtr<IZLXmlPersist> persist;
    if (!child ||
        FAILED(child->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf())))
      return;  // no XML form: not part of the list
    Bstr tag;
    hr = persist->GetTagName(tag.Out());
    if (FAILED(hr)) return;
    ComPtr<IXMLDOMElement> element;
    hr = document->createElement(tag.Get(), element.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr) && !element) hr = E_FAIL;
    if (SUCCEEDED(hr))
      hr = element->setAttribute(Bstr(u"Name").Get(), Variant(std::u16string_view{key}));
    if (SUCCEEDED(hr))
      hr = element->setAttribute(Bstr(u"item-pos").Get(), Variant(static_cast<INT>(position++)));
    if (SUCCEEDED(hr)) hr = SaveObjectToXml(0, element.Get(), child.Get(), writeClsid, nullptr);
    ComPtr<IXMLDOMNode> appended;
    if (SUCCEEDED(hr)) hr = list->appendChild(element.Get(), appended.ReleaseAndGetAddressOf());
  });
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> existing;
  // The container name serves as an XPath relative to parent. A plain name matches only direct
  // children, which replaceChild requires. If the query fails, existing stays null and the list is
  // appended.
  parent->selectSingleNode(container.Get(), existing.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> result;
  if (existing)
    return parent->replaceChild(list.Get(), existing.Get(), result.ReleaseAndGetAddressOf());
  return parent->appendChild(list.Get(), result.ReleaseAndGetAddressOf());
}

// The template body is visible only in this file, so a map of another child type needs its own
// instantiation here to link.
template HRESULT SaveChildObjectsToXml(IXMLDOMNode*, LPCOLESTR, BOOL,
                                       const CZLHashMap<ComPtr<IUnknown>>&) noexcept;
template HRESULT SaveChildObjectsToXml(IXMLDOMNode*, LPCOLESTR, BOOL,
                                       const CZLHashMap<ComPtr<IZLBindContext>>&) noexcept;
