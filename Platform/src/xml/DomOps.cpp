// The IXMLDOMNode members, shared by the document and every node kind. Each
// runs with the document locked (DocumentCall) or locks what it needs.
#include <cstring>

#include "platform/unicode.h"
#include "xml/DomCollections.h"
#include "xml/DomObjects.h"
#include "xml/XmlText.h"
#include "xml/XmlTypedValue.h"
#include "xml/XmlWriter.h"
#include "xml/XmlXPath.h"

namespace platform::xml::ops {
namespace {

// Joins prefix and local name: prefix a and name item give "a:item". An absent or empty prefix
// leaves the bare name, without a leading colon. ElementsByTagName matches against this same form.
std::string QualifiedName(xmlNodePtr node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr && *node->ns->prefix != 0) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  if (node->name != nullptr) name += reinterpret_cast<const char*>(node->name);
  return name;
}

bool IsDocument(xmlNodePtr node) { return node->type == XML_DOCUMENT_NODE; }

// Answers for a relation the node cannot have: the out pointer is nulled and the status is
// S_FALSE, a success code, so FAILED does not catch it.
HRESULT NullOut(void* out) {
  if (out == nullptr) return E_POINTER;
  *static_cast<void**>(out) = nullptr;
  return S_FALSE;
}

}  // namespace

HRESULT NodeName(DocumentCall& c, BSTR* name) {
  switch (c.node->type) {
    case XML_TEXT_NODE:
      return ReturnText("#text", name);
    case XML_CDATA_SECTION_NODE:
      return ReturnText("#cdata-section", name);
    case XML_COMMENT_NODE:
      return ReturnText("#comment", name);
    case XML_DOCUMENT_NODE:
      return ReturnText("#document", name);
    case XML_DOCUMENT_FRAG_NODE:
      return ReturnText("#document-fragment", name);
    default:
      return ReturnText(QualifiedName(c.node), name);
  }
}

HRESULT NodeValue(DocumentCall& c, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  // VariantInit overwrites without releasing, so the caller's VARIANT must not own anything on
  // entry. After a failure further down it stays VT_EMPTY.
  VariantInit(value);
  std::string text;
  // A node kind without a value is reported as VT_NULL with S_OK, which keeps it distinct from a
  // value that is an empty string.
  if (!xml::NodeValue(c.node, text)) {
    value->vt = VT_NULL;
    return S_OK;
  }
  BSTR out = nullptr;
  const HRESULT hr = ReturnText(text, &out);
  if (FAILED(hr)) return hr;
  value->vt = VT_BSTR;
  value->bstrVal = out;
  return S_OK;
}

HRESULT PutNodeValue(DocumentCall& c, const VARIANT& value) {
  std::string ignored;
  // This read only tests whether the node kind carries a value; the text is dropped. Kinds without
  // one fail before the VARIANT is converted.
  if (!xml::NodeValue(c.node, ignored)) return E_FAIL;
  BSTR text = nullptr;
  const HRESULT hr = VariantToText(value, &text);
  if (FAILED(hr)) return hr;
  // The std::string holds its own copy, so the BSTR can be freed before SetText runs and does not
  // leak if SetText fails.
  const std::string utf8 = TextOf(text);
  SysFreeString(text);
  return c.Doc().SetText(c.node, utf8);
}

HRESULT NodeType(DocumentCall& c, DOMNodeType* type) {
  if (type == nullptr) return E_POINTER;
  switch (c.node->type) {
    case XML_ELEMENT_NODE:
      *type = NODE_ELEMENT;
      break;
    case XML_ATTRIBUTE_NODE:
      *type = NODE_ATTRIBUTE;
      break;
    case XML_TEXT_NODE:
      *type = NODE_TEXT;
      break;
    case XML_CDATA_SECTION_NODE:
      *type = NODE_CDATA_SECTION;
      break;
    case XML_ENTITY_REF_NODE:
      *type = NODE_ENTITY_REFERENCE;
      break;
    case XML_PI_NODE:
      *type = NODE_PROCESSING_INSTRUCTION;
      break;
    case XML_COMMENT_NODE:
      *type = NODE_COMMENT;
      break;
    case XML_DOCUMENT_NODE:
      *type = NODE_DOCUMENT;
      break;
    case XML_DOCUMENT_FRAG_NODE:
      *type = NODE_DOCUMENT_FRAGMENT;
      break;
    // Any other libxml2 kind, a DTD node for instance, is NODE_INVALID, and the call still
    // succeeds.
    default:
      *type = NODE_INVALID;
      break;
  }
  return S_OK;
}

