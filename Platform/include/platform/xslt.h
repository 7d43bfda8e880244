// XSLT 1.0 over the XML document object model: the compiled template and
// its processor, declared from the published documentation of the Windows
// XML library with their documented member order, IIDs and C++ member names.
// The node members transformNode and transformNodeToObject (platform/xmldom.h)
// run on the same engine.
//
// Create a template with CoCreateInstance of CLSID_XSLTemplate40; it works in
// a process whose registry is empty. A compiled template is immutable and its
// processors may run on several threads at once; one processor is used by one
// thread at a time.
//
// Differences from the Windows library:
//  - a node given as source or input is transformed as a document of its
//    own ("/" is that copy); the caller's tree is never modified;
//  - the stylesheet reaches nothing outside itself and its parameters:
//    document() of a file or URL gives an empty node-set, xsl:include and
//    xsl:import do not compile, xsl:document writes nothing (the transform
//    fails); no extension functions or objects;
//  - a result that lands in a document keeps its text exactly (white space
//    inside elements is never stripped) and the document keeps its own XML
//    declaration state; a result without exactly one element fails the run
//    and leaves the document as it was;
//  - a run that takes longer than the setting "TransformTimeLimit" under
//    HKLM\Software\Zanovar\Platform (REG_DWORD, milliseconds; 10 seconds
//    without it, no limit at 0) is stopped and fails; the library's limit on
//    nested templates (3,000) stops endless recursion.
#pragma once

#include <string>

#include "platform/xmldom.h"

struct IXSLProcessor;

inline constexpr IID IID_IXSLProcessor = platform::MakeGuid("2933BF92-7B36-11D2-B20E-00C04F983E60");
inline constexpr IID IID_IXSLTemplate = platform::MakeGuid("2933BF93-7B36-11D2-B20E-00C04F983E60");

// The template class ("XSLTemplate40", free-threaded).
inline constexpr CLSID CLSID_XSLTemplate40 = platform::MakeGuid("88D969C3-F192-11D4-A65F-0040963251E5");

struct IXSLTemplate : IDispatch {
  // Compiles the stylesheet: a document, or an element whose subtree is the
  // stylesheet (with the namespace declarations in scope at it). E_FAIL when
  // it does not compile; the template then keeps what it had.
  virtual HRESULT putref_stylesheet(IXMLDOMNode* stylesheet) = 0;
  virtual HRESULT get_stylesheet(IXMLDOMNode** stylesheet) = 0;
  // A new processor sharing the compiled stylesheet; E_FAIL before a
  // stylesheet was given.
  virtual HRESULT createProcessor(IXSLProcessor** processor) = 0;

 protected:
  ~IXSLTemplate() = default;
};

struct IXSLProcessor : IDispatch {
  // A document (VT_UNKNOWN / VT_DISPATCH), or a node transformed as a
  // document of its own. Each run reads the content as it is at that moment.
  virtual HRESULT put_input(VARIANT input) = 0;
  virtual HRESULT get_input(VARIANT* input) = 0;
  virtual HRESULT get_ownerTemplate(IXSLTemplate** owner) = 0;
  virtual HRESULT setStartMode(BSTR mode, BSTR namespaceURI) = 0;
  virtual HRESULT get_startMode(BSTR* mode) = 0;
  virtual HRESULT get_startModeURI(BSTR* namespaceURI) = 0;
  // A document, whose content every run replaces, or an IStream that
  // receives the result's text in UTF-8. Without one, get_output gives the
  // text of the last run as a VT_BSTR.
  virtual HRESULT put_output(VARIANT output) = 0;
  virtual HRESULT get_output(VARIANT* output) = 0;
  // S_OK and VARIANT_TRUE on completion; E_FAIL and VARIANT_FALSE when the
  // run fails, leaving the output as it was.
  virtual HRESULT transform(VARIANT_BOOL* done) = 0;
  virtual HRESULT reset() = 0;
  virtual HRESULT get_readyState(LONG* readyState) = 0;
  // A string, a number, a boolean, a document (a node-set of its root
  // node), an element (a node-set of that element) or VT_EMPTY (removes the
  // parameter). The namespace must be empty. Parameters stay for later runs
  // until replaced.
  virtual HRESULT addParameter(BSTR baseName, VARIANT parameter, BSTR namespaceURI) = 0;
  virtual HRESULT addObject(IDispatch* object, BSTR namespaceURI) = 0;
  virtual HRESULT get_stylesheet(IXMLDOMNode** stylesheet) = 0;

 protected:
  ~IXSLProcessor() = default;
};

template <>
struct platform::InterfaceId<IXSLTemplate> {
  static constexpr const IID& value = IID_IXSLTemplate;
};
template <>
struct platform::InterfaceId<IXSLProcessor> {
  static constexpr const IID& value = IID_IXSLProcessor;
};

namespace platform {

// Why the last transform or stylesheet compilation on this thread failed
// (libxslt's and libxml2's messages); empty after a success. The layer
// writes nothing to standard error: callers decide what to log.
std::string LastXsltFailure();

// The text (UTF-8) of the indenting stylesheet that pretty-prints a document
// in place: every element on its own line after CR LF, two spaces per
// ancestor element, the end tag of an element with child elements on a line
// of its own, attributes and text copied, comments and processing
// instructions dropped.
const char* IndentStylesheet() noexcept;

// Test seam: IndentStylesheet answers `text` (which must outlive its use)
// until called again with null.
void SetIndentStylesheetForTesting(const char* text) noexcept;

}  // namespace platform
