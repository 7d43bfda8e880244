// The document class: loading, saving, creation of nodes and the settings.
#include <cstring>

#include "../com/ComInternal.h"
#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "xml/DomCollections.h"
#include "xml/DomObjects.h"
#include "xml/XmlFile.h"
#include "xml/XmlText.h"

namespace platform::xml {
namespace {

const detail::BuiltInClass kDocumentClass(CLSID_DOMDocument40, &ComObject<DomDocument>::Create);

VARIANT_BOOL AsVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

HRESULT GetFlag(const std::atomic<bool>& flag, VARIANT_BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = AsVariantBool(flag.load());
  return S_OK;
}

// A local path from the text the callers give, by the platform's path policy
// ("\" and "/" both separate, drive letters, "file://" URLs); any other URL
// scheme is refused so that a load never touches the network.
bool LocalPath(const std::string& text, std::string& path) {
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos && scheme > 1) {
    std::string name = text.substr(0, scheme);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "file") return false;
  }
  return platform::ToNativePath(platform::Utf8ToUtf16(text), path) == ERROR_SUCCESS;
}

#if defined(ZL_XML_HAVE_STREAMS)
HRESULT ReadStream(IStream* stream, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(hr)) return hr;
    bytes.append(buffer, read);
    if (read == 0 || hr == S_FALSE) return S_OK;
  }
}

HRESULT WriteStream(IStream* stream, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ULONG chunk = 0;
    const ULONG wanted =
        static_cast<ULONG>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    const HRESULT hr = stream->Write(bytes.data() + written, wanted, &chunk);
    if (FAILED(hr)) return hr;
    if (chunk == 0) return STG_E_READFAULT;
    written += chunk;
  }
  return S_OK;
}
#endif

IUnknown* ObjectOf(const VARIANT& value) {
  if (value.vt == VT_UNKNOWN) return value.punkVal;
  if (value.vt == VT_DISPATCH) return value.pdispVal;
  return nullptr;
}

}  // namespace

HRESULT CreateDomDocument(ComPtr<DomDocument>* out) {
  if (out == nullptr) return E_POINTER;
  ComObject<DomDocument>* object = nullptr;
  const HRESULT hr = ComObject<DomDocument>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  *out = ComPtr<DomDocument>(object);
  return S_OK;
}

HRESULT DomDocument::QueryAccess(REFIID, void** out) {
  AddRef();
  *out = static_cast<NodeAccess*>(this);
  return S_OK;
}

// ---- loading ----------------------------------------------------------------------

HRESULT DomDocument::Fail(ParseFailure failure, VARIANT_BOOL* ok) {
  Clear();
  if (failure.code == 0) failure.code = E_FAIL;
  parseError_ = std::move(failure);
  if (ok != nullptr) *ok = VARIANT_FALSE;
  return S_FALSE;
}

HRESULT DomDocument::LoadBytes(std::string_view bytes, bool ignoreEncoding, VARIANT_BOOL* ok) {
  ParseFailure failure;
  xmlDocPtr parsed = ParseDocument(bytes, ignoreEncoding, failure);
  if (parsed == nullptr) return Fail(std::move(failure), ok);
  if (!preserveWhiteSpace_.load()) DropWhitespaceText(parsed);
  TakeParsed(parsed);
  parseError_ = ParseFailure{};
  if (ok != nullptr) *ok = VARIANT_TRUE;
  return S_OK;
}

HRESULT DomDocument::load(VARIANT source, VARIANT_BOOL* ok) {
  if (ok != nullptr) *ok = VARIANT_FALSE;
  return CallAtBoundary([&] {
    if (source.vt == VT_BSTR) {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      std::string path;
      url_ = TextOf(source.bstrVal);
      if (!LocalPath(url_, path))
        return Fail({E_ACCESSDENIED, "Only local files can be loaded.", 0, 0}, ok);
      std::string bytes;
      const HRESULT read = ReadFile(path, bytes);
      if (FAILED(read)) return Fail({read, "The file could not be read: " + path, 0, 0}, ok);
      return LoadBytes(bytes, false, ok);
    }
    IUnknown* object = ObjectOf(source);
    if (object == nullptr) {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      return Fail({E_INVALIDARG, "The source is neither a path, a stream nor a document.", 0, 0},
                  ok);
    }
    return LoadFromObject(object, ok);
  });
}

