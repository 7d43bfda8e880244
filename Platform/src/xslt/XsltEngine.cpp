#include "xslt/XsltEngine.h"

#include <libxslt/imports.h>
#include <libxslt/xslt.h>
#include <libxslt/transform.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/conversions.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xpathliteral.h"
#include "xml/XmlParser.h"
#include "xml/XmlWriter.h"

namespace platform::xslt {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct ContextFree {
  void operator()(xsltTransformContextPtr context) const noexcept { xsltFreeTransformContext(context); }
};
using ContextPtr = std::unique_ptr<xsltTransformContext, ContextFree>;

void SetUrl(xmlDocPtr doc, const char* url) {
  if (doc->URL != nullptr) xmlFree(const_cast<xmlChar*>(doc->URL));
  doc->URL = url != nullptr ? xmlStrdup(X(url)) : nullptr;
}

// An element as the root of a document of its own. The deep copy declares
// the namespaces its names use; the other declarations in scope at the
// element are added too, since a stylesheet's XPath expressions and its
// literal result elements depend on them.
DocPtr CopyElementAsDocument(xmlNodePtr element) {
  DocPtr doc(xmlNewDoc(X("1.0")));
  if (doc == nullptr) return nullptr;
  xmlNodePtr root = xmlDocCopyNode(element, doc.get(), 1);
  if (root == nullptr) return nullptr;
  xmlDocSetRootElement(doc.get(), root);
  xmlNsPtr* inScope = xmlGetNsList(element->doc, element);
  if (inScope == nullptr) return doc;
  for (xmlNsPtr* ns = inScope; *ns != nullptr; ++ns) {
    const xmlChar* prefix = (*ns)->prefix;
    if (prefix != nullptr && xmlStrEqual(prefix, X("xml"))) continue;
    bool declared = false;
    for (xmlNsPtr own = root->nsDef; own != nullptr && !declared; own = own->next)
      declared = prefix == nullptr ? own->prefix == nullptr
                                   : own->prefix != nullptr && xmlStrEqual(own->prefix, prefix);
    if (!declared) xmlNewNs(root, (*ns)->href, prefix);
  }
  xmlFree(inScope);
  return doc;
}

// A copy of `node` as a document of its own for a run to read: a whole
// document is copied the cheaper way a tree that is only read allows.
DocPtr CopyForReading(xmlNodePtr node) {
  if (node->type == XML_DOCUMENT_NODE)
    return CopyWholeDocument(reinterpret_cast<xmlDocPtr>(node), TextStorage::kCompact);
  return CopyAsDocument(node);
}

// The number as an XPath number literal: fixed notation (XPath 1.0 has no
// exponent), the shortest text that reads back as the same double.
std::string NumberExpression(double value) {
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

std::string StringExpression(std::u16string_view text) {
  return Utf16ToUtf8(XPathStringLiteral(text));
}

bool IsNumberType(VARTYPE type) {
  switch (type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8:
    case VT_CY: case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

IUnknown* ObjectOf(const VARIANT& value) {
  if (value.vt == VT_UNKNOWN) return value.punkVal;
  if (value.vt == VT_DISPATCH) return value.pdispVal;
  return nullptr;
}

// ---- compiling ----------------------------------------------------------------------

// The elements of the XSLT 1.0 namespace. libxslt only warns about others
// and then runs the stylesheet without them, so a mistyped instruction would
// silently produce nothing.
bool IsXslt10Element(const xmlChar* name) {
  static constexpr const char* kNames[] = {
      "apply-imports", "apply-templates", "attribute", "attribute-set", "call-template",
      "choose", "comment", "copy", "copy-of", "decimal-format", "element", "fallback",
      "for-each", "if", "import", "include", "key", "message", "namespace-alias", "number",
      "otherwise", "output", "param", "preserve-space", "processing-instruction", "sort",
      "strip-space", "stylesheet", "template", "text", "transform", "value-of", "variable",
      "when", "with-param"};
  for (const char* known : kNames)
    if (xmlStrEqual(name, X(known))) return true;
  return false;
}

bool IsXsltElement(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         xmlStrEqual(node->ns->href, XSLT_NAMESPACE);
}

// Whether `element` asks for forwards-compatible processing: a stylesheet
// element whose version is not 1.0, or a literal result element whose
// xsl:version is not 1.0. It then holds for the element's whole subtree.
bool EnablesForwardsCompatibility(xmlNodePtr element) {
  xmlChar* version = nullptr;
  if (IsXsltElement(element)) {
    if (!xmlStrEqual(element->name, X("stylesheet")) && !xmlStrEqual(element->name, X("transform")))
      return false;
    version = xmlGetNoNsProp(element, X("version"));
  } else {
    version = xmlGetNsProp(element, X("version"), XSLT_NAMESPACE);
  }
  if (version == nullptr) return false;
  const bool forwards = !xmlStrEqual(version, X("1.0"));
  xmlFree(version);
  return forwards;
}

// The first element of the XSLT namespace that XSLT 1.0 does not define,
// outside forwards-compatible processing, or null. The content of top-level
// elements of other namespaces is data, not instructions.
xmlNodePtr FindUnknownInstruction(xmlDocPtr doc) {
  struct Frame {
    xmlNodePtr element;
    bool forwards;
  };
  std::vector<Frame> pending;
  for (xmlNodePtr child = doc->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) pending.push_back({child, false});
  while (!pending.empty()) {
    const Frame frame = pending.back();
    pending.pop_back();
    xmlNodePtr element = frame.element;
    const bool forwards = frame.forwards || EnablesForwardsCompatibility(element);
    const bool xslt = IsXsltElement(element);
    if (xslt && !forwards && !IsXslt10Element(element->name)) return element;
    const bool topLevel = xslt && element->parent != nullptr &&
                          element->parent->type == XML_DOCUMENT_NODE &&
                          (xmlStrEqual(element->name, X("stylesheet")) ||
                           xmlStrEqual(element->name, X("transform")));
    for (xmlNodePtr child = element->last; child != nullptr; child = child->prev) {
      if (child->type != XML_ELEMENT_NODE) continue;
      if (topLevel && !IsXsltElement(child)) continue;
      pending.push_back({child, forwards});
    }
  }
  return nullptr;
}

std::string QualifiedName(xmlNodePtr element) {
  std::string name;
  if (element->ns != nullptr && element->ns->prefix != nullptr)
    name = std::string(reinterpret_cast<const char*>(element->ns->prefix)) + ":";
  return name + reinterpret_cast<const char*>(element->name);
}

// ---- running ----------------------------------------------------------------------

HRESULT Apply(const CompiledStylesheet& stylesheet, xmlNodePtr sourceNode, RunParameters& parameters,
              XsltErrors& errors, DocPtr* result) {
  // libxslt strips white space in the tree it reads and writes order
  // indexes into its elements: it only ever sees a copy.
  DocPtr input = CopyForReading(sourceNode);
  if (input == nullptr) {
    errors.Fail("The source cannot be transformed.");
    return E_FAIL;
  }
  ContextPtr context(xsltNewTransformContext(stylesheet.Get(), input.get()));
  if (context == nullptr) return E_OUTOFMEMORY;
  context->_private = static_cast<RunDocuments*>(&parameters);
  errors.Attach(context.get());
  xsltSetCtxtSecurityPrefs(RunSecurityPrefs(), context.get());
  RunDeadline deadline(context.get());
  DocPtr output(xsltApplyStylesheetUser(stylesheet.Get(), input.get(), parameters.Array(), nullptr,
                                        nullptr, context.get()));
  if (deadline.Expired()) {
    errors.Fail("The transform took longer than its limit of " +
                std::to_string(deadline.LimitMilliseconds()) + " ms.");
    return E_FAIL;
  }
  if (output == nullptr || context->state != XSLT_STATE_OK) {
    errors.Fail("The transform failed.");
    return E_FAIL;
  }
  *result = std::move(output);
  return S_OK;
}

bool IsBlankText(xmlNodePtr node) {
  return (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) &&
         xml::IsXmlWhitespace(node->content);
}

// Whether the result's top-level nodes can be a document's content: exactly
// one element, no text but white space. A result without an element would
// empty the target (a pretty-print in place by a faulty stylesheet would
// blank a configuration file on its next save), so it is refused as well.
bool FitsInDocument(xmlDocPtr result) {
  int elements = 0;
  for (xmlNodePtr child = result->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) ++elements;
    const bool fits = child->type == XML_ELEMENT_NODE || child->type == XML_COMMENT_NODE ||
                      child->type == XML_PI_NODE || child->type == XML_DTD_NODE || IsBlankText(child);
    if (!fits || elements > 1) return false;
  }
  return elements == 1;
}

// Replaces the target's content by the result's top-level nodes (white space
// between them and a document type from xsl:output left out). The target
// keeps its declaration state; handles to its old nodes stay valid.
HRESULT MoveIntoDocument(DocPtr result, xml::DocumentCore& target) {
  xmlNodePtr child = result->children;
  while (child != nullptr) {
    xmlNodePtr next = child->next;
    if (child->type == XML_DTD_NODE || IsBlankText(child)) {
      xmlUnlinkNode(child);
      if (child->type == XML_DTD_NODE) {
        if (result->intSubset == reinterpret_cast<xmlDtdPtr>(child)) result->intSubset = nullptr;
        xmlFreeDtd(reinterpret_cast<xmlDtdPtr>(child));
      } else {
        xmlFreeNode(child);
      }
    }
    child = next;
  }
  const xml::XmlDeclaration& keep = target.Declaration();
  // -1: no declaration; -2: a declaration without standalone.
  result->standalone = !keep.present ? -1 : keep.standalone >= 0 ? keep.standalone : -2;
  SetUrl(result.get(), nullptr);
  // An HTML result is an XML document like any other once it is in the DOM.
  result->type = XML_DOCUMENT_NODE;
  // The target takes the result's tree as it stands, names in the
  // transform's dictionary included, when none of its old nodes is still
  // reachable; otherwise the old nodes are detached and the result's moved
  // in one by one.
  target.TakeParsed(result.release());
  return S_OK;
}

void AppendText(xmlNodePtr node, std::string& out) {
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content != nullptr) out += reinterpret_cast<const char*>(child->content);
    } else if (child->type == XML_ELEMENT_NODE) {
      AppendText(child, out);
    }
  }
}

