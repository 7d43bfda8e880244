// The transform itself: compiling a stylesheet node, copying a source into a
// document of its own, the parameters of a run and delivering the result to
// a document, a stream or text. Shared by the node members and the processor.
#pragma once

#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comptr.h"
#include "platform/stream.h"
#include "platform/xslt.h"
#include "xml/DomObjects.h"
#include "xslt/DocumentCopy.h"
#include "xslt/XsltLibrary.h"

namespace platform::xslt {

// A compiled stylesheet. Immutable once made, so processors on several
// threads may apply it at once.
class CompiledStylesheet {
 public:
  explicit CompiledStylesheet(xsltStylesheetPtr style) noexcept;
  ~CompiledStylesheet();
  CompiledStylesheet(const CompiledStylesheet&) = delete;
  CompiledStylesheet& operator=(const CompiledStylesheet&) = delete;

  xsltStylesheetPtr Get() const { return style_; }
  // Output method "text": the result is its text content.
  bool TextOutput() const { return textOutput_; }

 private:
  xsltStylesheetPtr style_;
  bool textOutput_;
};
using StylesheetRef = std::shared_ptr<const CompiledStylesheet>;

// Compiles the node behind `stylesheet` (a document, or an element taken as
// a document of its own with the namespace declarations in scope at it).
// E_FAIL when it does not compile, E_INVALIDARG for a node that is not ours.
HRESULT CompileStylesheet(IXMLDOMNode* stylesheet, StylesheetRef* out);

// A copy of `node` as a document of its own (its document's lock is held).
DocPtr CopyAsDocument(xmlNodePtr node);

// The parameters of a processor, kept from run to run.
class ParameterSet {
 public:
  // addParameter: VT_EMPTY removes, anything else replaces a parameter of
  // the same name.
  HRESULT Set(BSTR name, const VARIANT& value);

 private:
  friend class RunParameters;
  enum class Kind { kExpression, kDocument, kElement };
  struct Entry {
    std::string name;
    Kind kind;
    std::string expression;  // for kExpression
    ComPtr<IUnknown> node;   // for kDocument and kElement
  };
  std::vector<Entry> entries_;
};

// One run's parameters: the XPath expressions handed to libxslt and the
// snapshots of the parameter documents taken when the run starts.
class RunParameters final : public RunDocuments {
 public:
  RunParameters() : array_{nullptr} {}
  RunParameters(const RunParameters&) = delete;
  RunParameters& operator=(const RunParameters&) = delete;
  // Takes the snapshots, each under its document's lock.
  HRESULT Prepare(const ParameterSet& parameters);

  const char** Array() { return array_.data(); }
  xmlDocPtr Serve(std::string_view uri) noexcept override;

 private:
  struct Snapshot {
    std::string uri;
    DocPtr document;               // until the loader hands it over
    xmlDocPtr handedOver = nullptr;  // then owned by the transform context
  };
  std::vector<std::string> names_;
  std::vector<std::string> expressions_;
  std::vector<Snapshot> snapshots_;
  std::vector<const char*> array_;
};

// Where a run's result goes. Exactly one of the three is set.
struct Destination {
  xml::NodeAccess* document = nullptr;  // replaced by the result
  IStream* stream = nullptr;            // receives the result's text in UTF-8
  std::string* text = nullptr;          // receives the result's text in UTF-8
};

// Runs `stylesheet` on the document of `source` (or a copy of the node as a
// document of its own) into `destination`. Locks the source and a
// destination document for the run. E_FAIL, with the destination as it was,
// when the transform or the delivery of its result fails.
HRESULT RunTransform(const CompiledStylesheet& stylesheet, xml::NodeAccess& source,
                     RunParameters& parameters, const Destination& destination);

}  // namespace platform::xslt
