#include "xml/DomCollections.h"

#include "xml/XmlText.h"

namespace platform::xml {

xmlNodePtr NextListed(xmlNodePtr node) {
  node = node->next;
  while (node != nullptr && node->type == XML_DTD_NODE) node = node->next;
  return node;
}

xmlNodePtr PreviousListed(xmlNodePtr node) {
  node = node->prev;
  while (node != nullptr && node->type == XML_DTD_NODE) node = node->prev;
  return node;
}

xmlNodePtr FirstListedChild(xmlNodePtr parent) {
  if (parent->type == XML_ATTRIBUTE_NODE || parent->type == XML_ENTITY_REF_NODE) return nullptr;
  xmlNodePtr child = parent->children;
  while (child != nullptr && child->type == XML_DTD_NODE) child = child->next;
  return child;
}

xmlNodePtr LastListedChild(xmlNodePtr parent) {
  if (parent->type == XML_ATTRIBUTE_NODE || parent->type == XML_ENTITY_REF_NODE) return nullptr;
  xmlNodePtr child = parent->last;
  while (child != nullptr && child->type == XML_DTD_NODE) child = child->prev;
  return child;
}

namespace {

// What the live views of a node share: they hold the node, not a copy of
// its children, and look items up under the document lock on every call.
// Derived supplies At(node, index).
template <class Derived, class Interface>
class LiveView : public NoDispatch<Interface> {
 public:
  void Attach(NodeAccess& node) { node_.emplace(node); }

  HRESULT get_item(LONG index, IXMLDOMNode** item) override {
    return Run(
        [&](DocumentCall& c) { return ReturnNode(c.Doc(), Derived::At(c.node, index), item); });
  }
  HRESULT nextNode(IXMLDOMNode** item) override {
    return Run(
        [&](DocumentCall& c) { return ReturnNode(c.Doc(), Derived::At(c.node, cursor_++), item); });
  }
  HRESULT reset() override {
    return Run([&](DocumentCall&) {
      cursor_ = 0;
      return S_OK;
    });
  }
  HRESULT get__newEnum(IUnknown** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 protected:
  template <class F>
  HRESULT Run(F&& body) {
    return CallAtBoundary([&] {
      DocumentCall call;
      call.Enter(*node_->get());
      return body(call);
    });
  }
  NodeAccess& Node() { return *node_->get(); }

 private:
  std::optional<AccessRef> node_;
  LONG cursor_ = 0;  // guarded by the document lock
};

// A live view of a node's children.
class ChildList : public ComObjectRoot<ChildList>, public LiveView<ChildList, IXMLDOMNodeList> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXMLDOMNodeList>(),
        Interface<IDispatch, IXMLDOMNodeList>(),
    };
    return map;
  }

  HRESULT get_length(LONG* length) override {
    if (length == nullptr) return E_POINTER;
    return Run([&](DocumentCall& c) {
      LONG count = 0;
      for (xmlNodePtr n = FirstListedChild(c.node); n != nullptr; n = NextListed(n)) ++count;
      *length = count;
      return S_OK;
    });
  }

  static xmlNodePtr At(xmlNodePtr parent, LONG index) {
    if (index < 0) return nullptr;
    xmlNodePtr n = FirstListedChild(parent);
    for (LONG i = 0; n != nullptr && i < index; ++i) n = NextListed(n);
    return n;
  }
};

