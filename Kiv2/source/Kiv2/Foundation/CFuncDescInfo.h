// CFuncDescInfo: one function of a type information while a command runs,
// its description and its names, released on every path. A property put (or
// put by reference) has one name, every other function its own name and one
// per parameter.
#pragma once

#include <vector>

#include "CParamDescInfo.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dispatch.h"

class CFuncDescInfo {
 public:
  CFuncDescInfo() = default;
  ~CFuncDescInfo();
  CFuncDescInfo(const CFuncDescInfo&) = delete;
  CFuncDescInfo& operator=(const CFuncDescInfo&) = delete;

  // The description and names of the function at `index`.
  HRESULT Load(ITypeInfo* typeInfo, UINT index);

  const FUNCDESC* Desc() const noexcept { return desc_; }
  UINT ParamCount() const noexcept { return desc_ ? static_cast<UINT>(desc_->cParams) : 0; }
  // The function's own name; null when the type information gave none.
  BSTR Name() const noexcept { return names_.empty() ? nullptr : names_[0].Get(); }
  // Parameter `i` (below ParamCount()); its name is null when none was given.
  CParamDescInfo Param(UINT i) const noexcept;

 private:
  platform::ComPtr<ITypeInfo> typeInfo_;
  FUNCDESC* desc_ = nullptr;
  std::vector<platform::Bstr> names_;
};