HRESULT ParentNode(DocumentCall& c, IXMLDOMNode** parent) {
  // In libxml2 an attribute's parent field points to its owning element, but in the DOM an
  // attribute has no parent, so the field must not be returned.
  if (c.node->type == XML_ATTRIBUTE_NODE) return NullOut(parent);
  return ReturnNode(c.Doc(), c.node->parent, parent);
}

HRESULT ChildNodes(NodeAccess& self, IXMLDOMNodeList** list) { return CreateChildList(self, list); }

HRESULT FirstChild(DocumentCall& c, IXMLDOMNode** child) {
  return ReturnNode(c.Doc(), FirstListedChild(c.node), child);
}

HRESULT LastChild(DocumentCall& c, IXMLDOMNode** child) {
  return ReturnNode(c.Doc(), LastListedChild(c.node), child);
}

HRESULT PreviousSibling(DocumentCall& c, IXMLDOMNode** sibling) {
  // libxml2 chains the attributes of an element through prev and next. Without this test a
  // neighbouring attribute would come back as a sibling.
  if (c.node->type == XML_ATTRIBUTE_NODE || IsDocument(c.node)) return NullOut(sibling);
  return ReturnNode(c.Doc(), PreviousListed(c.node), sibling);
}

HRESULT NextSibling(DocumentCall& c, IXMLDOMNode** sibling) {
  if (c.node->type == XML_ATTRIBUTE_NODE || IsDocument(c.node)) return NullOut(sibling);
  return ReturnNode(c.Doc(), NextListed(c.node), sibling);
}

HRESULT Attributes(NodeAccess& self, IXMLDOMNamedNodeMap** map) {
  if (map == nullptr) return E_POINTER;
  *map = nullptr;
  {
    // The inner scope ends this DocumentCall before CreateAttributeMap runs, since that takes the
    // NodeAccess itself and not a call already entered. Non-elements leave with S_FALSE and a null
    // map.
    DocumentCall call;
    call.Enter(self);
    if (call.node->type != XML_ELEMENT_NODE) return S_FALSE;
  }
  return CreateAttributeMap(self, map);
}

HRESULT InsertBefore(NodeAccess& self, IXMLDOMNode* newChild, const VARIANT& reference,
                     IXMLDOMNode** out) {
  // Cleared ahead of all checks, so each failure below leaves the caller with null and not a stale
  // pointer.
  if (out != nullptr) *out = nullptr;
  AccessRef child(newChild);
  if (!child) return E_INVALIDARG;
  // Stays empty when there is no reference child: a null object pointer, VT_EMPTY, VT_NULL, or
  // VT_ERROR, which is how automation passes an omitted argument. beforeNode is then null. Any
  // other non-object type is E_INVALIDARG.
  std::optional<AccessRef> before;
  if (reference.vt == VT_UNKNOWN || reference.vt == VT_DISPATCH) {
    IUnknown* object =
        reference.vt == VT_UNKNOWN ? reference.punkVal : static_cast<IUnknown*>(reference.pdispVal);
    if (object != nullptr) {
      AccessRef found(object);
      if (!found) return E_INVALIDARG;
      // Builds a second AccessRef from the same NodeAccess, because found ends with this block
      // while the reference is needed after the documents are entered.
      before.emplace(*found.get());
    }
  } else if (reference.vt != VT_EMPTY && reference.vt != VT_NULL && reference.vt != VT_ERROR) {
    return E_INVALIDARG;
  }
  PairCall call;
  // Enters both nodes together, as the new child may come from another document. This node becomes
  // firstNode and the child secondNode.
  call.Enter(self, *child.get());
  xmlNodePtr beforeNode = nullptr;
  if (before) {
    // The reference child must be on this node's document, which PairCall does not establish
    // because it knows only the other two nodes. Its raw node is read only after this test.
    if (!(*before)->IsOn(&call.First())) return E_INVALIDARG;
    beforeNode = (*before)->Node();
  }
  const HRESULT hr = call.First().Insert(call.firstNode, call.secondNode, beforeNode);
  // A caller that passes no out pointer still gets the insertion; only the wrapping of the result
  // is skipped.
  if (FAILED(hr) || out == nullptr) return hr;
  return ReturnNode(call.First(), call.secondNode, out);
}

