#include "xml/XmlXPath.h"

#include "xml/XmlLibrary.h"

#include <libxml/xpath.h>

#include <memory>

namespace platform::xml {
namespace {

struct ContextDeleter {
  void operator()(xmlXPathContextPtr c) const { xmlXPathFreeContext(c); }
};
struct ObjectDeleter {
  void operator()(xmlXPathObjectPtr o) const { xmlXPathFreeObject(o); }
};

void SilentXPathError(void*, xmlErrorPtr) {}

bool Selectable(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
    case XML_DOCUMENT_NODE:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT SelectNodes(xmlNodePtr context, const std::string& expression, bool firstOnly,
                    std::vector<xmlNodePtr>& nodes) {
  nodes.clear();
  if (context == nullptr || context->doc == nullptr) return E_FAIL;
  XmlQuietScope quiet;
  std::unique_ptr<xmlXPathContext, ContextDeleter> xpath(xmlXPathNewContext(context->doc));
  if (!xpath) return E_OUTOFMEMORY;
  xpath->node = context;
  xpath->error = SilentXPathError;
  std::unique_ptr<xmlXPathObject, ObjectDeleter> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xpath.get()));
  if (!result || result->type != XPATH_NODESET) return E_FAIL;
  xmlNodeSetPtr set = result->nodesetval;
  if (set == nullptr) return S_FALSE;
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNodePtr node = set->nodeTab[i];
    if (node == nullptr || !Selectable(node)) continue;
    nodes.push_back(node);
    if (firstOnly) break;
  }
  return nodes.empty() ? S_FALSE : S_OK;
}

}  // namespace platform::xml
