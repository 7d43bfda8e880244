/*
 * Turns text, module resources and files into DOM documents, and reads or changes single values in
 * them through HRESULTs and caller-owned out pointers. NewDocument creates the document for both
 * paths: text goes through LoadXmlDocument, on which the root node, resource and Resolve functions
 * build, and files go through the three-argument LoadXmlFile. The paths treat malformed input
 * differently: text still answers S_OK with an empty document, while a file answers a failure. No
 * state is kept between calls. An out pointer that gets released or freed here must hold null or a
 * live value on entry.
 */
#include "XmlHelpers.h"

#include <algorithm>
#include <string>

#include "DriverHelpers.h"
#include "platform/bstr.h"
#include "platform/codepage.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/crt.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/unicode.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

HRESULT NewDocument(ComPtr<IXMLDOMDocument>& document) {
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, document.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!document) return E_POINTER;
  // With asynchronous loading off, a load returns only after parsing has ended, so the loaded flag
  // and the parse error can be read straight afterwards.
  document->put_async(VARIANT_FALSE);
  document->put_resolveExternals(VARIANT_FALSE);
  return S_OK;
}

// Folds only A to Z, by adding 32: "Code" equals "CODE", but letters outside ASCII must match
// exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

HRESULT LoadXmlDocument(IXMLDOMDocument** document, LPCOLESTR text) {
  if (!document) return E_INVALIDARG;
  // The old document goes before the new one is created, so a failed creation leaves the caller
  // with null, not with the previous document.
  if (*document) {
    (*document)->Release();
    *document = nullptr;
  }
  ComPtr<IXMLDOMDocument> created;
  HRESULT hr = NewDocument(created);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // A text that does not parse leaves the document empty; callers test it.
  created->loadXML(Bstr(text ? text : u"").Get(), &loaded);
  *document = created.Detach();
  return S_OK;
}

HRESULT LoadXmlRootNode(IXMLDOMNode** node, LPCOLESTR text) {
  if (!node) return E_INVALIDARG;
  if (*node) {
    (*node)->Release();
    *node = nullptr;
  }
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(), text);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> first;
  // node() matches comments and processing instructions as well as elements, so a text that begins
  // with a comment hands out that comment and not the root element.
  hr = document->selectSingleNode(Bstr(u"./child::node()").Get(), first.ReleaseAndGetAddressOf());
  // A selection without a match answers S_FALSE, which FAILED would let pass. This is also where
  // text that did not parse turns into a failure, since LoadXmlDocument reports S_OK for it.
  if (hr != S_OK || !first) return E_FAIL;
  *node = first.Detach();
  return S_OK;
}

