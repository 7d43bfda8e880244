// How the message model's lookups compare ids and names.
#pragma once

#include "platform/oleauto.h"

class MessageModelCompare {
 public:
  // VT_NULL equals only VT_NULL; anything else is equal when VarCmp says so,
  // so numbers of different types compare by value and a number never
  // equals a string.
  static bool SameId(const VARIANT& left, const VARIANT& right) noexcept;
  // Case-sensitive; a null string equals the empty one.
  static bool SameName(BSTR left, BSTR right) noexcept;
};