HRESULT DomDocument::LoadFromObject(IUnknown* object, VARIANT_BOOL* ok) {
  AccessRef other(object);
  if (other) {
    PairCall call;
    call.Enter(*this, *other.get());
    if (call.secondNode->type != XML_DOCUMENT_NODE)
      return Fail({E_INVALIDARG, "The source node is not a document.", 0, 0}, ok);
    CopyFrom(call.Second());
    parseError_ = ParseFailure{};
    if (ok != nullptr) *ok = VARIANT_TRUE;
    return S_OK;
  }
#if defined(ZL_XML_HAVE_STREAMS)
  ComPtr<IStream> stream;
  if (SUCCEEDED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf()))) {
    std::string bytes;
    const HRESULT read = ReadStream(stream.Get(), bytes);
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    if (FAILED(read)) return Fail({read, "The stream could not be read.", 0, 0}, ok);
    return LoadBytes(bytes, false, ok);
  }
#endif
  std::lock_guard<std::recursive_mutex> lock(Mutex());
  return Fail({E_NOINTERFACE, "The source is neither a stream nor a document.", 0, 0}, ok);
}

HRESULT DomDocument::loadXML(BSTR text, VARIANT_BOOL* ok) {
  if (ok != nullptr) *ok = VARIANT_FALSE;
  return CallAtBoundary([&] {
    // The text is UTF-16 whatever its declaration says.
    const std::string utf8 = TextOf(text);
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    url_.clear();
    return LoadBytes(utf8, true, ok);
  });
}

// ---- saving -------------------------------------------------------------------------

HRESULT DomDocument::save(VARIANT destination) {
  return CallAtBoundary([&] {
    if (destination.vt == VT_BSTR) {
      std::string path;
      if (!LocalPath(TextOf(destination.bstrVal), path)) return E_ACCESSDENIED;
      std::string bytes;
      {
        std::lock_guard<std::recursive_mutex> lock(Mutex());
        Serialize(bytes);
      }
      return WriteFileAtomically(path, bytes.data(), bytes.size());
    }
    IUnknown* object = ObjectOf(destination);
    if (object == nullptr) return E_INVALIDARG;
    return SaveToObject(object);
  });
}

HRESULT DomDocument::SaveToObject(IUnknown* object) {
  AccessRef other(object);
  if (other) {
    PairCall call;
    call.Enter(*this, *other.get());
    if (call.secondNode->type != XML_DOCUMENT_NODE) return E_INVALIDARG;
    call.Second().CopyFrom(*this);
    return S_OK;
  }
#if defined(ZL_XML_HAVE_STREAMS)
  ComPtr<IStream> stream;
  if (SUCCEEDED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf()))) {
    std::string bytes;
    {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      Serialize(bytes);
    }
    return WriteStream(stream.Get(), bytes);
  }
#endif
  return E_INVALIDARG;
}

// ---- creating nodes -----------------------------------------------------------------

template <class I, class Make>
HRESULT DomDocument::CreateDetached(I** out, Make&& make) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return CallAtBoundary([&] {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    xmlNodePtr node = make();
    if (node == nullptr) return E_FAIL;
    return ReturnNode(*this, node, out);
  });
}

HRESULT DomDocument::createElement(BSTR tagName, IXMLDOMElement** v) {
  return CreateDetached(v, [&] { return CreateElement(TextOf(tagName), nullptr); });
}

HRESULT DomDocument::createTextNode(BSTR data, IXMLDOMText** v) {
  return CreateDetached(v, [&] { return CreateText(TextOf(data)); });
}

HRESULT DomDocument::createComment(BSTR data, IXMLDOMComment** v) {
  const std::string text = TextOf(data);
  if (!FitsInComment(text)) {
    if (v != nullptr) *v = nullptr;
    return E_INVALIDARG;
  }
  return CreateDetached(v, [&] { return CreateComment(text); });
}

HRESULT DomDocument::createCDATASection(BSTR data, IXMLDOMCDATASection** v) {
  return CreateDetached(v, [&] { return CreateCData(TextOf(data)); });
}

HRESULT DomDocument::createProcessingInstruction(BSTR target, BSTR data,
                                                 IXMLDOMProcessingInstruction** v) {
  const std::string text = TextOf(data);
  if (!FitsInProcessingInstruction(text)) {
    if (v != nullptr) *v = nullptr;
    return E_INVALIDARG;
  }
  return CreateDetached(v, [&] { return CreatePI(TextOf(target), text); });
}