// transformNode's text: the text content for output method "text", else
// every top-level node as the DOM writes it (white space between them left
// out), each followed by CR LF.
std::string ResultText(const CompiledStylesheet& stylesheet, xmlDocPtr result) {
  std::string text;
  if (stylesheet.TextOutput()) {
    AppendText(reinterpret_cast<xmlNodePtr>(result), text);
    return text;
  }
  xml::XmlWriter writer(text);
  for (xmlNodePtr child = result->children; child != nullptr; child = child->next) {
    if (child->type == XML_DTD_NODE || IsBlankText(child)) continue;
    writer.WriteNode(child);
    text += "\r\n";
  }
  return text;
}

HRESULT WriteAll(IStream* stream, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ULONG chunk = 0;
    const ULONG wanted = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    const HRESULT hr = stream->Write(bytes.data() + written, wanted, &chunk);
    if (FAILED(hr)) return hr;
    if (chunk == 0) return STG_E_WRITEFAULT;
    written += chunk;
  }
  return S_OK;
}

}  // namespace

// ---- the stylesheet --------------------------------------------------------------

CompiledStylesheet::CompiledStylesheet(xsltStylesheetPtr style) noexcept : style_(style) {
  const xmlChar* method = nullptr;
  XSLT_GET_IMPORT_PTR(method, style_, method);
  textOutput_ = method != nullptr && xmlStrEqual(method, X("text"));
}