HRESULT ReplaceChild(NodeAccess& self, IXMLDOMNode* newChild, IXMLDOMNode* oldChild,
                     IXMLDOMNode** out) {
  if (out != nullptr) *out = nullptr;
  AccessRef replacement(newChild);
  AccessRef old(oldChild);
  if (!replacement || !old) return E_INVALIDARG;
  PairCall call;
  call.Enter(self, *replacement.get());
  // Only the replacement may come from a different document; the old child has to be on this one.
  if (!old->IsOn(&call.First())) return E_INVALIDARG;
  xmlNodePtr oldNode = old->Node();
  const HRESULT hr = call.First().Replace(call.firstNode, call.secondNode, oldNode);
  if (FAILED(hr) || out == nullptr) return hr;
  // Hands back the node that was replaced, not the new one.
  return ReturnNode(call.First(), oldNode, out);
}

HRESULT RemoveChild(NodeAccess& self, IXMLDOMNode* child, IXMLDOMNode** out) {
  if (out != nullptr) *out = nullptr;
  AccessRef removed(child);
  if (!removed) return E_INVALIDARG;
  DocumentCall call;
  call.Enter(self);
  // This compares documents only and does not show that the child sits under this node. Remove is
  // given both nodes.
  if (!removed->IsOn(&call.Doc())) return E_INVALIDARG;
  // The raw pointer is taken before the removal so that the same node can be wrapped and returned
  // afterwards.
  xmlNodePtr node = removed->Node();
  const HRESULT hr = call.Doc().Remove(call.node, node);
  if (FAILED(hr) || out == nullptr) return hr;
  return ReturnNode(call.Doc(), node, out);
}

HRESULT HasChildNodes(DocumentCall& c, VARIANT_BOOL* has) {
  if (has == nullptr) return E_POINTER;
  // Uses the same lookup as FirstChild, so the two agree on whether there is a child. The answer
  // is given twice, in the out value and as S_OK or S_FALSE.
  const bool any = FirstListedChild(c.node) != nullptr;
  *has = any ? VARIANT_TRUE : VARIANT_FALSE;
  return any ? S_OK : S_FALSE;
}

HRESULT OwnerDocument(DocumentCall& c, IXMLDOMDocument** document) {
  if (IsDocument(c.node)) return NullOut(document);
  return ReturnNode(c.Doc(), c.Doc().DocNode(), document);
}

HRESULT CloneNode(DocumentCall& c, VARIANT_BOOL deep, IXMLDOMNode** clone) {
  if (clone == nullptr) return E_POINTER;
  *clone = nullptr;
  // A document cannot be cloned inside itself, so its clone is a new DomDocument. A shallow clone
  // leaves that document as it was created.
  if (IsDocument(c.node)) {
    ComPtr<DomDocument> copy;
    HRESULT hr = CreateDomDocument(&copy);
    if (FAILED(hr)) return hr;
    if (deep != VARIANT_FALSE) {
      // The caller's DocumentCall covers only the source document; the copy has its own mutex,
      // which is held while CopyFrom fills it.
      std::lock_guard<std::recursive_mutex> lock(copy->Mutex());
      copy->CopyFrom(c.Doc());
    }
    // QueryInterface adds the reference the caller receives; the local ComPtr then drops its own
    // on return.
    return copy->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(clone));
  }
  // Other kinds are cloned within the same document, and a null result is reported as lack of
  // memory.
  xmlNodePtr copy = c.Doc().Clone(c.node, deep != VARIANT_FALSE);
  if (copy == nullptr) return E_OUTOFMEMORY;
  return ReturnNode(c.Doc(), copy, clone);
}

HRESULT NodeTypeString(DocumentCall& c, BSTR* type) {
  switch (c.node->type) {
    case XML_ELEMENT_NODE:
      return ReturnText("element", type);
    case XML_ATTRIBUTE_NODE:
      return ReturnText("attribute", type);
    case XML_TEXT_NODE:
      return ReturnText("text", type);
    case XML_CDATA_SECTION_NODE:
      return ReturnText("cdatasection", type);
    case XML_ENTITY_REF_NODE:
      return ReturnText("entityreference", type);
    case XML_PI_NODE:
      return ReturnText("processinginstruction", type);
    case XML_COMMENT_NODE:
      return ReturnText("comment", type);
    case XML_DOCUMENT_NODE:
      return ReturnText("document", type);
    default:
      return ReturnText("", type);
  }
}

