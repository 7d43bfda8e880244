/*
 * Keeps one XML document whose first Table element stays in place while the nodes of each change
 * come and go behind it. Create must succeed first; until then the other steps answer E_POINTER
 * and Xml gives an empty text. A change then runs AppendChange, Send and RemoveAppended.
 * AppendChange cleans up only when it fails, so after a success the caller has to call
 * RemoveAppended, or the next change is sent together with the old nodes.
 */
#include "RecordSetDocument.h"

#include "CSportsDBClient.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

constexpr char16_t kTemplate[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Records><Table name=\"\" action=\"\"/></Records>";

// Setting an attribute needs the element interface, so a node of another type fails at
// QueryInterface. setAttribute creates the attribute or overwrites it, and a null value is written
// as an empty text.
HRESULT SetAttribute(IXMLDOMNode* node, LPCOLESTR name, LPCOLESTR value) {
  ComPtr<IXMLDOMElement> element;
  HRESULT hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  return element->setAttribute(Bstr(name).Get(), platform::Variant(value ? value : u""));
}

}  // namespace

HRESULT RecordSetDocument::Create() {
  return LoadXmlDocument(document_.ReleaseAndGetAddressOf(), kTemplate);
}

HRESULT RecordSetDocument::Root(ComPtr<IXMLDOMNode>& root) const {
  if (!document_) return E_POINTER;
  const HRESULT hr =
      document_->selectSingleNode(Bstr(u"/child::node()").Get(), root.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  // selectSingleNode can succeed without a match and leave the pointer null; that case becomes
  // E_FAIL so that callers may use the node unchecked.
  return root ? S_OK : E_FAIL;
}

// The path is relative to the root and the first match wins. Table copies are appended behind the
// original, so this keeps finding the original while a change is in the document.
HRESULT RecordSetDocument::FirstTable(ComPtr<IXMLDOMNode>& table) const {
  ComPtr<IXMLDOMNode> root;
  HRESULT hr = Root(root);
  if (FAILED(hr)) return hr;
  hr = root->selectSingleNode(Bstr(u"Table").Get(), table.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return table ? S_OK : E_FAIL;
}

HRESULT RecordSetDocument::SetTable(LPCOLESTR name, LPCOLESTR action) {
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = FirstTable(table);
  if (FAILED(hr)) return hr;
  hr = SetXmlAttributeText(u"name", table.Get(), name);
  if (FAILED(hr)) return hr;
  return SetXmlAttributeText(u"action", table.Get(), action);
}

HRESULT RecordSetDocument::Append(IXMLDOMNode* node) {
  if (!node) return E_POINTER;
  ComPtr<IXMLDOMNode> root;
  HRESULT hr = Root(root);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> added;
  // appendChild moves the node instead of copying it. A record still needed elsewhere has to go
  // through CopyRecord first.
  return root->appendChild(node, added.ReleaseAndGetAddressOf());
}

HRESULT RecordSetDocument::AppendChange(HRESULT built, LPCOLESTR table, LPCOLESTR action,
                                        std::initializer_list<IXMLDOMNode*> nodes,
                                        LPCOLESTR updateAction) {
  HRESULT hr = built;
  if (SUCCEEDED(hr)) hr = SetTable(table, action);
  // The first failure stops the work: hr is tested before each node, so the later ones are
  // skipped. A null node counts as a failure too, through Append's E_POINTER.
  for (IXMLDOMNode* node : nodes)
    if (SUCCEEDED(hr)) hr = Append(node);
  if (SUCCEEDED(hr)) hr = AppendTableCopy(u"NEWUPDATE", updateAction);
  // The result of the clean-up is dropped on purpose of the return value: the caller gets the
  // failure that stopped the change. Everything behind the first Table goes, including nodes
  // appended before this call.
  if (FAILED(hr)) RemoveAppended();
  return hr;
}

HRESULT RecordSetDocument::AppendTableCopy(LPCOLESTR name, LPCOLESTR action) {
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = FirstTable(table);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> copy;
  // The copy is deep and has no parent yet, so its name and action can be set without touching the
  // first Table; it joins the document only once both are in place.
  hr = table->cloneNode(VARIANT_TRUE, copy.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!copy) return E_FAIL;
  hr = SetXmlAttributeText(u"name", copy.Get(), name);
  if (FAILED(hr)) return hr;
  hr = SetXmlAttributeText(u"action", copy.Get(), action);
  if (FAILED(hr)) return hr;
  return Append(copy.Get());
}

HRESULT RecordSetDocument::Send() {
  if (!document_) return E_POINTER;
  return CSportsDBClient::Instance().PersistDocument(document_.Get());
}

HRESULT RecordSetDocument::RemoveAppended() {
  ComPtr<IXMLDOMNode> table;
  HRESULT hr = FirstTable(table);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMNode> root;
  hr = Root(root);
  if (FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IXMLDOMNode> next;
    // The sibling is asked for anew on each pass, because a removal brings the next node up behind
    // the Table. With a Record, a Resolve and a second Table there, three passes remove and the
    // fourth finds null and ends.
    hr = table->get_nextSibling(next.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!next) return S_OK;
    ComPtr<IXMLDOMNode> removed;
    hr = root->removeChild(next.Get(), removed.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
}

std::u16string RecordSetDocument::Xml() const {
  if (!document_) return {};
  Bstr xml;
  if (FAILED(document_->get_xml(xml.Out()))) return {};
  return std::u16string(xml.View());
}

HRESULT RecordSetDocument::CopyRecord(IXMLDOMNode* record, LPCOLESTR table, IXMLDOMNode** copy) {
  if (!record || !copy) return E_POINTER;
  *copy = nullptr;
  ComPtr<IXMLDOMNode> clone;
  HRESULT hr = record->cloneNode(VARIANT_TRUE, clone.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!clone) return E_FAIL;
  // The attribute is set on the clone, so the source record stays as it was. Until this has
  // succeeded `*copy` remains null; afterwards Detach hands the reference to the caller, who must
  // release it.
  hr = SetAttribute(clone.Get(), u"Table", table);
  if (FAILED(hr)) return hr;
  *copy = clone.Detach();
  return S_OK;
}