CompiledStylesheet::~CompiledStylesheet() { xsltFreeStylesheet(style_); }

DocPtr CopyAsDocument(xmlNodePtr node) {
  switch (node->type) {
    case XML_DOCUMENT_NODE:
      return CopyWholeDocument(reinterpret_cast<xmlDocPtr>(node), TextStorage::kAllocated);
    case XML_ELEMENT_NODE:
      return CopyElementAsDocument(node);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: {
      DocPtr doc(xmlNewDoc(X("1.0")));
      if (doc == nullptr) return nullptr;
      xmlNodePtr copy = xmlDocCopyNode(node, doc.get(), 1);
      if (copy == nullptr) return nullptr;
      xmlAddChild(reinterpret_cast<xmlNodePtr>(doc.get()), copy);
      return doc;
    }
    default:
      return nullptr;
  }
}

HRESULT CompileStylesheet(IXMLDOMNode* stylesheet, StylesheetRef* out) {
  if (out == nullptr) return E_POINTER;
  out->reset();
  xml::AccessRef access(stylesheet);
  if (!access) return E_INVALIDARG;
  XsltErrors errors;
  DocPtr copy;
  {
    xml::DocumentCall call;
    call.Enter(*access.get());
    if (call.node->type == XML_DOCUMENT_NODE || call.node->type == XML_ELEMENT_NODE)
      copy = CopyAsDocument(call.node);
  }
  if (copy == nullptr) {
    errors.Fail("The stylesheet is neither a document nor an element.");
    return E_FAIL;
  }
  if (xmlNodePtr unknown = FindUnknownInstruction(copy.get())) {
    std::string why = "The stylesheet does not compile: \"" + QualifiedName(unknown) +
                      "\" is not an XSLT 1.0 instruction";
    const long line = xmlGetLineNo(unknown);
    if (line > 0) why += " (line " + std::to_string(line) + ")";
    errors.Fail(why + ".");
    return E_FAIL;
  }
  // On success the stylesheet owns the document; on failure it is still ours.
  xsltStylesheetPtr style = xsltParseStylesheetDoc(copy.get());
  if (style == nullptr) {
    errors.Fail("The stylesheet does not compile.");
    return E_FAIL;
  }
  copy.release();
  *out = std::make_shared<const CompiledStylesheet>(style);
  errors.Succeeded();
  return S_OK;
}

