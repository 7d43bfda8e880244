// The component objects of the DOM: the document, one wrapper per node kind,
// node lists, the attribute map and the parse error. Each call locks the
// document it works on; the libxml2 work underneath is done by the core.
#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comptr.h"
#include "platform/errors.h"
#include "platform/object.h"
#include "platform/xmldom.h"
#include "xml/DomPending.h"
#include "xml/XmlParser.h"
#include "xml/XmlTree.h"

namespace platform::xml {

// A forward declaration is enough for the types below, which hold the document by pointer or
// reference; its definition comes last because it derives from NodeMembers and NodeAccess.
class DomDocument;

// Private interface identifier: answers the NodeAccess of an object of this
// layer, so that a node passed in by a caller can be found in its tree.
inline constexpr IID IID_DomNodeAccess = MakeGuid("5A0C7E3B-2D41-4F8E-9C36-7B1D0E4A9F21");

// The way from a COM object back to its libxml2 node. The order of use is fixed: AcquireDocument,
// lock that document, confirm with IsOn, then read Node. DocumentCall and PairCall follow it, and
// other code should go through them.
class NodeAccess {
 public:
  // The document the node belongs to now, counted.
  virtual DomDocument* AcquireDocument() noexcept = 0;
  // Asked again with the document's mutex held, because the node can change documents between
  // AcquireDocument and the lock.
  virtual bool IsOn(const DomDocument* document) noexcept = 0;
  // The node (the document lock is held).
  virtual xmlNodePtr Node() noexcept = 0;
  // This interface has no IUnknown base, so this and ReleaseAccess reach the count of the object
  // behind it.
  virtual void AddRefAccess() noexcept = 0;
  virtual void ReleaseAccess() noexcept = 0;

 protected:
  // Protected and not virtual: an object cannot be deleted through a NodeAccess pointer, and its
  // lifetime goes through ReleaseAccess.
  ~NodeAccess() = default;
};

// A counted NodeAccess; empty for a pointer that is not one of ours.
class AccessRef {
 public:
  AccessRef() = default;
  // Keeps the reference that QueryInterface hands out. Test the result before use, since a null or
  // foreign object leaves it empty.
  explicit AccessRef(IUnknown* object) noexcept;
  // No query takes place here, so the count is added explicitly to balance the destructor.
  explicit AccessRef(NodeAccess& access) noexcept : access_(&access) { access.AddRefAccess(); }
  // A copy would hold the same pointer without a count of its own and release it twice.
  AccessRef(const AccessRef&) = delete;
  AccessRef& operator=(const AccessRef&) = delete;
  ~AccessRef() {
    if (access_ != nullptr) access_->ReleaseAccess();
  }
  // The pointer is borrowed and stays counted just as long as this AccessRef lives.
  NodeAccess* get() const { return access_; }
  NodeAccess* operator->() const { return access_; }
  explicit operator bool() const { return access_ != nullptr; }

 private:
  NodeAccess* access_ = nullptr;
};

// One locked document for the length of a call.
class DocumentCall {
 public:
  DocumentCall() = default;
  DocumentCall(const DocumentCall&) = delete;
  DocumentCall& operator=(const DocumentCall&) = delete;
  ~DocumentCall();

  // Call it once per object, since it stores the document without releasing an earlier one. It may
  // wait for other threads, and it starts over when the node has moved.
  void Enter(NodeAccess& access);
  // Valid after Enter; before that there is no document to refer to.
  DomDocument& Doc() const { return *doc_; }
  // Read under the lock, so use it while this object lives.
  xmlNodePtr node = nullptr;

 private:
  DomDocument* doc_ = nullptr;  // counted
  // The mutex is recursive because a thread inside a call can enter the same document again:
  // MakeWrapper ends with a Release, which locks the document for itself.
  std::unique_lock<std::recursive_mutex> lock_;
};

// Two documents locked in address order (one, when both nodes share it).
class PairCall {
 public:
  PairCall() = default;
  PairCall(const PairCall&) = delete;
  PairCall& operator=(const PairCall&) = delete;
  ~PairCall();