HRESULT LoadResourceText(UINT id, const char* type, std::u16string& text) {
  if (!type) return E_POINTER;
  const auto bytes = platform::FindResourceData(ThisModule(), type, id);
  if (!bytes) return E_POINTER;
  // The length is passed along with the pointer, so the resource bytes need no terminating zero.
  text = platform::AnsiToWide(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return S_OK;
}

HRESULT LoadXmlResource(UINT id, const char* type, IXMLDOMDocument** document) {
  if (!document || !type) return E_POINTER;
  std::u16string text;
  const HRESULT hr = LoadResourceText(id, type, text);
  if (FAILED(hr)) return hr;
  return LoadXmlDocument(document, text.c_str());
}

HRESULT LoadXmlFile(LPCOLESTR path, IXMLDOMDocument** document) {
  return LoadXmlFile(path, document, nullptr);
}

namespace {

// Why `document` did not load, from its parse error.
std::u16string LoadFailureCause(IXMLDOMDocument* document) {
  ComPtr<IXMLDOMParseError> error;
  LONG code = 0;
  if (FAILED(document->get_parseError(error.ReleaseAndGetAddressOf())) || !error ||
      FAILED(error->get_errorCode(&code)))
    return u"it could not be read.";
  // System errors carry the Win32 facility: 0x80070002, for example, has facility 7 and gets the
  // system's message. Other codes, and system codes without a message, go on to the parser's
  // reason.
  if (HRESULT_FACILITY(code) == FACILITY_WIN32) {
    std::u16string text = platform::GetSystemMessageText(static_cast<HRESULT>(code));
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
    if (!text.empty()) return text;
  }
  Bstr reason;
  error->get_reason(reason.Out());
  LONG line = 0;
  error->get_line(&line);
  std::u16string text(reason.View());
  if (text.empty()) text = u"it is not a well-formed XML document";
  if (line > 0) text += u" (line " + platform::Utf8ToUtf16(std::to_string(line)) + u")";
  if (text.back() != u'.') text += u'.';
  return text;
}

}  // namespace

HRESULT LoadXmlFile(LPCOLESTR path, IXMLDOMDocument** document, std::u16string* cause) {
  if (!path || !document) return E_POINTER;
  ComPtr<IXMLDOMDocument> created;
  HRESULT hr = NewDocument(created);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  platform::Variant source(path);
  hr = created->load(source, &loaded);
  // S_FALSE counts as success for FAILED, so the flag is tested too, and a load that ends that way
  // is answered with E_FAIL. The cause is read while the failed document still exists, as it holds
  // the parse error.
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    if (cause) *cause = LoadFailureCause(created.Get());
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The caller's old document is released only once the new one has loaded, so a failed load
  // leaves it in place, unlike in LoadXmlDocument.
  if (*document) (*document)->Release();
  *document = created.Detach();
  return S_OK;
}

HRESULT LoadModuleXmlFile(LPCOLESTR name, IXMLDOMDocument** document) {
  if (!name || !document) return E_POINTER;
  Bstr folder;
  HRESULT hr = GetModuleFolder(folder.Out());
  if (FAILED(hr)) return hr;
  // Nothing is put between the two parts, so the folder text must end with its own separator.
  const std::u16string path = std::u16string(folder.View()) + name;
  return LoadXmlFile(path.c_str(), document);
}

HRESULT GetXmlAttribute(IXMLDOMNode* node, LPCOLESTR name, BSTR* value) {
  if (!node || !name || !value) return E_POINTER;
  ComPtr<IXMLDOMNamedNodeMap> attributes;
  if (node->get_attributes(attributes.ReleaseAndGetAddressOf()) != S_OK || !attributes)
    return E_POINTER;
  ComPtr<IXMLDOMNode> attribute;
  if (attributes->getNamedItem(Bstr(name).Get(), attribute.ReleaseAndGetAddressOf()) != S_OK ||
      !attribute)
    return E_POINTER;
  // The text is written over *value without freeing what it held, so callers pass an empty BSTR.
  // GetXmlNodeText differs: it frees the old one.
  return attribute->get_text(value);
}

HRESULT SetXmlAttributeText(LPCOLESTR attributeName, IXMLDOMNode* node, LPCOLESTR text) {
  if (!attributeName || !node) return E_POINTER;
  ComPtr<IXMLDOMNode> attribute;
  const HRESULT hr = node->selectSingleNode(Bstr(u"./@" + std::u16string(attributeName)).Get(),
                                            attribute.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // A missing attribute is no DOM failure, just an empty selection, so it needs its own test after
  // FAILED.
  if (!attribute) return E_POINTER;
  return attribute->put_text(Bstr(text ? text : u"").Get());
}

HRESULT GetXmlChildText(LPCOLESTR childName, IXMLDOMNode* node, BSTR* text) {
  if (!childName || !node || !text) return E_POINTER;
  const std::u16string path = u"./" + std::u16string(childName);
  // The name becomes part of an XPath, so a relative path such as "A/B" also works as childName.
  return GetXmlNodeText(text, path.c_str(), node);
}

HRESULT GetXmlNodeText(BSTR* text, LPCOLESTR xpath, IXMLDOMNode* node) {
  if (!text) return E_INVALIDARG;
  if (!xpath || !node) return E_FAIL;
  ComPtr<IXMLDOMNode> found;
  if (node->selectSingleNode(Bstr(xpath).Get(), found.ReleaseAndGetAddressOf()) != S_OK || !found)
    return E_FAIL;
  Bstr value;
  if (FAILED(found->get_text(value.Out()))) return E_FAIL;
  // The old string is freed only after the new text has been read, which keeps it intact on every
  // failure above. Freeing null is allowed.
  SysFreeString(*text);
  *text = value.Detach();
  return S_OK;
}

HRESULT RemoveEmptyFieldNodes(IXMLDOMNode* record, const std::vector<std::u16string>& keep) {
  if (!record) return E_POINTER;
  ComPtr<IXMLDOMNode> child;
  HRESULT hr = record->get_lastChild(child.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  while (child) {
    ComPtr<IXMLDOMNode> previous;
    // The sibling is fetched before the removal, because a removed node no longer has siblings and
    // the walk would stop there.
    child->get_previousSibling(previous.ReleaseAndGetAddressOf());
    Bstr text;
    Bstr name;
    child->get_text(text.Out());
    child->get_nodeName(name.Out());
    const bool kept = std::any_of(keep.begin(), keep.end(), [&](const std::u16string& each) {
      return EqualsNoCase(each, name.View());
    });
    // An element's text includes that of its descendants, so <A><B/></A> counts as empty and is
    // removed whole, and attributes do not save a child.
    if (text.Length() == 0 && !kept) {
      ComPtr<IXMLDOMNode> removed;
      hr = record->removeChild(child.Get(), removed.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
    }
    child = previous;
  }
  return S_OK;
}

HRESULT BuildResolveRequest(LPCOLESTR field, LPCOLESTR table,
                            const std::vector<std::u16string>& parameters,
                            IXMLDOMElement** resolve) {
  if (!resolve) return E_POINTER;
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = LoadXmlDocument(document.ReleaseAndGetAddressOf(),
                               u"<Resolve><Field/><Table/><Param/></Resolve>");
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> root;
  hr = document->get_documentElement(root.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !root) return FAILED(hr) ? hr : E_FAIL;
  ComPtr<IXMLDOMNode> fieldNode, tableNode, paramNode;
  root->selectSingleNode(Bstr(u"Field").Get(), fieldNode.ReleaseAndGetAddressOf());
  root->selectSingleNode(Bstr(u"Table").Get(), tableNode.ReleaseAndGetAddressOf());
  root->selectSingleNode(Bstr(u"Param").Get(), paramNode.ReleaseAndGetAddressOf());
  if (!fieldNode || !tableNode || !paramNode) return E_FAIL;
  if (FAILED(hr = fieldNode->put_text(Bstr(field ? field : u"").Get()))) return hr;
  if (FAILED(hr = tableNode->put_text(Bstr(table ? table : u"").Get()))) return hr;
  if (!parameters.empty()) {
    // For the parameters a, b, c the template takes c, and the loop appends copies holding a and
    // then b, giving c, a, b. With one parameter the loop does not run.
    if (FAILED(hr = paramNode->put_text(Bstr(parameters.back()).Get()))) return hr;
    for (size_t i = 0; i + 1 < parameters.size(); ++i) {
      ComPtr<IXMLDOMNode> copy;
      if (FAILED(hr = paramNode->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf()))) return hr;
      if (FAILED(hr = copy->put_text(Bstr(parameters[i]).Get()))) return hr;
      ComPtr<IXMLDOMNode> appended;
      if (FAILED(hr = root->appendChild(copy.Get(), appended.ReleaseAndGetAddressOf()))) return hr;
    }
  }
  // Every failure returns before this point, so the caller's previous element is given up only
  // when a complete request replaces it.
  if (*resolve) (*resolve)->Release();
  *resolve = root.Detach();
  return S_OK;
}

HRESULT ReadXmlAttributeValue(IXMLDOMElement* element, LPCOLESTR name, platform::Variant& value) {
  // Clearing first means that a failure or an absent attribute never leaves an earlier call's
  // value behind. The element itself must not be null.
  value.Clear();
  const HRESULT hr = element->getAttribute(Bstr(name).Get(), value.Out());
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE || value.vt == VT_NULL || value.vt == VT_EMPTY) return S_FALSE;
  return S_OK;
}

HRESULT ReadXmlNumber(IXMLDOMElement* element, LPCOLESTR name, VARTYPE type,
                      platform::Variant& value) {
  const HRESULT hr = ReadXmlAttributeValue(element, name, value);
  // S_FALSE leaves here as well, so an absent attribute stays distinct from a number: converting
  // an empty variant would succeed and give 0.
  if (hr != S_OK) return hr;
  return VariantChangeType(&value, &value, 0, type);
}
