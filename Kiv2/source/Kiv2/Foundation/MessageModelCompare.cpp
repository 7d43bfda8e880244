/*
 * Compares ids as variants and names as strings, both through the Automation comparison functions.
 */
#include "MessageModelCompare.h"

#include "platform/conversions.h"

bool MessageModelCompare::SameId(const VARIANT& left, const VARIANT& right) noexcept {
  const bool leftNull = left.vt == VT_NULL;
  const bool rightNull = right.vt == VT_NULL;
  if (leftNull || rightNull) return leftNull && rightNull;
  // VarCmp takes non-const pointers. These shallow copies still share any string with the
  // originals, so they must not be cleared.
  VARIANT a = left;
  VARIANT b = right;
  return VarCmp(&a, &b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

bool MessageModelCompare::SameName(BSTR left, BSTR right) noexcept {
  return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}