HRESULT DomDocument::createAttribute(BSTR name, IXMLDOMAttribute** v) {
  return CreateDetached(v, [&] { return CreateAttribute(TextOf(name), nullptr); });
}

HRESULT DomDocument::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** v) {
  if (v == nullptr) return E_POINTER;
  *v = nullptr;
  LONG kind = 0;
  if (type.vt == VT_BSTR) {
    static const struct {
      const char* name;
      LONG kind;
    } kNames[] = {{"element", 1},
                  {"attribute", 2},
                  {"text", 3},
                  {"cdatasection", 4},
                  {"processinginstruction", 7},
                  {"comment", 8}};
    const std::string text = TextOf(type.bstrVal);
    for (const auto& entry : kNames)
      if (text == entry.name) kind = entry.kind;
  } else {
    const HRESULT hr = VariantToLong(type, &kind);
    if (FAILED(hr)) return hr;
  }
  const std::string qualified = TextOf(name);
  const std::string uri = TextOf(namespaceURI);
  return CreateDetached(v, [&]() -> xmlNodePtr {
    switch (kind) {
      case NODE_ELEMENT:
        return CreateElement(qualified, &uri);
      case NODE_ATTRIBUTE:
        return CreateAttribute(qualified, &uri);
      case NODE_TEXT:
        return CreateText("");
      case NODE_CDATA_SECTION:
        return CreateCData("");
      case NODE_PROCESSING_INSTRUCTION:
        return CreatePI(qualified, "");
      case NODE_COMMENT:
        return CreateComment("");
      default:
        return nullptr;
    }
  });
}

HRESULT DomDocument::getElementsByTagName(BSTR tagName, IXMLDOMNodeList** v) {
  return Run([&](DocumentCall& c) { return ops::ElementsByTagName(c, tagName, v); });
}

HRESULT DomDocument::get_documentElement(IXMLDOMElement** v) {
  return Run(
      [&](DocumentCall& c) { return ReturnNode(*this, xmlDocGetRootElement(c.node->doc), v); });
}

HRESULT DomDocument::putref_documentElement(IXMLDOMElement* element) {
  AccessRef root(element);
  if (!root) return E_INVALIDARG;
  return CallAtBoundary([&] {
    PairCall call;
    call.Enter(*this, *root.get());
    xmlNodePtr old = xmlDocGetRootElement(Doc());
    if (old == nullptr) return Insert(DocNode(), call.secondNode, nullptr);
    return Replace(DocNode(), call.secondNode, old);
  });
}

// ---- members without use here ----------------------------------------------------------

HRESULT DomDocument::get_doctype(IXMLDOMDocumentType** v) {
  if (v == nullptr) return E_POINTER;
  *v = nullptr;
  return S_FALSE;
}

HRESULT DomDocument::get_implementation(IXMLDOMImplementation** v) {
  if (v != nullptr) *v = nullptr;
  return E_NOTIMPL;
}

HRESULT DomDocument::createDocumentFragment(IXMLDOMDocumentFragment** v) {
  if (v != nullptr) *v = nullptr;
  return E_NOTIMPL;
}

HRESULT DomDocument::createEntityReference(BSTR, IXMLDOMEntityReference** v) {
  if (v != nullptr) *v = nullptr;
  return E_NOTIMPL;
}

HRESULT DomDocument::nodeFromID(BSTR, IXMLDOMNode** v) {
  if (v != nullptr) *v = nullptr;
  return E_NOTIMPL;
}

HRESULT DomDocument::get_namespaces(IXMLDOMSchemaCollection** v) {
  if (v != nullptr) *v = nullptr;
  return E_NOTIMPL;
}

HRESULT DomDocument::get_schemas(VARIANT* v) {
  if (v != nullptr) VariantInit(v);
  return E_NOTIMPL;
}

HRESULT DomDocument::validate(IXMLDOMParseError** v) {
  if (v != nullptr) *v = nullptr;
  return E_NOTIMPL;
}

// ---- state and settings -------------------------------------------------------------------

HRESULT DomDocument::get_readyState(LONG* v) {
  if (v == nullptr) return E_POINTER;
  *v = 4;  // completed: loads are synchronous
  return S_OK;
}