// ---- parameters --------------------------------------------------------------------

HRESULT ParameterSet::Set(BSTR name, const VARIANT& given) {
  const std::string key = xml::TextOf(name);
  if (key.empty() || xmlValidateNCName(X(key.c_str()), 0) != 0) return E_INVALIDARG;
  Variant value;
  if (FAILED(VariantCopyInd(&value, &given))) return E_INVALIDARG;
  auto existing = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.name == key; });
  if (value.vt == VT_EMPTY) {
    if (existing != entries_.end()) entries_.erase(existing);
    return S_OK;
  }
  Entry entry{key, Kind::kExpression, {}, {}};
  if (value.vt == VT_BSTR) {
    entry.expression = StringExpression(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
  } else if (value.vt == VT_BOOL) {
    entry.expression = value.boolVal != VARIANT_FALSE ? "true()" : "false()";
  } else if (IsNumberType(value.vt)) {
    Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_R8)) || !std::isfinite(number.dblVal))
      return E_INVALIDARG;
    entry.expression = NumberExpression(number.dblVal);
  } else if (IUnknown* object = ObjectOf(value)) {
    xml::AccessRef access(object);
    if (!access) return E_INVALIDARG;
    xml::DocumentCall call;
    call.Enter(*access.get());
    if (call.node->type == XML_DOCUMENT_NODE)
      entry.kind = Kind::kDocument;
    else if (call.node->type == XML_ELEMENT_NODE)
      entry.kind = Kind::kElement;
    else
      return E_INVALIDARG;
    entry.node = ComPtr<IUnknown>(object);
  } else {
    Variant text;
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return E_INVALIDARG;
    entry.expression = StringExpression(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
  }
  if (existing != entries_.end())
    *existing = std::move(entry);
  else
    entries_.push_back(std::move(entry));
  return S_OK;
}