// The result of a selection: fixed when it was made.
class SnapshotList : public ComObjectRoot<SnapshotList>, public NoDispatch<IXMLDOMNodeList> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXMLDOMNodeList>(),
        Interface<IDispatch, IXMLDOMNodeList>(),
    };
    return map;
  }
  void Attach(std::vector<ComPtr<IXMLDOMNode>> nodes) { nodes_ = std::move(nodes); }

  HRESULT get_item(LONG index, IXMLDOMNode** item) override {
    if (item == nullptr) return E_POINTER;
    *item = nullptr;
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return S_FALSE;
    return nodes_[static_cast<std::size_t>(index)].CopyTo(item);
  }
  HRESULT get_length(LONG* length) override {
    if (length == nullptr) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  HRESULT nextNode(IXMLDOMNode** item) override {
    if (item == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(cursorGuard_);
    return get_item(cursor_ < nodes_.size() ? static_cast<LONG>(cursor_++) : -1, item);
  }
  HRESULT reset() override {
    std::lock_guard<std::mutex> guard(cursorGuard_);
    cursor_ = 0;
    return S_OK;
  }
  HRESULT get__newEnum(IUnknown** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::vector<ComPtr<IXMLDOMNode>> nodes_;
  std::mutex cursorGuard_;
  std::size_t cursor_ = 0;
};

// A live view of an element's attributes; namespace declarations are not
// attributes here.
class AttributeMap : public ComObjectRoot<AttributeMap>,
                     public LiveView<AttributeMap, IXMLDOMNamedNodeMap> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXMLDOMNamedNodeMap>(),
        Interface<IDispatch, IXMLDOMNamedNodeMap>(),
    };
    return map;
  }

  HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) override {
    return Run([&](DocumentCall& c) {
      return ReturnNode(
          c.Doc(), reinterpret_cast<xmlNodePtr>(c.Doc().FindAttribute(c.node, TextOf(name))), item);
    });
  }
  HRESULT setNamedItem(IXMLDOMNode* newItem, IXMLDOMNode** out) override {
    if (out != nullptr) *out = nullptr;
    AccessRef other(newItem);
    if (!other) return E_INVALIDARG;
    return CallAtBoundary([&] {
      PairCall call;
      call.Enter(Node(), *other.get());
      if (call.secondNode->type != XML_ATTRIBUTE_NODE) return E_FAIL;
      xmlAttrPtr replaced = nullptr;
      const HRESULT hr = call.First().SetAttributeNode(
          call.firstNode, reinterpret_cast<xmlAttrPtr>(call.secondNode), &replaced);
      if (FAILED(hr) || out == nullptr) return hr;
      return ReturnNode(call.First(), call.secondNode, out);
    });
  }
  HRESULT removeNamedItem(BSTR name, IXMLDOMNode** out) override {
    if (out != nullptr) *out = nullptr;
    return Run([&](DocumentCall& c) {
      xmlAttrPtr attribute = c.Doc().FindAttribute(c.node, TextOf(name));
      if (attribute == nullptr) return S_FALSE;
      // Wrapped first, so the removed attribute outlives the removal.
      ComPtr<IXMLDOMNode> removed;
      HRESULT hr = ReturnNode(c.Doc(), reinterpret_cast<xmlNodePtr>(attribute),
                              removed.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      hr = c.Doc().RemoveAttributeNode(c.node, attribute);
      if (FAILED(hr) || out == nullptr) return hr;
      *out = removed.Detach();
      return S_OK;
    });
  }
  HRESULT get_length(LONG* length) override {
    if (length == nullptr) return E_POINTER;
    return Run([&](DocumentCall& c) {
      LONG count = 0;
      if (c.node->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = c.node->properties; a != nullptr; a = a->next) ++count;
      *length = count;
      return S_OK;
    });
  }
  HRESULT getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) override {
    return Run([&](DocumentCall& c) {
      return ReturnNode(c.Doc(), Qualified(c.node, baseName, namespaceURI), item);
    });
  }
  HRESULT removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** out) override {
    if (out != nullptr) *out = nullptr;
    return Run([&](DocumentCall& c) {
      xmlNodePtr attribute = Qualified(c.node, baseName, namespaceURI);
      if (attribute == nullptr) return S_FALSE;
      ComPtr<IXMLDOMNode> removed;
      HRESULT hr = ReturnNode(c.Doc(), attribute, removed.ReleaseAndGetAddressOf());
      if (FAILED(hr)) return hr;
      hr = c.Doc().RemoveAttributeNode(c.node, reinterpret_cast<xmlAttrPtr>(attribute));
      if (FAILED(hr) || out == nullptr) return hr;
      *out = removed.Detach();
      return S_OK;
    });
  }
  static xmlNodePtr At(xmlNodePtr element, LONG index) {
    if (index < 0 || element->type != XML_ELEMENT_NODE) return nullptr;
    xmlAttrPtr a = element->properties;
    for (LONG i = 0; a != nullptr && i < index; ++i) a = a->next;
    return reinterpret_cast<xmlNodePtr>(a);
  }

 private:
  static xmlNodePtr Qualified(xmlNodePtr element, BSTR baseName, BSTR namespaceURI) {
    if (element->type != XML_ELEMENT_NODE) return nullptr;
    const std::string name = TextOf(baseName);
    const std::string uri = TextOf(namespaceURI);
    for (xmlAttrPtr a = element->properties; a != nullptr; a = a->next) {
      const std::string own = a->ns != nullptr && a->ns->href != nullptr
                                  ? reinterpret_cast<const char*>(a->ns->href)
                                  : std::string();
      if (own == uri && name == reinterpret_cast<const char*>(a->name))
        return reinterpret_cast<xmlNodePtr>(a);
    }
    return nullptr;
  }
};