HRESULT DomDocument::get_parseError(IXMLDOMParseError** v) {
  return CallAtBoundary([&] {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    return CreateParseError(parseError_, url_, v);
  });
}

HRESULT DomDocument::get_url(BSTR* v) {
  return CallAtBoundary([&] {
    std::lock_guard<std::recursive_mutex> lock(Mutex());
    if (url_.empty()) {
      if (v != nullptr) *v = nullptr;
      return v == nullptr ? E_POINTER : S_FALSE;
    }
    return ReturnText(url_, v);
  });
}

HRESULT DomDocument::get_async(VARIANT_BOOL* v) { return GetFlag(async_, v); }
HRESULT DomDocument::put_async(VARIANT_BOOL v) {
  async_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT DomDocument::get_validateOnParse(VARIANT_BOOL* v) { return GetFlag(validateOnParse_, v); }
HRESULT DomDocument::put_validateOnParse(VARIANT_BOOL v) {
  validateOnParse_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT DomDocument::get_resolveExternals(VARIANT_BOOL* v) { return GetFlag(resolveExternals_, v); }
HRESULT DomDocument::put_resolveExternals(VARIANT_BOOL v) {
  resolveExternals_ = v != VARIANT_FALSE;
  return S_OK;
}
HRESULT DomDocument::get_preserveWhiteSpace(VARIANT_BOOL* v) {
  return GetFlag(preserveWhiteSpace_, v);
}
HRESULT DomDocument::put_preserveWhiteSpace(VARIANT_BOOL v) {
  preserveWhiteSpace_ = v != VARIANT_FALSE;
  return S_OK;
}

HRESULT DomDocument::setProperty(BSTR name, VARIANT) {
  const std::string property = TextOf(name);
  return property == "SelectionLanguage" || property == "NewParser" ? S_OK : E_FAIL;
}

HRESULT DomDocument::getProperty(BSTR name, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  if (TextOf(name) != "SelectionLanguage") return E_FAIL;
  BSTR text = nullptr;
  const HRESULT hr = ReturnText("XPath", &text);
  if (FAILED(hr)) return hr;
  value->vt = VT_BSTR;
  value->bstrVal = text;
  return S_OK;
}

// ---- conversions -------------------------------------------------------------------------

#if defined(ZL_XML_HAVE_CONVERSIONS)
HRESULT VariantToText(const VARIANT& value, BSTR* text) noexcept {
  *text = nullptr;
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  *text = converted.bstrVal;
  return S_OK;
}

HRESULT VariantToLong(const VARIANT& value, LONG* number) noexcept {
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_I4);
  if (FAILED(hr)) return hr;
  *number = converted.lVal;
  return S_OK;
}
#else
// Stand-in until the platform's conversions land: the integer and string
// types only.
HRESULT VariantToText(const VARIANT& value, BSTR* text) noexcept {
  *text = nullptr;
  std::string out;
  switch (value.vt) {
    case VT_BSTR:
      *text = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
      return *text != nullptr ? S_OK : E_OUTOFMEMORY;
    case VT_I2:
      out = std::to_string(value.iVal);
      break;
    case VT_I4:
      out = std::to_string(value.lVal);
      break;
    case VT_UI1:
      out = std::to_string(value.bVal);
      break;
    case VT_UI2:
      out = std::to_string(value.uiVal);
      break;
    case VT_UI4:
      out = std::to_string(value.ulVal);
      break;
    case VT_I8:
      out = std::to_string(value.llVal);
      break;
    case VT_UI8:
      out = std::to_string(value.ullVal);
      break;
    case VT_INT:
      out = std::to_string(value.intVal);
      break;
    case VT_UINT:
      out = std::to_string(value.uintVal);
      break;
    case VT_BOOL:
      out = value.boolVal != 0 ? "True" : "False";
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  return ReturnText(out, text);
}

HRESULT VariantToLong(const VARIANT& value, LONG* number) noexcept {
  switch (value.vt) {
    case VT_I2:
      *number = value.iVal;
      return S_OK;
    case VT_I4:
      *number = value.lVal;
      return S_OK;
    case VT_UI1:
      *number = value.bVal;
      return S_OK;
    case VT_UI2:
      *number = value.uiVal;
      return S_OK;
    case VT_INT:
      *number = value.intVal;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}
#endif

}  // namespace platform::xml
