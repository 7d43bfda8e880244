#include "xml/XmlXPath.h"

#include "xml/XmlLibrary.h"

#include <libxml/xpath.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::xml {
namespace {

// A new XPath context registers every core function in a fresh hash table,
// which costs more than evaluating a short path; contexts are kept for
// reuse instead. Nothing is registered on them, so only the document, the
// context node and the evaluation state differ between uses.
class ContextPool {
 public:
  xmlXPathContextPtr Take(xmlDocPtr document) {
    xmlXPathContextPtr context = nullptr;
    {
      std::lock_guard guard(lock_);
      if (!free_.empty()) {
        context = free_.back();
        free_.pop_back();
      }
    }
    if (context == nullptr) return xmlXPathNewContext(document);
    context->doc = document;
    context->contextSize = -1;
    context->proximityPosition = -1;
    context->depth = 0;
    context->opCount = 0;
    return context;
  }
  void Give(xmlXPathContextPtr context) {
    context->doc = nullptr;
    context->node = nullptr;
    {
      std::lock_guard guard(lock_);
      if (free_.size() < kKept) {
        free_.push_back(context);
        return;
      }
    }
    xmlXPathFreeContext(context);
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex lock_;
  std::vector<xmlXPathContextPtr> free_;
};

// Never destroyed: a worker still running at exit may give its context back.
ContextPool& Contexts() {
  static ContextPool* const pool = new ContextPool;
  return *pool;
}

struct ContextDeleter {
  void operator()(xmlXPathContextPtr c) const { Contexts().Give(c); }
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
  std::unique_ptr<xmlXPathContext, ContextDeleter> xpath(Contexts().Take(context->doc));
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
