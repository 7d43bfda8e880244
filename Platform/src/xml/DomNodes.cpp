// Node wrappers: one per node kind, identity through the node's `_private`.
#include <memory>

#include "platform/unicode.h"
#include "xml/DomObjects.h"
#include "xml/XmlText.h"

namespace platform::xml {

// ---- access and calls ------------------------------------------------------------

AccessRef::AccessRef(IUnknown* object) noexcept {
  // A null pointer leaves the AccessRef empty, so callers test one condition for both null and a
  // foreign object.
  if (object == nullptr) return;
  void* out = nullptr;
  // QueryInterface has already counted the object, so the pointer is stored without another AddRef
  // and the destructor gives that count back. The cast is right because DomNode::QueryInterface
  // puts a NodeAccess pointer, not an interface pointer, into the out parameter for this
  // identifier.
  if (SUCCEEDED(object->QueryInterface(IID_DomNodeAccess, &out)))
    access_ = static_cast<NodeAccess*>(out);
}

DocumentCall::~DocumentCall() {
  // The unlock comes first because the mutex lives inside the document, and the Release below may
  // drop its last reference.
  if (lock_.owns_lock()) lock_.unlock();
  if (doc_ != nullptr) doc_->Release();
}

void DocumentCall::Enter(NodeAccess& access) {
  for (;;) {
    // The counted pointer keeps the document, and with it the mutex, alive while this thread waits
    // for the lock.
    DomDocument* document = access.AcquireDocument();
    std::unique_lock<std::recursive_mutex> lock(document->Mutex());
    // The node may have moved between AcquireDocument and the lock, so its document is compared
    // again once the mutex is held, and the node pointer is read after that.
    if (access.IsOn(document)) {
      doc_ = document;
      lock_ = std::move(lock);
      node = access.Node();
      return;
    }
    // The node moved to another document meanwhile: follow it.
    lock.unlock();
    document->Release();
  }
}

PairCall::~PairCall() {
  // Both locks go before the references, since either Release may destroy a document whose mutex
  // would still be held.
  lock_.reset();
  if (first_ != nullptr) first_->Release();
  if (second_ != nullptr) second_->Release();
}

void PairCall::Enter(NodeAccess& first, NodeAccess& second) {
  for (;;) {
    DomDocument* a = first.AcquireDocument();
    DomDocument* b = second.AcquireDocument();
    lock_.emplace(*a, *b);
    // Both nodes are checked under both locks. If either one moved, both documents are let go and
    // looked up afresh; keeping one lock while taking another would break the address order.
    if (first.IsOn(a) && second.IsOn(b)) {
      // When both nodes share a document, a and b are the same pointer counted twice, which
      // matches the two Release calls in the destructor.
      first_ = a;
      second_ = b;
      firstNode = first.Node();
      secondNode = second.Node();
      return;
    }
    lock_.reset();
    a->Release();
    b->Release();
  }
}

std::string TextOf(BSTR text) {
  if (text == nullptr) return {};
  // The length comes from SysStringLen, so text with embedded zero units is converted whole
  // instead of ending at the first zero.
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

HRESULT ReturnText(std::string_view utf8, BSTR* out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return CallAtBoundary([&] {
    const std::u16string wide = Utf8ToUtf16(utf8);
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    // An empty text still gives an allocated BSTR of length zero, so a null result here means the
    // allocation failed.
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  });
}

// ---- DomNode -------------------------------------------------------------------------

template <class Derived, class I>
DomNode<Derived, I>::DomNode(DomDocument* document, xmlNodePtr node) noexcept
    : node_(node), document_(document) {
  // The wrapper keeps its document alive, so a caller may hold a node after dropping the document
  // itself.
  document_->AddRef();
  // The cast matters: `_private` is a void pointer, and among several bases the NodeHandle part
  // need not lie at the object's own address.
  node_->_private = static_cast<NodeHandle*>(this);
}

template <class Derived, class I>
DomNode<Derived, I>::~DomNode() {
  document_->Release();
}

template <class Derived, class I>
HRESULT DomNode<Derived, I>::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // NodeAccess does not derive from IUnknown, so whoever receives this pointer must give it back
  // through ReleaseAccess, as AccessRef does.
  if (IsEqualIID(iid, IID_DomNodeAccess)) {
    AddRef();
    *out = static_cast<NodeAccess*>(this);
    return S_OK;
  }
  // Every interface of a node lies on one line of single inheritance, so
  // the most specific one answers for all of them.
  if (IsEqualIID(iid, IID_IUnknown) || Derived::Supports(iid)) {
    AddRef();
    *out = static_cast<I*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

template <class Derived, class I>
ULONG DomNode<Derived, I>::Release() {
  // The document is locked before the count drops. Otherwise Wrap, running under the same lock,
  // could find this wrapper through `_private` after its count had reached zero and hand it out
  // again.
  DocumentCall call;
  call.Enter(*this);
  // fetch_sub returns the count before the subtraction: with one reference held it returns 1, left
  // becomes 0 and the wrapper is destroyed.
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  // From here on the node counts as unwrapped, and the next Wrap of it builds a new object.
  node_->_private = nullptr;
  call.Doc().HandleReleased();
  // The call object releases the lock and its document reference after the
  // wrapper is gone.
  delete this;
  return 0;
}

template <class Derived, class I>
DomDocument* DomNode<Derived, I>::AcquireDocument() noexcept {
  std::lock_guard<std::mutex> guard(documentGuard_);
  // The count is taken under the guard, so MovedTo cannot swap the pointer and release the old
  // document between the read and the AddRef.
  document_->AddRef();
  return document_;
}

template <class Derived, class I>
bool DomNode<Derived, I>::IsOn(const DomDocument* document) noexcept {
  std::lock_guard<std::mutex> guard(documentGuard_);
  return document_ == document;
}

template <class Derived, class I>
void DomNode<Derived, I>::MovedTo(DocumentCore* document) {
  // The downcast relies on each DocumentCore passed here being a DomDocument.
  auto* target = static_cast<DomDocument*>(document);
  // The new document is counted before the old one is released, so moving to the same document
  // does not let its count dip.
  target->AddRef();
  DomDocument* old = nullptr;
  {
    // The guard covers just the pointer swap; the Release of the old document runs outside it.
    std::lock_guard<std::mutex> guard(documentGuard_);
    old = document_;
    document_ = target;
  }
  // Never the last reference: whoever moves the node holds its document.
  old->Release();
}

// ---- the kinds ---------------------------------------------------------------------

namespace {

bool AnyOf(REFIID iid, std::initializer_list<const IID*> ids) {
  for (const IID* id : ids)
    if (IsEqualIID(iid, *id)) return true;
  return false;
}

class DomElement final : public DomNode<DomElement, IXMLDOMElement> {
 public:
  using DomNode::DomNode;
  // DomNode::QueryInterface asks this for each identifier other than NodeAccess and IUnknown. The
  // list must name the whole inheritance chain of IXMLDOMElement, because a missing base would
  // answer E_NOINTERFACE.
  static bool Supports(REFIID iid) {
    return AnyOf(iid, {&IID_IXMLDOMElement, &IID_IXMLDOMNode, &IID_IDispatch});
  }

  HRESULT get_tagName(BSTR* v) override { return get_nodeName(v); }
  HRESULT getAttribute(BSTR name, VARIANT* value) override;
  HRESULT setAttribute(BSTR name, VARIANT value) override;
  HRESULT removeAttribute(BSTR name) override;
  HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** v) override;
  HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** v) override;
  HRESULT removeAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** v) override;
  HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** v) override {
    return Run([&](DocumentCall& c) { return ops::ElementsByTagName(c, name, v); });
  }
  HRESULT normalize() override { return E_NOTIMPL; }
};