  // Finds, counts and locks the documents of both nodes, and retries from the start if either node
  // moved before the locks were held. Like DocumentCall::Enter, it is meant to run once per
  // object.
  void Enter(NodeAccess& first, NodeAccess& second);
  // First and Second refer to the same document when both nodes live in one.
  DomDocument& First() const { return *first_; }
  DomDocument& Second() const { return *second_; }
  xmlNodePtr firstNode = nullptr;
  xmlNodePtr secondNode = nullptr;

 private:
  DomDocument* first_ = nullptr;   // counted
  DomDocument* second_ = nullptr;  // counted
  // Optional, because the lock can be built only once both documents are known, and because Enter
  // and the destructor must drop it before they release the documents.
  std::optional<TwoDocumentLock> lock_;
};

// ---- text and values at the interface -------------------------------------------
std::string TextOf(BSTR text);
// On success the caller owns the BSTR and frees it with SysFreeString; on failure `out` is null,
// unless `out` itself was the null pointer that gave E_POINTER.
HRESULT ReturnText(std::string_view utf8, BSTR* out) noexcept;

// The wrapper of `node` (made on first hand-out), queried for `iid`; a null
// node gives S_FALSE and null. The document lock is held.
HRESULT Wrap(DomDocument& document, xmlNodePtr node, REFIID iid, void** out);

// Typed front of Wrap: the identifier is derived from the pointer's type, so the two cannot
// disagree. It clears `out` first, and on S_OK the caller owns one reference.
template <class I>
HRESULT ReturnNode(DomDocument& document, xmlNodePtr node, I** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Wrap(document, node, IidOf<I>(), reinterpret_cast<void**>(out));
}

// ---- IDispatch: nothing scripts the DOM ---------------------------------------------
template <class I>
class NoDispatch : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    // A count of zero is the standard way for IDispatch to say that no type information is
    // available.
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// ---- the node operations (shared by the document and every node kind) -------------
namespace ops {
// Operations that take a DocumentCall run with the document already locked and work on `c.node`.
// Those that take a NodeAccess are called by NodeMembers without a lock.
HRESULT NodeName(DocumentCall& c, BSTR* name);
HRESULT NodeValue(DocumentCall& c, VARIANT* value);
HRESULT PutNodeValue(DocumentCall& c, const VARIANT& value);
HRESULT NodeType(DocumentCall& c, DOMNodeType* type);
HRESULT ParentNode(DocumentCall& c, IXMLDOMNode** parent);
HRESULT ChildNodes(NodeAccess& self, IXMLDOMNodeList** list);
HRESULT FirstChild(DocumentCall& c, IXMLDOMNode** child);
HRESULT LastChild(DocumentCall& c, IXMLDOMNode** child);
HRESULT PreviousSibling(DocumentCall& c, IXMLDOMNode** sibling);
HRESULT NextSibling(DocumentCall& c, IXMLDOMNode** sibling);
HRESULT Attributes(NodeAccess& self, IXMLDOMNamedNodeMap** map);
// Gets the NodeAccess and not a locked call, because the other nodes may belong to another
// document: holding one lock before the second is known would defeat the address order of
// PairCall.
HRESULT InsertBefore(NodeAccess& self, IXMLDOMNode* newChild, const VARIANT& reference,
                     IXMLDOMNode** out);
HRESULT ReplaceChild(NodeAccess& self, IXMLDOMNode* newChild, IXMLDOMNode* oldChild,
                     IXMLDOMNode** out);
HRESULT RemoveChild(NodeAccess& self, IXMLDOMNode* child, IXMLDOMNode** out);
HRESULT HasChildNodes(DocumentCall& c, VARIANT_BOOL* has);
HRESULT OwnerDocument(DocumentCall& c, IXMLDOMDocument** document);
HRESULT CloneNode(DocumentCall& c, VARIANT_BOOL deep, IXMLDOMNode** clone);
HRESULT NodeTypeString(DocumentCall& c, BSTR* type);
HRESULT GetText(DocumentCall& c, BSTR* text);
HRESULT PutText(DocumentCall& c, BSTR text);
HRESULT GetTypedValue(DocumentCall& c, VARIANT* value);
HRESULT PutTypedValue(DocumentCall& c, const VARIANT& value);
HRESULT GetDataType(DocumentCall& c, VARIANT* type);
HRESULT PutDataType(DocumentCall& c, BSTR type);
HRESULT GetXml(DocumentCall& c, BSTR* xml);
HRESULT SelectNodes(DocumentCall& c, BSTR expression, IXMLDOMNodeList** list);
HRESULT SelectSingleNode(DocumentCall& c, BSTR expression, IXMLDOMNode** node);
HRESULT NamespaceUri(DocumentCall& c, BSTR* uri);
HRESULT Prefix(DocumentCall& c, BSTR* prefix);
HRESULT BaseName(DocumentCall& c, BSTR* name);
HRESULT ElementsByTagName(DocumentCall& c, BSTR name, IXMLDOMNodeList** list);
// The XSLT layer (src/xslt) implements these two; they lock what they need.
HRESULT TransformNode(NodeAccess& self, IXMLDOMNode* stylesheet, BSTR* text);
HRESULT TransformNodeToObject(NodeAccess& self, IXMLDOMNode* stylesheet, const VARIANT& output);
}  // namespace ops

// The IXMLDOMNode members, for the document and every node kind. Derived is a
// NodeAccess.
template <class Derived, class I>
class NodeMembers : public NoDispatch<I> {
 public:
  // This shape repeats below: Run locks the document, and the operation does the work and fills
  // the caller's pointer.
  HRESULT get_nodeName(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::NodeName(c, v); });
  }
  HRESULT get_nodeValue(VARIANT* v) override {
    return Run([&](DocumentCall& c) { return ops::NodeValue(c, v); });
  }
  HRESULT put_nodeValue(VARIANT v) override {
    return Run([&](DocumentCall& c) { return ops::PutNodeValue(c, v); });
  }
  HRESULT get_nodeType(DOMNodeType* v) override {
    return Run([&](DocumentCall& c) { return ops::NodeType(c, v); });
  }
  HRESULT get_parentNode(IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::ParentNode(c, v); });
  }
  HRESULT get_childNodes(IXMLDOMNodeList** v) override {
    // No DocumentCall is opened here; the operation gets this object's NodeAccess, through which
    // the node's document can be found later as well.
    return CallAtBoundary([&] { return ops::ChildNodes(Self(), v); });
  }
  HRESULT get_firstChild(IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::FirstChild(c, v); });
  }
  HRESULT get_lastChild(IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::LastChild(c, v); });
  }
  HRESULT get_previousSibling(IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::PreviousSibling(c, v); });
  }
  HRESULT get_nextSibling(IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::NextSibling(c, v); });
  }
  HRESULT get_attributes(IXMLDOMNamedNodeMap** v) override {
    return CallAtBoundary([&] { return ops::Attributes(Self(), v); });
  }
  HRESULT insertBefore(IXMLDOMNode* n, VARIANT ref, IXMLDOMNode** out) override {
    return CallAtBoundary([&] { return ops::InsertBefore(Self(), n, ref, out); });
  }
  HRESULT replaceChild(IXMLDOMNode* n, IXMLDOMNode* old, IXMLDOMNode** out) override {
    return CallAtBoundary([&] { return ops::ReplaceChild(Self(), n, old, out); });
  }
  HRESULT removeChild(IXMLDOMNode* n, IXMLDOMNode** out) override {
    return CallAtBoundary([&] { return ops::RemoveChild(Self(), n, out); });
  }
  HRESULT appendChild(IXMLDOMNode* n, IXMLDOMNode** out) override {
    VARIANT none;
    // VT_EMPTY stands for no reference node, so appending shares one path with insertBefore. The
    // variant owns nothing and needs no clearing.
    VariantInit(&none);
    return CallAtBoundary([&] { return ops::InsertBefore(Self(), n, none, out); });
  }
  HRESULT hasChildNodes(VARIANT_BOOL* v) override {
    return Run([&](DocumentCall& c) { return ops::HasChildNodes(c, v); });
  }
  HRESULT get_ownerDocument(IXMLDOMDocument** v) override {
    return Run([&](DocumentCall& c) { return ops::OwnerDocument(c, v); });
  }
  HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::CloneNode(c, deep, v); });
  }
  HRESULT get_nodeTypeString(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::NodeTypeString(c, v); });
  }
  HRESULT get_text(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::GetText(c, v); });
  }
  HRESULT put_text(BSTR v) override {
    return Run([&](DocumentCall& c) { return ops::PutText(c, v); });
  }
  HRESULT get_specified(VARIANT_BOOL* v) override {
    // The answer is the same for each node, so neither the tree nor the lock is needed; the same
    // holds for get_definition and get_parsed.
    if (v == nullptr) return E_POINTER;
    *v = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_definition(IXMLDOMNode** v) override {
    if (v == nullptr) return E_POINTER;
    *v = nullptr;
    // S_FALSE with a null pointer means there is no definition; it still passes SUCCEEDED, so
    // callers must check the pointer.
    return S_FALSE;
  }
  HRESULT get_nodeTypedValue(VARIANT* v) override {
    return Run([&](DocumentCall& c) { return ops::GetTypedValue(c, v); });
  }
  HRESULT put_nodeTypedValue(VARIANT v) override {
    return Run([&](DocumentCall& c) { return ops::PutTypedValue(c, v); });
  }
  HRESULT get_dataType(VARIANT* v) override {
    return Run([&](DocumentCall& c) { return ops::GetDataType(c, v); });
  }
  HRESULT put_dataType(BSTR v) override {
    return Run([&](DocumentCall& c) { return ops::PutDataType(c, v); });
  }
  HRESULT get_xml(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::GetXml(c, v); });
  }
  HRESULT transformNode(IXMLDOMNode* s, BSTR* v) override {
    // The stylesheet may sit in a document of its own, so no lock is taken before the XSLT layer
    // knows both.
    return CallAtBoundary([&] { return ops::TransformNode(Self(), s, v); });
  }
  HRESULT selectNodes(BSTR q, IXMLDOMNodeList** v) override {
    return Run([&](DocumentCall& c) { return ops::SelectNodes(c, q, v); });
  }
  HRESULT selectSingleNode(BSTR q, IXMLDOMNode** v) override {
    return Run([&](DocumentCall& c) { return ops::SelectSingleNode(c, q, v); });
  }
  HRESULT get_parsed(VARIANT_BOOL* v) override {
    if (v == nullptr) return E_POINTER;
    *v = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_namespaceURI(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::NamespaceUri(c, v); });
  }
  HRESULT get_prefix(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::Prefix(c, v); });
  }
  HRESULT get_baseName(BSTR* v) override {
    return Run([&](DocumentCall& c) { return ops::BaseName(c, v); });
  }
  HRESULT transformNodeToObject(IXMLDOMNode* s, VARIANT o) override {
    return CallAtBoundary([&] { return ops::TransformNodeToObject(Self(), s, o); });
  }

 protected:
  // Gives access to the NodeAccess side of the final class, which this base does not inherit. It
  // is valid once the Derived part has been constructed.
  Derived& Self() { return static_cast<Derived&>(*this); }

  // The common frame of the single-node members: it locks the node's current document, passes the
  // call to `body`, and unlocks and releases the document when `call` goes out of scope. The
  // result of `body` is returned as it is. CallAtBoundary wraps all of it, taking the lock
  // included.
  template <class F>
  HRESULT Run(F&& body) {
    return CallAtBoundary([&] {
      DocumentCall call;
      call.Enter(Self());
      return body(call);
    });
  }
};

