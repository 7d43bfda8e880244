// The template class and its processor, and the node members transformNode
// and transformNodeToObject.
#include <mutex>

#include "com/ComInternal.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "xslt/XsltEngine.h"

namespace platform::xslt {
namespace {

// Gives a borrowed pointer: the variant keeps its reference, so the result is valid only while the
// variant holds it. Null stands both for a type that is not an object and for an object variant
// holding null.
IUnknown* ObjectOf(const VARIANT& value) {
  if (value.vt == VT_UNKNOWN) return value.punkVal;
  if (value.vt == VT_DISPATCH) return value.pdispVal;
  return nullptr;
}

bool IsDocument(xml::NodeAccess& access) {
  xml::DocumentCall call;
  call.Enter(access);
  return call.node->type == XML_DOCUMENT_NODE;
}

// Ready states of the processor.
constexpr LONG kReadyUninitialised = 0;
constexpr LONG kReadyComplete = 4;

// One compiled stylesheet, fixed by Init, together with an input, an output and parameters that
// stay in place from run to run. The mutex guards those three and the ready state; the members set
// by Init do not change afterwards, so their getters read them without it.
class XslProcessor : public ComObjectRoot<XslProcessor>, public xml::NoDispatch<IXSLProcessor> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXSLProcessor>(),
        Interface<IDispatch, IXSLProcessor>(),
    };
    return map;
  }

  void Init(IXSLTemplate* owner, ComPtr<IXMLDOMNode> stylesheet, StylesheetRef compiled) {
    owner_ = ComPtr<IXSLTemplate>(owner);
    stylesheet_ = std::move(stylesheet);
    compiled_ = std::move(compiled);
  }

  HRESULT put_input(VARIANT input) override {
    return CallAtBoundary([&] {
      Variant value;
      // Resolves a by-reference variant, so that the value kept does not point into the caller's
      // storage.
      if (FAILED(VariantCopyInd(&value, &input))) return E_INVALIDARG;
      if (value.vt != VT_EMPTY) {
        xml::AccessRef access(ObjectOf(value));
        if (!access) return E_INVALIDARG;
      }
      // The lock is taken only once the value has passed its checks, so a refused value leaves the
      // earlier input in place. VT_EMPTY skips the object check and clears the input.
      std::lock_guard<std::mutex> lock(mutex_);
      input_ = std::move(value);
      return S_OK;
    });
  }

  HRESULT get_input(VARIANT* input) override { return Get(input_, input); }

  HRESULT get_ownerTemplate(IXSLTemplate** owner) override {
    if (owner == nullptr) return E_POINTER;
    *owner = ComPtr<IXSLTemplate>(owner_).Detach();
    return S_OK;
  }

  // Start modes are not offered: the stylesheets start in the default mode.
  HRESULT setStartMode(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT get_startMode(BSTR* mode) override { return EmptyText(mode); }
  HRESULT get_startModeURI(BSTR* uri) override { return EmptyText(uri); }

  HRESULT put_output(VARIANT output) override {
    return CallAtBoundary([&] {
      Variant value;
      if (FAILED(VariantCopyInd(&value, &output))) return E_INVALIDARG;
      if (value.vt != VT_EMPTY) {
        IUnknown* object = ObjectOf(value);
        if (object == nullptr) return E_INVALIDARG;
        xml::AccessRef access(object);
        ComPtr<IStream> stream;
        // A DOM node has to be a document and is refused otherwise, even if it also offers
        // IStream; only an object that is no DOM node is asked for a stream.
        if (access ? !IsDocument(*access.get())
                   : FAILED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf())))
          return E_INVALIDARG;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      output_ = std::move(value);
      return S_OK;
    });
  }

  HRESULT get_output(VARIANT* output) override { return Get(output_, output); }

  HRESULT transform(VARIANT_BOOL* done) override {
    if (done != nullptr) *done = VARIANT_FALSE;
    return CallAtBoundary([&] {
      // Held for the whole run, so a setter or getter on another thread waits until the transform
      // has ended.
      std::lock_guard<std::mutex> lock(mutex_);
      const HRESULT hr = Run();
      // Every failure of Run reaches the caller as E_FAIL, whatever its own code, and the ready
      // state stays as it was before the call.
      if (FAILED(hr)) return E_FAIL;
      readyState_ = kReadyComplete;
      if (done != nullptr) *done = VARIANT_TRUE;
      return S_OK;
    });
  }

  // Only the ready state goes back; input, output and parameters are kept for the next run.
  HRESULT reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    readyState_ = kReadyUninitialised;
    return S_OK;
  }

  HRESULT get_readyState(LONG* state) override {
    if (state == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *state = readyState_;
    return S_OK;
  }

  HRESULT addParameter(BSTR name, VARIANT value, BSTR namespaceURI) override {
    // SysStringLen gives 0 for a null BSTR, so a null and an empty namespace are both accepted.
    if (SysStringLen(namespaceURI) != 0) return E_INVALIDARG;
    return CallAtBoundary([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      // Simple values become XPath expressions here, once. A node is only referenced, and Prepare
      // copies it for each run, so changes made to it before a transform are seen by that
      // transform.
      return parameters_.Set(name, value);
    });
  }

  // No extension objects: the stylesheets stay within XSLT 1.0.
  HRESULT addObject(IDispatch*, BSTR) override { return E_NOTIMPL; }

  HRESULT get_stylesheet(IXMLDOMNode** stylesheet) override {
    if (stylesheet == nullptr) return E_POINTER;
    *stylesheet = ComPtr<IXMLDOMNode>(stylesheet_).Detach();
    return S_OK;
  }

 private:
  static HRESULT EmptyText(BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }

  HRESULT Get(const Variant& held, VARIANT* out) {
    if (out == nullptr) return E_POINTER;
    // VariantCopy clears its target first, so a caller's uninitialised variant must be made empty
    // before it.
    VariantInit(out);
    std::lock_guard<std::mutex> lock(mutex_);
    return VariantCopy(out, &held);
  }

  // The caller holds the mutex. The output decides where the result goes: into a document, to a
  // stream, or into text when it holds no object.
  HRESULT Run() {
    xml::AccessRef input(ObjectOf(input_));
    if (!input) return E_FAIL;
    // Owns the parameter strings and document snapshots the run refers to, so it has to live until
    // RunTransform returns.
    RunParameters run;
    HRESULT hr = run.Prepare(parameters_);
    if (FAILED(hr)) return hr;
    IUnknown* object = ObjectOf(output_);
    xml::AccessRef document(object);
    ComPtr<IStream> stream;
    Destination destination;
    std::string text;
    if (document) {
      destination.document = document.get();
    } else if (object != nullptr) {
      hr = object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
      if (FAILED(hr)) return hr;
      destination.stream = stream.Get();
    } else {
      // Also taken when the output still holds the text of an earlier run: that value is no
      // object, so a second transform simply replaces the text.
      destination.text = &text;
    }
    hr = RunTransform(*compiled_, *input.get(), run, destination);
    if (FAILED(hr)) return hr;
    if (destination.text != nullptr) {
      // Without an output object the result is kept as text.
      const std::u16string wide = Utf8ToUtf16(text);
      output_ = Variant(std::u16string_view(wide));
    }
    return S_OK;
  }

  std::mutex mutex_;
  // Keeps the template alive as long as its processor; the template holds no processor, so no
  // reference cycle arises.
  ComPtr<IXSLTemplate> owner_;
  ComPtr<IXMLDOMNode> stylesheet_;
  StylesheetRef compiled_;
  Variant input_;
  Variant output_;
  ParameterSet parameters_;
  LONG readyState_ = kReadyUninitialised;
};