class DomAttribute final : public DomNode<DomAttribute, IXMLDOMAttribute> {
 public:
  using DomNode::DomNode;
  static bool Supports(REFIID iid) {
    return AnyOf(iid, {&IID_IXMLDOMAttribute, &IID_IXMLDOMNode, &IID_IDispatch});
  }
  HRESULT get_name(BSTR* v) override { return get_nodeName(v); }
  HRESULT get_value(VARIANT* v) override { return get_nodeValue(v); }
  HRESULT put_value(VARIANT v) override { return put_nodeValue(v); }
};

// The character-data members over the node's raw value, counted in UTF-16
// units as the interface counts them.
template <class Derived, class I>
class DomCharacterData : public DomNode<Derived, I> {
 public:
  using DomNode<Derived, I>::DomNode;

  // A null out pointer is caught in Out, after the value has been read.
  HRESULT get_data(BSTR* v) override {
    return Edit([&](std::u16string& s) { return Out(s, v); });
  }
  HRESULT put_data(BSTR v) override {
    return Edit(
        [&](std::u16string& s) {
          // A null BSTR becomes an empty view and so empties the node.
          s = View(v);
          return S_OK;
        },
        true);
  }
  HRESULT get_length(LONG* v) override {
    if (v == nullptr) return E_POINTER;
    // The count is in UTF-16 units, not characters or stored bytes: U+1F600 counts as 2 although
    // it takes 4 bytes in UTF-8.
    return Edit([&](std::u16string& s) {
      *v = static_cast<LONG>(s.size());
      return S_OK;
    });
  }
  HRESULT substringData(LONG offset, LONG count, BSTR* v) override {
    if (v == nullptr) return E_POINTER;
    *v = nullptr;
    return Edit([&](std::u16string& s) {
      // An offset equal to the length is accepted and gives an empty string. Negative values are
      // refused before the cast, where a count of -1 would turn into npos and mean the rest of the
      // text.
      if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > s.size())
        return E_INVALIDARG;
      // substr clamps a count that runs past the end: offset 3 and count 10 on "hello" give "lo".
      return Out(s.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)), v);
    });
  }
  HRESULT appendData(BSTR v) override {
    return Edit(
        [&](std::u16string& s) {
          s += View(v);
          return S_OK;
        },
        true);
  }
  HRESULT insertData(LONG offset, BSTR v) override {
    return Edit(
        [&](std::u16string& s) {
          // Inserting at the length appends; anything beyond it would make std::u16string throw,
          // so it is refused first.
          if (offset < 0 || static_cast<std::size_t>(offset) > s.size()) return E_INVALIDARG;
          s.insert(static_cast<std::size_t>(offset), View(v));
          return S_OK;
        },
        true);
  }
  HRESULT deleteData(LONG offset, LONG count) override {
    return Edit(
        [&](std::u16string& s) {
          if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > s.size())
            return E_INVALIDARG;
          // erase clamps the count as well: offset 1 and count 2 turn "hello" into "hlo", and
          // count 99 leaves "h".
          s.erase(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
          return S_OK;
        },
        true);
  }
  HRESULT replaceData(LONG offset, LONG count, BSTR v) override {
    return Edit(
        [&](std::u16string& s) {
          if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > s.size())
            return E_INVALIDARG;
          // The new text may differ in length from the range it replaces: offset 1, count 3 and
          // "ipp" turn "hello" into "hippo".
          s.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(count), View(v));
          return S_OK;
        },
        true);
  }

 private:
  // The view points into the caller's BSTR without copying it, so it must not outlive the call.
  static std::u16string_view View(BSTR v) {
    return v == nullptr ? std::u16string_view() : std::u16string_view(v, SysStringLen(v));
  }
  static HRESULT Out(const std::u16string& s, BSTR* v) {
    if (v == nullptr) return E_POINTER;
    *v = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *v != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Each member of this class goes through here: the node's value is read under the document lock,
  // widened to UTF-16 and passed to `body`, and with `write` set the changed copy goes back
  // through SetText.
  template <class F>
  HRESULT Edit(F&& body, bool write = false) {
    return this->Run([&](DocumentCall& c) {
      std::string value;
      NodeValue(c.node, value);
      std::u16string wide = Utf8ToUtf16(value);
      const HRESULT hr = body(wide);
      // `body` works on a copy, so a failed range check leaves the node as it was, and readers
      // skip the write.
      if (FAILED(hr) || !write) return hr;
      return c.Doc().SetText(c.node, Utf16ToUtf8(wide));
    });
  }
};