HRESULT GetText(DocumentCall& c, BSTR* text) {
  // Trimming is the reverse of the document's preserveWhiteSpace setting, which is looked up on
  // each call, so a changed setting affects the next read.
  return ReturnText(NodeText(c.node, !c.Doc().PreserveWhiteSpace()), text);
}

HRESULT PutText(DocumentCall& c, BSTR text) {
  // Setting text on the document node itself is refused, although GetText has no such test.
  if (IsDocument(c.node)) return E_FAIL;
  return c.Doc().SetText(c.node, TextOf(text));
}

HRESULT GetTypedValue(DocumentCall& c, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  std::string type;
  // Without a data type the value is plain text or whatever NodeValue gives; with one it goes
  // through GetBinaryValue and comes back as an array of bytes.
  if (!xml::GetDataType(c.node, type)) {
    if (c.node->type != XML_ELEMENT_NODE && c.node->type != XML_ATTRIBUTE_NODE)
      return NodeValue(c, value);
    BSTR text = nullptr;
    const HRESULT hr = GetText(c, &text);
    if (FAILED(hr)) return hr;
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  }
  std::vector<std::uint8_t> bytes;
  HRESULT hr = GetBinaryValue(c.node, bytes);
  if (FAILED(hr)) return hr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (array == nullptr) return E_OUTOFMEMORY;
  // An empty value still yields a valid array with zero elements. Skipping the copy avoids handing
  // memcpy the null pointer an empty vector may give.
  if (!bytes.empty()) {
    void* data = nullptr;
    hr = SafeArrayAccessData(array, &data);
    if (FAILED(hr)) {
      // Until it is stored in value the array belongs to this function, so the failure path must
      // destroy it. After that the caller frees it by clearing the VARIANT.
      SafeArrayDestroy(array);
      return hr;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  value->vt = VT_ARRAY | VT_UI1;
  value->parray = array;
  return S_OK;
}

HRESULT PutTypedValue(DocumentCall& c, const VARIANT& value) {
  std::string type;
  if (!xml::GetDataType(c.node, type)) return PutNodeValue(c, value);
  // The type must match exactly, so by-reference arrays and arrays of other element types are
  // turned away before parray is used.
  if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr) return E_INVALIDARG;
  SAFEARRAY* array = value.parray;
  if (SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  // With a single dimension this count is the number of bytes. The lower bound does not matter, as
  // SafeArrayAccessData points at the first element whatever its index.
  const std::size_t size = array->rgsabound[0].cElements;
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  hr = SetBinaryValue(c.Doc(), c.node, static_cast<const std::uint8_t*>(data), size);
  // Runs whether or not the value was stored, because the array is the caller's and must not stay
  // locked.
  SafeArrayUnaccessData(array);
  return hr;
}

HRESULT GetDataType(DocumentCall& c, VARIANT* type) {
  if (type == nullptr) return E_POINTER;
  VariantInit(type);
  std::string name;
  if (!xml::GetDataType(c.node, name)) {
    type->vt = VT_NULL;
    // Unlike NodeValue, a missing data type is S_FALSE and not S_OK, along with VT_NULL.
    return S_FALSE;
  }
  BSTR text = nullptr;
  const HRESULT hr = ReturnText(name, &text);
  if (FAILED(hr)) return hr;
  type->vt = VT_BSTR;
  type->bstrVal = text;
  return S_OK;
}

HRESULT PutDataType(DocumentCall& c, BSTR type) {
  return SetDataType(c.Doc(), c.node, TextOf(type));
}

HRESULT GetXml(DocumentCall& c, BSTR* xml) {
  std::string out;
  if (IsDocument(c.node)) {
    c.Doc().Serialize(out);
  } else {
    XmlWriter writer(out);
    writer.WriteNode(c.node);
  }
  return ReturnText(out, xml);
}

namespace {

HRESULT Select(DocumentCall& c, BSTR expression, bool firstOnly, std::vector<xmlNodePtr>& nodes) {
  return xml::SelectNodes(c.node, TextOf(expression), firstOnly, nodes);
}

}  // namespace

HRESULT SelectNodes(DocumentCall& c, BSTR expression, IXMLDOMNodeList** list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  std::vector<xmlNodePtr> nodes;
  const HRESULT found = Select(c, expression, false, nodes);
  if (FAILED(found)) return found;
  // Sized up front so each node is wrapped in its own slot. If one fails, the vector releases the
  // wrappers already made.
  std::vector<ComPtr<IXMLDOMNode>> wrapped(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const HRESULT hr = ReturnNode(c.Doc(), nodes[i], wrapped[i].ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
  }
  const HRESULT hr = CreateSnapshotList(std::move(wrapped), list);
  // Returns the status of the query and not that of the list, so a success code other than S_OK
  // still reaches the caller.
  return FAILED(hr) ? hr : found;
}

HRESULT SelectSingleNode(DocumentCall& c, BSTR expression, IXMLDOMNode** node) {
  if (node == nullptr) return E_POINTER;
  *node = nullptr;
  std::vector<xmlNodePtr> nodes;
  const HRESULT found = Select(c, expression, true, nodes);
  // Tests for S_OK and not FAILED: any other success code also returns here with a null node. The
  // front() below relies on S_OK meaning at least one match.
  if (found != S_OK) return found;
  return ReturnNode(c.Doc(), nodes.front(), node);
}

HRESULT NamespaceUri(DocumentCall& c, BSTR* uri) {
  // The kind must be checked before ns is read, since a libxml2 document has different fields
  // where xmlNode keeps ns. Prefix does the same.
  const bool named = c.node->type == XML_ELEMENT_NODE || c.node->type == XML_ATTRIBUTE_NODE;
  if (!named || c.node->ns == nullptr || c.node->ns->href == nullptr) return ReturnText("", uri);
  return ReturnText(reinterpret_cast<const char*>(c.node->ns->href), uri);
}

HRESULT Prefix(DocumentCall& c, BSTR* prefix) {
  const bool named = c.node->type == XML_ELEMENT_NODE || c.node->type == XML_ATTRIBUTE_NODE;
  if (!named || c.node->ns == nullptr || c.node->ns->prefix == nullptr)
    return ReturnText("", prefix);
  return ReturnText(reinterpret_cast<const char*>(c.node->ns->prefix), prefix);
}

HRESULT BaseName(DocumentCall& c, BSTR* name) {
  switch (c.node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE: {
      // Names made without a namespace may still carry a colon.
      std::string local =
          c.node->name != nullptr ? reinterpret_cast<const char*>(c.node->name) : "";
      // With a namespace set, libxml2 already stores the local name alone. Otherwise the text up
      // to the first colon goes: "a:item" gives "item", and "a:b:c" gives "b:c".
      if (c.node->ns == nullptr) {
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos) local.erase(0, colon + 1);
      }
      return ReturnText(local, name);
    }
    default:
      return ReturnText("", name);
  }
}

HRESULT ElementsByTagName(DocumentCall& c, BSTR name, IXMLDOMNodeList** list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  const std::string wanted = TextOf(name);
  std::vector<ComPtr<IXMLDOMNode>> found;
  // Document order over the descendants of the node.
  xmlNodePtr current = FirstListedChild(c.node);
  // Preorder walk without recursion. For children A (holding B) and D it visits A, B and D: B has
  // no next, so the walk climbs to A and moves on to D; from D it climbs to the starting node and
  // ends.
  while (current != nullptr) {
    if (current->type == XML_ELEMENT_NODE) {
      // A "*" takes every element. Otherwise the prefix counts, so "item" does not match "a:item".
      if (wanted == "*" || QualifiedName(current) == wanted) {
        found.emplace_back();
        const HRESULT hr = ReturnNode(c.Doc(), current, found.back().ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
      }
      // Only elements are entered. The children of a libxml2 entity reference lead to the entity
      // declaration, from which climbing by parent would not return to this tree.
      if (current->children != nullptr) {
        current = current->children;
        continue;
      }
    }
    while (current != nullptr && current->next == nullptr) {
      current = current->parent;
      // Stopping at the starting node keeps the walk off its siblings and ancestors.
      if (current == c.node) current = nullptr;
    }
    if (current != nullptr) current = current->next;
  }
  return CreateSnapshotList(std::move(found), list);
}

}  // namespace platform::xml::ops