class ParseErrorObject : public ComObjectRoot<ParseErrorObject>,
                         public NoDispatch<IXMLDOMParseError> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXMLDOMParseError>(),
        Interface<IDispatch, IXMLDOMParseError>(),
    };
    return map;
  }
  void Attach(const ParseFailure& failure, const std::string& url) {
    failure_ = failure;
    url_ = url;
  }

  HRESULT get_errorCode(LONG* v) override { return Number(failure_.code, v); }
  HRESULT get_url(BSTR* v) override { return ReturnText(url_, v); }
  HRESULT get_reason(BSTR* v) override { return ReturnText(failure_.reason, v); }
  HRESULT get_srcText(BSTR* v) override { return ReturnText("", v); }
  HRESULT get_line(LONG* v) override { return Number(failure_.line, v); }
  HRESULT get_linepos(LONG* v) override { return Number(failure_.linepos, v); }
  HRESULT get_filepos(LONG* v) override { return Number(0, v); }

 private:
  static HRESULT Number(long value, LONG* out) {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<LONG>(value);
    return S_OK;
  }
  ParseFailure failure_;
  std::string url_;
};

template <class T, class I, class Setup>
HRESULT Make(I** out, Setup&& setup) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComObject<T>* object = nullptr;
  HRESULT hr = ComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  if (object == nullptr) return E_OUTOFMEMORY;
  object->InternalAddRef();
  setup(*object);
  hr = object->InternalQueryInterface(IidOf<I>(), reinterpret_cast<void**>(out));
  object->InternalRelease();
  return hr;
}

}  // namespace

HRESULT CreateChildList(NodeAccess& parent, IXMLDOMNodeList** out) {
  return Make<ChildList>(out, [&](ChildList& list) { list.Attach(parent); });
}

HRESULT CreateSnapshotList(std::vector<ComPtr<IXMLDOMNode>> nodes, IXMLDOMNodeList** out) {
  return Make<SnapshotList>(out, [&](SnapshotList& list) { list.Attach(std::move(nodes)); });
}

HRESULT CreateAttributeMap(NodeAccess& element, IXMLDOMNamedNodeMap** out) {
  return Make<AttributeMap>(out, [&](AttributeMap& map) { map.Attach(element); });
}

HRESULT CreateParseError(const ParseFailure& failure, const std::string& url,
                         IXMLDOMParseError** out) {
  return Make<ParseErrorObject>(out, [&](ParseErrorObject& error) { error.Attach(failure, url); });
}

}  // namespace platform::xml
