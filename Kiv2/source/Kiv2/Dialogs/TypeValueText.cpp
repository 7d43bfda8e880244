/*
 * Turns typed text into a number or string variant by counting its points and its other non-digit
 * characters.
 */
#include "TypeValueText.h"

#include <QLineEdit>

#include "platform/conversions.h"
#include "platform/qt_dialogs.h"

HRESULT TypeValueText(std::u16string_view text, VARIANT* out) {
  if (!out) return E_POINTER;
  std::size_t points = 0, others = 0;
  for (const char16_t c : text) {
    if (c == u'.') ++points;
    else if (c < u'0' || c > u'9') ++others;
  }
  VARIANT result;
  VariantInit(&result);
  result.vt = VT_BSTR;
  result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!result.bstrVal) return E_OUTOFMEMORY;
  // "12" becomes VT_I4 and "1.5" VT_R4, while "1.2.3" has two points and stays text. "3000000000"
  // passes this test but overflows VT_I4, so the conversion fails and the string is kept.
  if (others == 0 && points <= 1 && !text.empty()) {
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(VariantChangeType(&number, &result, 0, points == 0 ? VT_I4 : VT_R4))) {
      VariantClear(&result);
      result = number;
    }
  }
  // Cleared only now, so running out of memory above leaves the caller's value untouched.
  VariantClear(out);
  *out = result;
  return S_OK;
}

HRESULT TypeValueField(QWidget* root, int controlId, VARIANT* out) {
  if (!out) return E_POINTER;
  auto* edit = root ? platform::FindControl<QLineEdit>(root, controlId) : nullptr;
  if (!edit) return E_FAIL;
  // The view passed on points into this string, which must outlive the call.
  const QString text = edit->text();
  return TypeValueText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                           static_cast<std::size_t>(text.size())),
                       out);
}