// Compiles a stylesheet once and shares the result with each processor it creates. The node and
// its compiled form change together under the mutex, so a processor gets a matching pair.
class XslTemplate : public ComObjectRoot<XslTemplate>, public xml::NoDispatch<IXSLTemplate> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap() noexcept {
    static constexpr InterfaceEntry map[] = {
        Interface<IXSLTemplate>(),
        Interface<IDispatch, IXSLTemplate>(),
    };
    return map;
  }

  HRESULT putref_stylesheet(IXMLDOMNode* stylesheet) override {
    return CallAtBoundary([&] {
      StylesheetRef compiled;
      // Compiled before the lock is taken, so processors can still be created meanwhile, and a
      // failure leaves the earlier stylesheet in use. The compiler works on a copy: later edits to
      // the node take effect only when it is set again.
      const HRESULT hr = CompileStylesheet(stylesheet, &compiled);
      if (FAILED(hr)) return hr;
      std::lock_guard<std::mutex> lock(mutex_);
      node_ = ComPtr<IXMLDOMNode>(stylesheet);
      compiled_ = std::move(compiled);
      return S_OK;
    });
  }

  HRESULT get_stylesheet(IXMLDOMNode** stylesheet) override {
    if (stylesheet == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *stylesheet = ComPtr<IXMLDOMNode>(node_).Detach();
    // S_FALSE with a null pointer means that no stylesheet has been set yet.
    return *stylesheet != nullptr ? S_OK : S_FALSE;
  }

  HRESULT createProcessor(IXSLProcessor** processor) override {
    if (processor == nullptr) return E_POINTER;
    *processor = nullptr;
    return CallAtBoundary([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (compiled_ == nullptr) return E_FAIL;
      ComObject<XslProcessor>* object = nullptr;
      const HRESULT hr = ComObject<XslProcessor>::CreateInstance(&object);
      if (FAILED(hr)) return hr;
      ComPtr<IXSLProcessor> created(object);
      // The processor takes its own share of the compiled stylesheet, so setting another one on
      // the template does not affect processors already created.
      object->Init(this, node_, compiled_);
      *processor = created.Detach();
      return S_OK;
    });
  }

 private:
  std::mutex mutex_;
  ComPtr<IXMLDOMNode> node_;
  StylesheetRef compiled_;
};

