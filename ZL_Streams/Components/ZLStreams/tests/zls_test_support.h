// What the stream library's tests share: a fresh registry with ZLStreams.so
// and the object fixture module registered, memory streams, DOM elements,
// and a readable form of values for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/object_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/conversions.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "platform/xmldom.h"
#include "registry_support.h"

namespace zls_test {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

// "vt:text" of a value, e.g. "3:42"; objects and arrays by their type only.
inline std::string Describe(const VARIANT& value) {
  std::string out = std::to_string(value.vt);
  if ((value.vt & VT_ARRAY) || value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ||
      value.vt == VT_EMPTY || value.vt == VT_NULL)
    return out;
  std::u16string text;
  if (SUCCEEDED(platform::VariantToText(value, text))) out += ":" + platform::Utf16ToUtf8(text);
  return out;
}

inline ComPtr<IStream> NewStream() {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  return stream;
}

inline ComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
  ComPtr<IStream> stream = NewStream();
  ULONG written = 0;
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

// Everything the stream holds, from its start.
inline std::vector<BYTE> BytesOf(IStream* stream) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return bytes;
}

inline ComPtr<IXMLDOMDocument> NewDocument() {
  ComPtr<IXMLDOMDocument> document;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument, document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return document;
}

// A new element of `document`, appended as its root when it has none.
inline ComPtr<IXMLDOMElement> NewElement(IXMLDOMDocument* document, const char16_t* name) {
  ComPtr<IXMLDOMElement> element;
  EXPECT_EQ(document->createElement(Bstr(name).Get(), element.ReleaseAndGetAddressOf()), S_OK);
  ComPtr<IXMLDOMElement> root;
  document->get_documentElement(root.ReleaseAndGetAddressOf());
  ComPtr<IXMLDOMNode> appended;
  if (!root)
    document->appendChild(element.Get(), appended.ReleaseAndGetAddressOf());
  else
    root->appendChild(element.Get(), appended.ReleaseAndGetAddressOf());
  return element;
}

// The root element of `text` parsed into a new document.
inline ComPtr<IXMLDOMElement> Parse(const std::string& text) {
  ComPtr<IXMLDOMDocument> document = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(Bstr(platform::Utf8ToUtf16(text)).Get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << text;
  ComPtr<IXMLDOMElement> root;
  document->get_documentElement(root.ReleaseAndGetAddressOf());
  return root;
}

inline std::string XmlOf(IXMLDOMNode* node) {
  Bstr xml;
  node->get_xml(xml.Out());
  return platform::Utf16ToUtf8(xml.View());
}

inline std::string AttributeOf(IXMLDOMElement* element, const char16_t* name) {
  Variant value;
  element->getAttribute(Bstr(name).Get(), value.Out());
  return value.vt == VT_BSTR ? platform::Utf16ToUtf8(Bstr(value.bstrVal).View()) : "(none)";
}

// Every test starts on an empty registry holding the stream library and the
// object fixture.
class Registered : public platform::test::FreshRegistry {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(OBJECT_FIXTURE_MODULE), S_OK);
  }

  // How many fixture objects of each class the fixture module has made.
  static std::pair<LONG, LONG> Created() {
    ComPtr<IFixtureProbe> probe;
    EXPECT_EQ(CoCreateInstance(CLSID_FixtureProbe, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFixtureProbe, probe.ReleaseAndGetVoidAddressOf()),
              S_OK);
    LONG drivers = -1;
    LONG outsiders = -1;
    if (probe) probe->Created(&drivers, &outsiders);
    return {drivers, outsiders};
  }

  static Variant NewFixture(REFCLSID clsid) {
    ComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    return Variant(object);
  }
};

}  // namespace zls_test