class DomText final : public DomCharacterData<DomText, IXMLDOMText> {
 public:
  using DomCharacterData::DomCharacterData;
  static bool Supports(REFIID iid) {
    return AnyOf(iid,
                 {&IID_IXMLDOMText, &IID_IXMLDOMCharacterData, &IID_IXMLDOMNode, &IID_IDispatch});
  }
  HRESULT splitText(LONG, IXMLDOMText** v) override {
    // The out pointer is cleared even though the call is refused, so a caller that releases it
    // regardless does not touch a stray value.
    if (v != nullptr) *v = nullptr;
    return E_NOTIMPL;
  }
};

class DomCData final : public DomCharacterData<DomCData, IXMLDOMCDATASection> {
 public:
  using DomCharacterData::DomCharacterData;
  // A CDATA section also answers as IXMLDOMText, from which its interface derives; a plain text
  // node does not answer as a CDATA section.
  static bool Supports(REFIID iid) {
    return AnyOf(iid, {&IID_IXMLDOMCDATASection, &IID_IXMLDOMText, &IID_IXMLDOMCharacterData,
                       &IID_IXMLDOMNode, &IID_IDispatch});
  }
  HRESULT splitText(LONG, IXMLDOMText** v) override {
    if (v != nullptr) *v = nullptr;
    return E_NOTIMPL;
  }
};

