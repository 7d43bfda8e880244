#include "RecordElements.h"

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/xmlelementview.h"

RecordElements::RecordElements(IXMLDOMNode* record) {
  if (!record) return;
  // One locked pass over the tree when the node is one of the platform's;
  // node by node otherwise.
  if (platform::XmlElementView::Read(record, [&](const platform::XmlElementView& view) {
        *this = RecordElements(view);
        return S_OK;
      }) == S_OK)
    return;
  platform::ComPtr<IXMLDOMNodeList> children;
  if (FAILED(record->get_childNodes(children.ReleaseAndGetAddressOf())) || !children) return;
  LONG count = 0;
  if (FAILED(children->get_length(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    platform::ComPtr<IXMLDOMNode> child;
    if (FAILED(children->get_item(i, child.ReleaseAndGetAddressOf())) || !child) continue;
    DOMNodeType type = NODE_INVALID;
    if (FAILED(child->get_nodeType(&type)) || type != NODE_ELEMENT) continue;
    platform::Bstr name;
    platform::Bstr text;
    if (FAILED(child->get_nodeName(name.Out())) || FAILED(child->get_text(text.Out()))) continue;
    // The first element of a name answers, as a selection would.
    texts_.emplace(std::u16string(name.View()), std::u16string(text.View()));
  }
}

RecordElements::RecordElements(const platform::XmlElementView& record) {
  // A score record has about a hundred elements: one table, no regrowth.
  texts_.reserve(128);
  for (platform::XmlElementView child = record.FirstChildElement(); child;
       child = child.NextSiblingElement())
    texts_.emplace(platform::Utf8ToUtf16(child.Name()), platform::Utf8ToUtf16(child.Text()));
}

const std::u16string* RecordElements::Find(std::u16string_view name) const {
  const auto found = texts_.find(name);
  return found == texts_.end() ? nullptr : &found->second;
}

std::u16string RecordElements::Text(std::u16string_view name) const {
  const std::u16string* text = Find(name);
  return text ? *text : std::u16string();
}