const detail::BuiltInClass kTemplateClass(CLSID_XSLTemplate40, &ComObject<XslTemplate>::Create);

}  // namespace
}  // namespace platform::xslt

// ---- the node members ---------------------------------------------------------------------

namespace platform::xml::ops {

// Compiles the stylesheet anew on each call, and passes no parameters; a template with its
// processors avoids the repeated compiling.
HRESULT TransformNode(NodeAccess& self, IXMLDOMNode* stylesheet, BSTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = nullptr;
  if (stylesheet == nullptr) return E_INVALIDARG;
  xslt::StylesheetRef compiled;
  HRESULT hr = xslt::CompileStylesheet(stylesheet, &compiled);
  if (FAILED(hr)) return hr;
  xslt::RunParameters none;
  std::string utf8;
  xslt::Destination destination;
  destination.text = &utf8;
  hr = xslt::RunTransform(*compiled, self, none, destination);
  if (FAILED(hr)) return hr;
  return ReturnText(utf8, text);
}

HRESULT TransformNodeToObject(NodeAccess& self, IXMLDOMNode* stylesheet, const VARIANT& output) {
  if (stylesheet == nullptr) return E_INVALIDARG;
  // Only these two exact types count, so a by-reference variant must be resolved before the call.
  IUnknown* object = output.vt == VT_UNKNOWN    ? output.punkVal
                     : output.vt == VT_DISPATCH ? output.pdispVal
                                                : nullptr;
  if (object == nullptr) return E_INVALIDARG;
  // A DOM node that is not a document passes here and is refused by RunTransform with
  // E_INVALIDARG.
  AccessRef document(object);
  // The destination holds a plain pointer, so this reference must last until the run has ended.
  ComPtr<IStream> stream;
  xslt::Destination destination;
  if (document) {
    destination.document = document.get();
  } else if (SUCCEEDED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf()))) {
    destination.stream = stream.Get();
  } else {
    return E_INVALIDARG;
  }
  // The output is settled first, so an unusable one is refused without the cost of compiling.
  xslt::StylesheetRef compiled;
  HRESULT hr = xslt::CompileStylesheet(stylesheet, &compiled);
  if (FAILED(hr)) return hr;
  xslt::RunParameters none;
  return xslt::RunTransform(*compiled, self, none, destination);
}

}  // namespace platform::xml::ops