class DomComment final : public DomCharacterData<DomComment, IXMLDOMComment> {
 public:
  using DomCharacterData::DomCharacterData;
  static bool Supports(REFIID iid) {
    return AnyOf(
        iid, {&IID_IXMLDOMComment, &IID_IXMLDOMCharacterData, &IID_IXMLDOMNode, &IID_IDispatch});
  }
};

class DomProcessingInstruction final
    : public DomNode<DomProcessingInstruction, IXMLDOMProcessingInstruction> {
 public:
  using DomNode::DomNode;
  static bool Supports(REFIID iid) {
    return AnyOf(iid, {&IID_IXMLDOMProcessingInstruction, &IID_IXMLDOMNode, &IID_IDispatch});
  }
  HRESULT get_target(BSTR* v) override { return get_nodeName(v); }
  // The instruction's interface is not a character-data one, so its data takes the text path
  // shared by all nodes instead of Edit.
  HRESULT get_data(BSTR* v) override { return get_text(v); }
  HRESULT put_data(BSTR v) override { return put_text(v); }
};

class DomOtherNode final : public DomNode<DomOtherNode, IXMLDOMNode> {
 public:
  using DomNode::DomNode;
  // Kinds without a class of their own answer just the general node interfaces; a query for a more
  // specific one gives E_NOINTERFACE.
  static bool Supports(REFIID iid) { return AnyOf(iid, {&IID_IXMLDOMNode, &IID_IDispatch}); }
};

template <class T>
HRESULT MakeWrapper(DomDocument& document, xmlNodePtr node, REFIID iid, void** out) {
  auto wrapper = std::make_unique<T>(&document, node);
  T* raw = wrapper.release();
  // The constructor starts the count at zero. This AddRef makes it 1, a successful query 2, and
  // the Release below leaves the caller's 1. If the query fails, that Release reaches zero, clears
  // `_private` and deletes the wrapper.
  raw->AddRef();
  const HRESULT hr = raw->QueryInterface(iid, out);
  raw->Release();
  return hr;
}

// ---- element members ------------------------------------------------------------------

HRESULT DomElement::getAttribute(BSTR name, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  // The out value may be uninitialised, so it is initialised and not cleared, which could free a
  // garbage pointer.
  VariantInit(value);
  return Run([&](DocumentCall& c) {
    xmlAttrPtr attribute = c.Doc().FindAttribute(c.node, TextOf(name));
    if (attribute == nullptr) {
      // A missing attribute is a success code with VT_NULL, which callers must tell apart from an
      // attribute whose value is empty.
      value->vt = VT_NULL;
      return S_FALSE;
    }
    BSTR text = nullptr;
    const HRESULT hr = ReturnText(NodeText(reinterpret_cast<xmlNodePtr>(attribute), false), &text);
    if (FAILED(hr)) return hr;
    // The type is set after the text exists, so a failure leaves VT_EMPTY; on success the caller
    // owns the BSTR.
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
  });
}