// ---- node wrappers ------------------------------------------------------------------
// One object per libxml2 node while any handle to it exists. Its last
// Release happens under the document lock, so a look-up of the node never
// finds a wrapper that is being destroyed.
template <class Derived, class I>
class DomNode : public NodeMembers<Derived, I>, public NodeAccess, public NodeHandle {
 public:
  // Records itself in the node's `_private`, so the node must not have a wrapper yet. The count
  // starts at zero; MakeWrapper takes the first reference.
  DomNode(DomDocument* document, xmlNodePtr node) noexcept;
  // Virtual because Release deletes through DomNode while the object is one of the derived kinds.
  virtual ~DomNode();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  // Needs no lock and no ordering: the caller already holds a reference, or holds the document
  // lock under which the last Release would have to run.
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Locks the document on each call, not just the last, because whether it is the last is known
  // only after the decrement. It may therefore wait for a long operation on the same document.
  ULONG Release() override;

  DomDocument* AcquireDocument() noexcept override;
  bool IsOn(const DomDocument* document) noexcept override;
  // The pointer stays the same for the wrapper's life, while the document around it may change
  // through MovedTo.
  xmlNodePtr Node() noexcept override { return node_; }
  void AddRefAccess() noexcept override { AddRef(); }
  void ReleaseAccess() noexcept override { Release(); }