HRESULT RunParameters::Prepare(const ParameterSet& parameters) {
  for (const ParameterSet::Entry& entry : parameters.entries_) {
    names_.push_back(entry.name);
    if (entry.kind == ParameterSet::Kind::kExpression) {
      expressions_.push_back(entry.expression);
      continue;
    }
    Snapshot snapshot;
    snapshot.uri = std::string(kParameterScheme) + std::to_string(snapshots_.size() + 1);
    {
      xml::AccessRef access(entry.node.Get());
      if (!access) return E_UNEXPECTED;
      xml::DocumentCall call;
      call.Enter(*access.get());
      snapshot.document = CopyForReading(call.node);
    }
    if (snapshot.document == nullptr) return E_OUTOFMEMORY;
    SetUrl(snapshot.document.get(), snapshot.uri.c_str());
    std::string expression = "document('" + snapshot.uri + "')";
    if (entry.kind == ParameterSet::Kind::kElement) expression += "/*";
    expressions_.push_back(std::move(expression));
    snapshots_.push_back(std::move(snapshot));
  }
  // The strings are in place now: their addresses stay as they are.
  array_.clear();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    array_.push_back(names_[i].c_str());
    array_.push_back(expressions_[i].c_str());
  }
  array_.push_back(nullptr);
  return S_OK;
}

xmlDocPtr RunParameters::Serve(std::string_view uri) noexcept {
  for (Snapshot& snapshot : snapshots_) {
    if (snapshot.uri != uri) continue;
    if (snapshot.document != nullptr) {
      snapshot.handedOver = snapshot.document.release();
      return snapshot.handedOver;
    }
    // libxslt normally finds a loaded document again by its URL; should it
    // ask twice, it gets a copy of what it holds.
    xmlDocPtr copy = xmlCopyDoc(snapshot.handedOver, 1);
    if (copy != nullptr) SetUrl(copy, snapshot.uri.c_str());
    return copy;
  }
  return nullptr;
}

// ---- one run --------------------------------------------------------------------------

HRESULT RunTransform(const CompiledStylesheet& stylesheet, xml::NodeAccess& source,
                     RunParameters& parameters, const Destination& destination) {
  XsltErrors errors;
  DocPtr result;
  if (destination.document != nullptr) {
    xml::PairCall call;
    call.Enter(source, *destination.document);
    if (call.secondNode->type != XML_DOCUMENT_NODE) {
      errors.Fail("The output is not a document.");
      return E_INVALIDARG;
    }
    HRESULT hr = Apply(stylesheet, call.firstNode, parameters, errors, &result);
    if (FAILED(hr)) return hr;
    if (!FitsInDocument(result.get())) {
      errors.Fail("The result is not a document with exactly one element.");
      return E_FAIL;
    }
    hr = MoveIntoDocument(std::move(result), call.Second());
    if (FAILED(hr)) {
      errors.Fail("The result could not be placed in the document.");
      return hr;
    }
    errors.Succeeded();
    return S_OK;
  }
  {
    xml::DocumentCall call;
    call.Enter(source);
    const HRESULT hr = Apply(stylesheet, call.node, parameters, errors, &result);
    if (FAILED(hr)) return hr;
  }
  std::string text = ResultText(stylesheet, result.get());
  if (destination.stream != nullptr) {
    const HRESULT hr = WriteAll(destination.stream, text);
    if (FAILED(hr)) {
      errors.Fail("The result could not be written to the stream.");
      return hr;
    }
  } else if (destination.text != nullptr) {
    *destination.text = std::move(text);
  }
  errors.Succeeded();
  return S_OK;
}

}  // namespace platform::xslt
