// Reading a loaded DOM tree in bulk. Walking a large document through the
// node interfaces makes a node object, a BSTR and a lock round trip per
// node; a reader that only looks (a record-set of a thousand records) reads
// the same names and texts here, in UTF-8, straight from the tree.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/xmldom.h"

struct _xmlNode;

namespace platform {

// One element (or the document) of a tree, valid only inside the Read call
// that handed it out: the document stays locked meanwhile, and the reader
// must not change it or call its node interfaces.
class XmlElementView {
 public:
  // Locks the document of `node` (an element or document of this DOM) and
  // calls `read` with a view of it; its result is returned. E_INVALIDARG for
  // a null pointer, another implementation's node or another kind of node.
  static HRESULT Read(IXMLDOMNode* node,
                      const std::function<HRESULT(const XmlElementView&)>& read);

  explicit operator bool() const noexcept { return node_ != nullptr; }

  // The qualified name, as nodeName gives it (empty for the document).
  std::string Name() const;
  // Whether the qualified name is `name`, without building it.
  bool NameIs(std::string_view name) const noexcept;
  // The text, as the text property gives it (trimmed unless the document
  // preserves white space).
  std::string Text() const;
  // Calls `visit` with each attribute's qualified name and value (as the
  // attribute's text gives it) in document order; namespace declarations
  // are not attributes.
  void ForEachAttribute(
      const std::function<void(const std::string& name, const std::string& value)>& visit) const;

  // The first element child and the next element sibling; an empty view at
  // the end.
  XmlElementView FirstChildElement() const noexcept;
  XmlElementView NextSiblingElement() const noexcept;

 private:
  XmlElementView(_xmlNode* node, bool trimText) noexcept : node_(node), trimText_(trimText) {}

  _xmlNode* node_ = nullptr;
  bool trimText_ = true;
};

}  // namespace platform
