// CParamDescInfo: one parameter of a function described by CFuncDescInfo,
// valid while that description is.
#pragma once

#include "platform/dispatch.h"

struct CParamDescInfo {
  const TYPEDESC* type = nullptr;
  const PARAMDESC* param = nullptr;
  BSTR name = nullptr;

  // The parameter's type code; a user-defined type counts as 0.
  VARTYPE VarType() const noexcept {
    if (!type) return VT_EMPTY;
    return type->vt == VT_USERDEFINED ? VARTYPE(0) : type->vt;
  }
  USHORT Flags() const noexcept { return param ? param->wParamFlags : USHORT(0); }
};
