// Small helpers for tests that build or read XML through the platform's DOM.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/xmldom.h"

namespace testxml {

inline std::u16string Text(BSTR s) {
  return s ? std::u16string(s, SysStringLen(s)) : std::u16string();
}

inline platform::ComPtr<IXMLDOMDocument2> NewDocument() {
  platform::ComPtr<IXMLDOMDocument2> document;
  EXPECT_EQ(document.CoCreateInstance(CLSID_DOMDocument40), S_OK);
  return document;
}

// The document element of `xml`, which must parse.
inline platform::ComPtr<IXMLDOMElement> Parse(const std::u16string& xml) {
  platform::ComPtr<IXMLDOMDocument2> document = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(document->loadXML(platform::Bstr(xml).Get(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << std::string(xml.begin(), xml.end());
  platform::ComPtr<IXMLDOMElement> root;
  document->get_documentElement(root.ReleaseAndGetAddressOf());
  return root;
}

inline std::u16string XmlOf(IXMLDOMNode* node) {
  platform::Bstr xml;
  EXPECT_EQ(node->get_xml(xml.Out()), S_OK);
  return std::u16string(xml.View());
}

}  // namespace testxml
