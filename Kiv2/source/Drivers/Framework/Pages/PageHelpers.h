// The small steps the driver list pages share: BSTR text for the widgets, ids
// read as the lists number their rows, record children set from an edit,
// and the sports database's resolve requests as nodes.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/comptr.h"

namespace page_helpers {

inline QString FromBstr(const platform::Bstr& text) {
  return QString::fromUtf16(text.View().data(), static_cast<qsizetype>(text.View().size()));
}

// An id as a number: leading blanks, an optional sign, the digits up to the
// first other character; 0 when it grows past what a row key holds.
inline long long IdNumber(const QString& id) {
  qsizetype at = 0;
  while (at < id.size() && (id[at] == QLatin1Char(' ') || id[at] == QLatin1Char('\t'))) ++at;
  bool negative = false;
  if (at < id.size() && (id[at] == QLatin1Char('-') || id[at] == QLatin1Char('+')))
    negative = id[at++] == QLatin1Char('-');
  long long value = 0;
  for (; at < id.size() && id[at].unicode() >= u'0' && id[at].unicode() <= u'9'; ++at) {
    if (value > 100000000000000000LL) return 0;
    value = value * 10 + (id[at].unicode() - u'0');
  }
  return negative ? -value : value;
}

// Sets the text of the child `name` of `record`; a record without that
// child is left as it is.
inline HRESULT SetChild(IXMLDOMNode* record, const char16_t* name, const QString& value) {
  platform::ComPtr<IXMLDOMNode> element;
  const HRESULT found =
      record->selectSingleNode(platform::Bstr(name).Get(), element.ReleaseAndGetAddressOf());
  if (found != S_OK || !element) return S_OK;
  return element->put_text(platform::Bstr(value.toStdU16String()).Get());
}

// The resolve request of `field` in `table` for `parameters`, as a node.
inline HRESULT Resolve(const char16_t* field, const char16_t* table,
                       const std::vector<std::u16string>& parameters,
                       platform::ComPtr<IXMLDOMNode>& node) {
  platform::ComPtr<IXMLDOMElement> element;
  HRESULT hr = BuildResolveRequest(field, table, parameters, element.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!element) return E_FAIL;
  return element->QueryInterface(IID_IXMLDOMNode, node.ReleaseAndGetVoidAddressOf());
}

}  // namespace page_helpers
