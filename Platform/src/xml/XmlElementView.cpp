/*
 * Lets callers walk elements directly on the libxml2 tree while the document is held. Read
 * resolves a DOM node, enters its document and passes a view to a callback, which can step on to
 * children and siblings. Views keep a raw node pointer, so they must not be used after the
 * callback returns. A view with a null node marks the end of a walk, and its methods can still be
 * called.
 */
#include "platform/xmlelementview.h"

#include <libxml/tree.h>

#include "platform/errors.h"
#include "xml/DomObjects.h"
#include "xml/XmlText.h"

namespace platform {
namespace {

// As nodeName gives it for an element or an attribute.
std::string QualifiedName(xmlNodePtr node) {
  std::string name;
  if (node->ns != nullptr && node->ns->prefix != nullptr && *node->ns->prefix != 0) {
    name = reinterpret_cast<const char*>(node->ns->prefix);
    name += ':';
  }
  if (node->name != nullptr) name += reinterpret_cast<const char*>(node->name);
  return name;
}

// Tests the given node first, so callers pass the first candidate and not the one before it.
xmlNodePtr NextElement(xmlNodePtr node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

}  // namespace

HRESULT XmlElementView::Read(IXMLDOMNode* node,
                             const std::function<HRESULT(const XmlElementView&)>& read) {
  if (node == nullptr || !read) return E_INVALIDARG;
  xml::AccessRef access(node);
  if (!access) return E_INVALIDARG;
  return CallAtBoundary([&] {
    xml::DocumentCall call;
    call.Enter(*access.get());
    // A document is accepted so that FirstChildElement can lead to the root element; its own Name
    // is empty.
    if (call.node->type != XML_ELEMENT_NODE && call.node->type != XML_DOCUMENT_NODE)
      return E_INVALIDARG;
    return read(XmlElementView(call.node, !call.Doc().PreserveWhiteSpace()));
  });
}

std::string XmlElementView::Name() const {
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return {};
  return QualifiedName(node_);
}

// Compares piece by piece without building the joined name. For "a:item" it matches "a", then the
// colon, then "item".
bool XmlElementView::NameIs(std::string_view name) const noexcept {
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return name.empty();
  std::string_view rest = name;
  if (node_->ns != nullptr && node_->ns->prefix != nullptr && *node_->ns->prefix != 0) {
    const std::string_view prefix(reinterpret_cast<const char*>(node_->ns->prefix));
    // The length test comes first, as it keeps the index of the colon within the text.
    if (rest.size() <= prefix.size() || rest.substr(0, prefix.size()) != prefix ||
        rest[prefix.size()] != ':')
      return false;
    rest.remove_prefix(prefix.size() + 1);
  }
  if (node_->name == nullptr) return rest.empty();
  return rest == std::string_view(reinterpret_cast<const char*>(node_->name));
}

std::string XmlElementView::Text() const {
  if (node_ == nullptr) return {};
  return xml::NodeText(node_, trimText_);
}

void XmlElementView::ForEachAttribute(
    const std::function<void(const std::string& name, const std::string& value)>& visit) const {
  if (node_ == nullptr || node_->type != XML_ELEMENT_NODE) return;
  for (xmlAttrPtr attribute = node_->properties; attribute != nullptr; attribute = attribute->next) {
    const auto asNode = reinterpret_cast<xmlNodePtr>(attribute);
    // xmlAttr shares its leading fields with xmlNode, up to and including ns, so the cast serves
    // QualifiedName. Values are not trimmed, whatever trimText_ says.
    visit(QualifiedName(asNode), xml::NodeText(asNode, false));
  }
}

XmlElementView XmlElementView::FirstChildElement() const noexcept {
  // The trim setting passes to each view derived from this one, even an empty one.
  if (node_ == nullptr) return {nullptr, trimText_};
  return {NextElement(node_->children), trimText_};
}

XmlElementView XmlElementView::NextSiblingElement() const noexcept {
  if (node_ == nullptr) return {nullptr, trimText_};
  return {NextElement(node_->next), trimText_};
}

}  // namespace platform
