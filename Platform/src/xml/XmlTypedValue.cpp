/*
 * Marks an element as Base64 content through a namespaced attribute and converts between raw bytes
 * and the element's text. SetBinaryValue accepts an element only once it carries that mark,
 * whether SetDataType put it there or the tree already had it. Reading does not look at the mark:
 * GetBinaryValue decodes whatever text the element holds.
 */
#include "xml/XmlTypedValue.h"

#include "platform/base64.h"
#include "xml/XmlText.h"

namespace platform::xml {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

xmlAttrPtr DataTypeAttribute(xmlNodePtr element) {
  for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next)
    if (a->ns != nullptr && xmlStrEqual(a->ns->href, X(kDataTypesNamespace)) &&
        xmlStrEqual(a->name, X("dt")))
      return a;
  return nullptr;
}

xmlNsPtr DataTypesNamespaceOn(DocumentCore& document, xmlNodePtr element) {
  // Only declarations on the element itself count, not those of its ancestors. One without a
  // prefix is passed over, because an unprefixed attribute is in no namespace.
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next)
    if (ns->prefix != nullptr && xmlStrEqual(ns->href, X(kDataTypesNamespace))) return ns;
  // "dt" as the Windows library writes it; another prefix only when the
  // element already binds "dt" to something else.
  std::string prefix = "dt";
  // A null result is taken to mean that the prefix is in use, so the names tried run dt, dt1, dt2
  // and so on up to dt98.
  for (int suffix = 1; suffix < 100; ++suffix) {
    xmlNsPtr ns = document.DeclareNamespace(element, X(prefix.c_str()), X(kDataTypesNamespace));
    if (ns != nullptr) return ns;
    prefix = "dt" + std::to_string(suffix);
  }
  return nullptr;
}

}  // namespace

bool GetDataType(xmlNodePtr element, std::string& type) {
  type.clear();
  if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
  xmlAttrPtr attribute = DataTypeAttribute(element);
  if (attribute == nullptr) return false;
  type = NodeText(reinterpret_cast<xmlNodePtr>(attribute), false);
  return true;
}

HRESULT SetDataType(DocumentCore& document, xmlNodePtr element, const std::string& type) {
  if (element == nullptr || element->type != XML_ELEMENT_NODE || type != kBinBase64) return E_FAIL;
  if (xmlAttrPtr existing = DataTypeAttribute(element)) {
    if (NodeText(reinterpret_cast<xmlNodePtr>(existing), false) == type) return S_OK;
    return document.SetText(reinterpret_cast<xmlNodePtr>(existing), type);
  }
  xmlNsPtr ns = DataTypesNamespaceOn(document, element);
  if (ns == nullptr) return E_FAIL;
  // xmlNewNsProp does not look for an attribute of the same name; the search above is what
  // prevents a duplicate.
  return xmlNewNsProp(element, ns, X("dt"), X(kBinBase64)) != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetBinaryValue(DocumentCore& document, xmlNodePtr element, const std::uint8_t* bytes,
                       std::size_t size) {
  std::string type;
  if (!GetDataType(element, type) || type != kBinBase64) return E_FAIL;
  return document.SetText(element,
                          platform::Base64Encode(std::span<const std::uint8_t>(bytes, size)));
}

HRESULT GetBinaryValue(xmlNodePtr element, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  const std::string text = NodeText(element, false);
  return platform::Base64Decode(std::string_view(text), bytes) ? S_OK : E_FAIL;
}

}  // namespace platform::xml
