// VarCmp and VarBstrCmp.
#include "convert/Numbers.h"
#include "platform/conversions.h"
#include "platform/wstring.h"

namespace platform {
namespace {

// A null BSTR reads as empty text. The length comes from SysStringLen, so embedded zero characters
// take part in the comparison.
std::u16string_view View(BSTR s) { return std::u16string_view(s ? s : u"", SysStringLen(s)); }

HRESULT FromOrder(int order) { return order < 0 ? VARCMP_LT : order == 0 ? VARCMP_EQ : VARCMP_GT; }

HRESULT CompareText(std::u16string_view a, std::u16string_view b, ULONG flags) {
  return FromOrder((flags & NORM_IGNORECASE) ? CompareNoCase(a, b) : CompareOrdinal(a, b));
}

// What a value is for comparison purposes.
enum class Kind { Empty, Null, Number, Text, Other };

// Array and by-reference types carry extra flag bits, match no case and become Other, so
// references must be resolved before this is called.
Kind KindOf(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: return Kind::Empty;
    case VT_NULL: return Kind::Null;
    case VT_BSTR: return Kind::Text;
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_CY:
    case VT_DECIMAL: case VT_BOOL: case VT_DATE:
      return Kind::Number;
    default:
      return Kind::Other;
  }
}


HRESULT Compare(const VARIANT& a, const VARIANT& b, ULONG flags) {
  const Kind ka = KindOf(a.vt);
  const Kind kb = KindOf(b.vt);
  // The order of these tests decides mixed cases: an unsupported type is a mismatch even against
  // NULL, and NULL wins over EMPTY, text and numbers.
  if (ka == Kind::Other || kb == Kind::Other) return DISP_E_TYPEMISMATCH;
  if (ka == Kind::Null || kb == Kind::Null) return VARCMP_NULL;
  if (ka == Kind::Empty && kb == Kind::Empty) return VARCMP_EQ;
  if (ka == Kind::Text || kb == Kind::Text) {
    // A number is less than any string, so that equality lookups never
    // merge the string "5" with the number 5; EMPTY reads as "".
    if (ka == Kind::Number) return VARCMP_LT;
    if (kb == Kind::Number) return VARCMP_GT;
    return CompareText(ka == Kind::Text ? View(a.bstrVal) : u"",
                       kb == Kind::Text ? View(b.bstrVal) : u"", flags);
  }
  // EMPTY against a number also ends here, through NumberOfVariant.
  return FromOrder(convert::CompareNumbers(convert::NumberOfVariant(a), convert::NumberOfVariant(b)));
}

}  // namespace
}  // namespace platform

HRESULT VarCmp(LPVARIANT left, LPVARIANT right, LCID /*lcid*/, ULONG flags) noexcept {
  if (!left || !right) return E_INVALIDARG;
  // By-reference values compare by what they refer to.
  VARIANT a;
  VARIANT b;
  // Both are initialized before either copy is tried, so the VariantClear calls below are valid on
  // every path; for a direct operand they clear an EMPTY value and leave the caller's variant
  // alone.
  VariantInit(&a);
  VariantInit(&b);
  HRESULT hr = S_OK;
  if (left->vt & VT_BYREF) hr = VariantCopyInd(&a, left);
  if (SUCCEEDED(hr) && (right->vt & VT_BYREF)) hr = VariantCopyInd(&b, right);
  if (SUCCEEDED(hr))
    hr = platform::Compare((left->vt & VT_BYREF) ? a : *left, (right->vt & VT_BYREF) ? b : *right,
                           flags);
  VariantClear(&a);
  VariantClear(&b);
  return hr;
}

// A null BSTR compares as empty text, so the result is never VARCMP_NULL.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID /*lcid*/, ULONG flags) noexcept {
  return platform::CompareText(platform::View(left), platform::View(right), flags);
}