HRESULT DomElement::setAttribute(BSTR name, VARIANT value) {
  BSTR text = nullptr;
  // The value is converted before the document is locked, and one that cannot be converted leaves
  // the element untouched.
  const HRESULT converted = VariantToText(value, &text);
  if (FAILED(converted)) return converted;
  const std::string utf8 = TextOf(text);
  SysFreeString(text);
  return Run([&](DocumentCall& c) { return c.Doc().SetAttribute(c.node, TextOf(name), utf8); });
}

HRESULT DomElement::removeAttribute(BSTR name) {
  return Run([&](DocumentCall& c) { return c.Doc().RemoveAttribute(c.node, TextOf(name)); });
}

HRESULT DomElement::getAttributeNode(BSTR name, IXMLDOMAttribute** v) {
  return Run([&](DocumentCall& c) {
    xmlAttrPtr attribute = c.Doc().FindAttribute(c.node, TextOf(name));
    // An attribute that was not found reaches Wrap as a null node and comes back as S_FALSE with a
    // null pointer.
    return ReturnNode(c.Doc(), reinterpret_cast<xmlNodePtr>(attribute), v);
  });
}

HRESULT DomElement::setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** v) {
  if (v != nullptr) *v = nullptr;
  // This counted reference outlives the PairCall below, so the attribute's wrapper exists for the
  // whole operation.
  AccessRef other(attribute);
  if (!other) return E_INVALIDARG;
  return CallAtBoundary([&] {
    PairCall call;
    // The attribute may belong to another document, so both documents are locked for the change.
    call.Enter(*this, *other.get());
    // The argument's static type proves nothing about the node behind it, so the kind is checked
    // before the cast to xmlAttrPtr.
    if (call.secondNode->type != XML_ATTRIBUTE_NODE) return E_INVALIDARG;
    xmlAttrPtr replaced = nullptr;
    const HRESULT hr = call.First().SetAttributeNode(
        call.firstNode, reinterpret_cast<xmlAttrPtr>(call.secondNode), &replaced);
    if (FAILED(hr) || v == nullptr) return hr;
    // When no attribute was replaced, `replaced` is still null and the caller gets S_FALSE with a
    // null pointer.
    return ReturnNode(call.First(), reinterpret_cast<xmlNodePtr>(replaced), v);
  });
}

HRESULT DomElement::removeAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** v) {
  if (v != nullptr) *v = nullptr;
  AccessRef other(attribute);
  if (!other) return E_INVALIDARG;
  return CallAtBoundary([&] {
    PairCall call;
    call.Enter(*this, *other.get());
    const HRESULT hr = call.First().RemoveAttributeNode(
        call.firstNode, reinterpret_cast<xmlAttrPtr>(call.secondNode));
    if (FAILED(hr) || v == nullptr) return hr;
    // The removed node still has its wrapper, held by `other`, so the caller gets the same object
    // it passed in.
    return ReturnNode(call.First(), call.secondNode, v);
  });
}

}  // namespace

HRESULT Wrap(DomDocument& document, xmlNodePtr node, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (node == nullptr) return S_FALSE;
  // The document node has no wrapper of its own; the DomDocument answers for it.
  if (node == document.DocNode()) return document.QueryInterface(iid, out);
  // Reusing the existing wrapper gives a node one COM identity, however often and by whatever path
  // it is reached.
  if (node->_private != nullptr) return HandleOf(node)->QueryHandle(iid, out);
  // The libxml2 node type picks the class, and with it the interfaces the wrapper will answer.
  switch (node->type) {
    case XML_ELEMENT_NODE:
      return MakeWrapper<DomElement>(document, node, iid, out);
    case XML_ATTRIBUTE_NODE:
      return MakeWrapper<DomAttribute>(document, node, iid, out);
    case XML_TEXT_NODE:
      return MakeWrapper<DomText>(document, node, iid, out);
    case XML_CDATA_SECTION_NODE:
      return MakeWrapper<DomCData>(document, node, iid, out);
    case XML_COMMENT_NODE:
      return MakeWrapper<DomComment>(document, node, iid, out);
    case XML_PI_NODE:
      return MakeWrapper<DomProcessingInstruction>(document, node, iid, out);
    default:
      return MakeWrapper<DomOtherNode>(document, node, iid, out);
  }
}

}  // namespace platform::xml