  // Switches the counted document pointer when the node goes to another tree. A thread waiting in
  // Enter on the old document then fails its IsOn check and follows.
  void MovedTo(DocumentCore* document) override;
  // Lets Wrap query an existing wrapper knowing just its NodeHandle.
  HRESULT QueryHandle(REFIID iid, void** out) override { return QueryInterface(iid, out); }

 private:
  // Not freed by the wrapper, whose destructor releases the document alone.
  xmlNodePtr node_;
  // Guards the document_ pointer, not the tree. It is separate from the document's mutex because
  // the document must be found before it can be locked, and it is held just for a read, compare or
  // swap.
  std::mutex documentGuard_;
  DomDocument* document_;  // counted
  // Starts at zero, so a new wrapper must be given a reference before any Release.
  std::atomic<ULONG> refs_{0};
};

// ---- the document -------------------------------------------------------------------
class DomDocument : public ComObjectRoot<DomDocument>,
                    public NodeMembers<DomDocument, IXMLDOMDocument2>,
                    public NodeAccess,
                    public DocumentCore {
 public:
  // Each older interface is reached through IXMLDOMDocument2, the one most specific base, so all
  // of them share one pointer. NodeAccess is no COM interface and goes through QueryAccess
  // instead.
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXMLDOMDocument2>(),
        Interface<IXMLDOMDocument, IXMLDOMDocument2>(),
        Interface<IXMLDOMNode, IXMLDOMDocument2>(),
        Interface<IDispatch, IXMLDOMDocument2>(),
        Call<&DomDocument::QueryAccess>(IID_DomNodeAccess),
    };
    return map;
  }

  // NodeAccess
  DomDocument* AcquireDocument() noexcept override {
    // A document is its own owner, so it counts and returns itself.
    AddRef();
    return this;
  }
  // A document does not move, so Enter succeeds on its first pass here.
  bool IsOn(const DomDocument* document) noexcept override { return document == this; }
  // Calls on the document thus work on the libxml2 document node, with the same operations as any
  // other node.
  xmlNodePtr Node() noexcept override { return DocNode(); }
  void AddRefAccess() noexcept override { AddRef(); }
  void ReleaseAccess() noexcept override { Release(); }

  // IXMLDOMDocument
  HRESULT get_doctype(IXMLDOMDocumentType** v) override;
  HRESULT get_implementation(IXMLDOMImplementation** v) override;
  HRESULT get_documentElement(IXMLDOMElement** v) override;
  HRESULT putref_documentElement(IXMLDOMElement* v) override;
  HRESULT createElement(BSTR tagName, IXMLDOMElement** v) override;
  HRESULT createDocumentFragment(IXMLDOMDocumentFragment** v) override;
  HRESULT createTextNode(BSTR data, IXMLDOMText** v) override;
  HRESULT createComment(BSTR data, IXMLDOMComment** v) override;
  HRESULT createCDATASection(BSTR data, IXMLDOMCDATASection** v) override;
  HRESULT createProcessingInstruction(BSTR target, BSTR data,
                                      IXMLDOMProcessingInstruction** v) override;
  HRESULT createAttribute(BSTR name, IXMLDOMAttribute** v) override;
  HRESULT createEntityReference(BSTR name, IXMLDOMEntityReference** v) override;
  HRESULT getElementsByTagName(BSTR tagName, IXMLDOMNodeList** v) override;
  HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** v) override;
  HRESULT nodeFromID(BSTR id, IXMLDOMNode** v) override;
  HRESULT load(VARIANT source, VARIANT_BOOL* ok) override;
  HRESULT get_readyState(LONG* v) override;
  HRESULT get_parseError(IXMLDOMParseError** v) override;
  HRESULT get_url(BSTR* v) override;
  HRESULT get_async(VARIANT_BOOL* v) override;
  HRESULT put_async(VARIANT_BOOL v) override;
  // Reports success without doing anything, so a caller may abort at any time.
  HRESULT abort() override { return S_OK; }
  HRESULT loadXML(BSTR text, VARIANT_BOOL* ok) override;
  HRESULT save(VARIANT destination) override;
  HRESULT get_validateOnParse(VARIANT_BOOL* v) override;
  HRESULT put_validateOnParse(VARIANT_BOOL v) override;
  HRESULT get_resolveExternals(VARIANT_BOOL* v) override;
  HRESULT put_resolveExternals(VARIANT_BOOL v) override;
  HRESULT get_preserveWhiteSpace(VARIANT_BOOL* v) override;
  HRESULT put_preserveWhiteSpace(VARIANT_BOOL v) override;
  // This and the two handlers below accept the value without storing it, so no events are raised
  // through them.
  HRESULT put_onreadystatechange(VARIANT) override { return S_OK; }
  HRESULT put_ondataavailable(VARIANT) override { return S_OK; }
  HRESULT put_ontransformnode(VARIANT) override { return S_OK; }

  // IXMLDOMDocument2
  HRESULT get_namespaces(IXMLDOMSchemaCollection** v) override;
  HRESULT get_schemas(VARIANT* v) override;
  HRESULT putref_schemas(VARIANT) override { return E_NOTIMPL; }
  HRESULT validate(IXMLDOMParseError** v) override;
  HRESULT setProperty(BSTR name, VARIANT value) override;
  HRESULT getProperty(BSTR name, VARIANT* value) override;

  // Reads an atomic flag and so needs no document lock.
  bool PreserveWhiteSpace() const { return preserveWhiteSpace_.load(); }

 private:
  HRESULT QueryAccess(REFIID iid, void** out);
  // Parses `bytes` into this document; a failure leaves it empty.
  HRESULT LoadBytes(std::string_view bytes, bool ignoreEncoding, VARIANT_BOOL* ok);
  HRESULT Fail(ParseFailure failure, VARIANT_BOOL* ok);
  HRESULT LoadFromObject(IUnknown* object, VARIANT_BOOL* ok);
  HRESULT SaveToObject(IUnknown* object);
  template <class I, class Make>
  HRESULT CreateDetached(I** out, Make&& make);

  // The four flags are atomic, so each can be read or set without the document lock. A new
  // document starts with async and validateOnParse on and the other two off.
  std::atomic<bool> async_{true};
  std::atomic<bool> preserveWhiteSpace_{false};
  std::atomic<bool> validateOnParse_{true};
  std::atomic<bool> resolveExternals_{false};
  // Unlike the flags above, this and url_ are not atomic, so reading or changing them calls for
  // the document lock.
  ParseFailure parseError_;
  std::string url_;
};

// Creates a new, empty document.
HRESULT CreateDomDocument(ComPtr<DomDocument>* out);

}  // namespace platform::xml
